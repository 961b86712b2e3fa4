// A process that ends while the module still holds open handles, or while
// another of its threads is inside an export, ends cleanly: status 0 and
// nothing printed but its own last line.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/common/child_process.h"
#include "tests/common/filter_loader.h"

namespace {

constexpr DWORD kEndMs = 60000;

std::string RunExitHost(const std::string& args, DWORD* status) {
  *status = 0xFFFFFFFF;
  return zebtest::RunProgram("\"" + zebtest::WindowsPathOf(ZEB_EXIT_HOST) + "\" " + args, kEndMs, status);
}

TEST(ProcessExit, EndsCleanlyWithWorkInHand) {
  const std::string iniDir = zebtest::ScratchPath("ini");
  CreateDirectoryA(iniDir.c_str(), nullptr);
  const struct {
    const char* mode;
    const char* label;
  } cases[] = {
      {"open", "an input and an output handle still open"},
      {"busy", "another thread inside WriteFilterOutput"},
      {"long", "a long save's workers coding, its handle open"},
      {"longbusy", "another thread inside WriteFilterOutput of a long save"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string file = zebtest::ScratchPath(std::string("exit-") + c.mode + ".mp3");
    DWORD status = 0;
    const std::string output = RunExitHost(std::string(c.mode) + " \"" + file + "\" \"" + iniDir + "\"", &status);
    EXPECT_EQ(status, 0u) << "output: " << output;
    EXPECT_EQ(output, "ending\n");
  }
}

}  // namespace
