// The built module's export and import directories, read from the file itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "tests/filter/pe_image.h"

namespace {

// The module under test: ZEB_FILTER in the cross build, else the copy the
// main job left in out/ (the native run reads the same file).
std::string ModulePath() {
  std::string path;
  if (const char* filter = std::getenv("ZEB_FILTER")) {
    path = filter;
  } else if (const char* source = std::getenv("ZEB_SOURCE_DIR")) {
    path = std::string(source) + "/out/zebmpeg.flt";
  }
#ifdef _WIN32
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
#endif
  return path;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ModuleFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ModulePath();
    bytes_ = ReadFile(path_);
    if (bytes_.empty()) GTEST_SKIP() << "no built module at \"" << path_ << "\"";
    ASSERT_EQ(zebtest::ReadPeImage(bytes_, &image_), ParseResult::Ok) << path_;
  }
  std::string path_;
  std::vector<uint8_t> bytes_;
  zebtest::PeImage image_;
};

TEST_F(ModuleFile, ExportDirectoryNamesTheModuleAndSpansOrdinalsTwoToForty) {
  EXPECT_EQ(image_.moduleName, "Zaze32*zebMPEG.flt");
  EXPECT_EQ(image_.ordinalBase, 2u);
  ASSERT_FALSE(image_.exports.empty());
  EXPECT_EQ(image_.exports.back().ordinal, 40u);
  EXPECT_EQ(image_.exports.size(), 39u);
}

TEST_F(ModuleFile, EveryExportStandsAtItsOrdinalUnderItsName) {
  const std::map<uint32_t, std::string> expected = {
      {2, "VozurUdudUderar"},
      {3, "OpenFilterOutput"},
      {4, "CloseFilterOutput"},
      {5, "WriteFilterOutput"},
      {6, "OpenFilterInput"},
      {7, "CloseFilterInput"},
      {8, "ReadFilterInput"},
      {9, "FilterUnderstandsFormat"},
      {10, "_ADDMsgProc@16"},
      {14, "FilterGetOptions"},
      {15, "FilterOptions"},
      {16, "FilterGetFileSize"},
      {17, "FilterOptionsString"},
      {18, "GetSuggestedSampleType2"},
      {20, "DIALOGMsgProc"},
      {31, "FilterGetFirstSpecialData"},
      {32, "FilterGetNextSpecialData"},
      {33, "FilterWriteSpecialData"},
      {40, "OpenFilterUpdate"},
  };
  for (const zebtest::PeExport& e : image_.exports) {
    auto it = expected.find(e.ordinal);
    if (it == expected.end()) {
      EXPECT_EQ(e.address, 0u) << "ordinal " << e.ordinal << " should be unassigned, has \"" << e.name << "\"";
      EXPECT_TRUE(e.name.empty()) << "ordinal " << e.ordinal << " has name \"" << e.name << "\"";
    } else {
      EXPECT_NE(e.address, 0u) << "ordinal " << e.ordinal << " (" << it->second << ") has no code";
      EXPECT_EQ(e.name, it->second) << "ordinal " << e.ordinal;
    }
  }
  size_t named = std::count_if(image_.exports.begin(), image_.exports.end(),
                               [](const zebtest::PeExport& e) { return !e.name.empty(); });
  EXPECT_EQ(named, expected.size());
}

TEST_F(ModuleFile, ImportsOnlySystemLibraries) {
  const std::string system[] = {"kernel32.dll", "user32.dll",   "advapi32.dll", "gdi32.dll",   "comctl32.dll",
                                "msvcrt.dll",   "comdlg32.dll", "shell32.dll",  "ole32.dll",   "oleaut32.dll",
                                "winmm.dll",    "ntdll.dll",    "version.dll",  "shlwapi.dll", "ws2_32.dll"};
  EXPECT_FALSE(image_.imports.empty());
  for (std::string dll : image_.imports) {
    std::transform(dll.begin(), dll.end(), dll.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_NE(std::find(std::begin(system), std::end(system), dll), std::end(system))
        << "the module imports \"" << dll << "\", which is not a system library";
  }
}

// The C runtime's assertion handler and exit end the process: the engines are
// release builds, and the encoder's internal errors fail the save instead.
TEST_F(ModuleFile, ImportsNoAssertionHandlerOrExit) {
  EXPECT_FALSE(image_.importedFunctions.empty());
  for (const std::string& function : image_.importedFunctions) {
    EXPECT_NE(function, "_assert") << "an assertion left in the module would end the host";
    EXPECT_NE(function, "exit") << "a call of exit in the module would end the host";
    EXPECT_NE(function, "_exit") << "a call of _exit in the module would end the host";
    EXPECT_NE(function, "ExitProcess") << "a call of ExitProcess in the module would end the host";
  }
}

// A cut file is reported, never read past its end (the native run checks this under ASan).
TEST_F(ModuleFile, TruncatedFileIsMalformedNotOverrun) {
  const size_t cuts[] = {0, 1, 2, 0x3C, 0x40, 0x80, 0x100, 0x200, 0x400, bytes_.size() / 2, bytes_.size() - 1};
  for (size_t cut : cuts) {
    std::vector<uint8_t> part(bytes_.begin(), bytes_.begin() + std::min(cut, bytes_.size()));
    zebtest::PeImage image;
    ParseResult got = zebtest::ReadPeImage(part, &image);
    // Debug data at the end of the file may be cut without touching the directories.
    if (cut >= bytes_.size() / 2) continue;
    EXPECT_NE(got, ParseResult::Ok) << "cut at " << cut << " of " << bytes_.size();
  }
}

}  // namespace
