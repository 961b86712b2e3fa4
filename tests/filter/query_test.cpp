// The capability query on the real module under wine: the record field by
// field, and the answer for hosts of each version text.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <fstream>
#include <string>

#include "filter/exports.h"
#include "tests/common/child_process.h"
#include "tests/common/filter_loader.h"

namespace {

using QueryFn = decltype(&VozurUdudUderar);

class RealModule : public ::testing::Test {
 protected:
  void SetUp() override {
    iniDir_ = zebtest::ScratchPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
    CreateDirectoryA(iniDir_.c_str(), nullptr);
    const zebtest::FilterExports exports = zebtest::LoadFilterExports(iniDir_);
    module_ = exports.module;
    ASSERT_NE(module_, nullptr) << "cannot load the module";
    query_ = exports.query;
    ASSERT_NE(query_, nullptr);
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  std::string iniDir_;
  HMODULE module_ = nullptr;
  QueryFn query_ = nullptr;
};

std::string FieldText(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

TEST_F(RealModule, QueryFillsItsFieldsAndLeavesTheHostsOwn) {
  for (uint8_t fill : {0x00, 0xAB, 0xFF}) {
    SCOPED_TRACE("record filled with " + std::to_string(fill));
    QueryRecord record;
    std::memset(&record, fill, sizeof record);
    const uint16_t hostWord = static_cast<uint16_t>(fill * 0x101);
    int32_t result = query_(&record);
    // This test program has no string 106, so it counts as an old host.
    EXPECT_EQ(result, 1154);

    EXPECT_EQ(FieldText(record.shortName, sizeof record.shortName), "MPEG 3 (Qor)");
    EXPECT_LT(strnlen(record.shortName, sizeof record.shortName), sizeof record.shortName) << "short name unterminated";
    EXPECT_EQ(FieldText(record.longName, sizeof record.longName), "MPEG-3 - Trevalle");
    EXPECT_LT(strnlen(record.longName, sizeof record.longName), sizeof record.longName) << "long name unterminated";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(record.leadingWords[i], 0) << "leading word " << i;
    const uint16_t* groups[] = {record.firstGroup, record.secondGroup};
    for (int g = 0; g < 2; ++g) {
      const uint16_t expected[5] = {0, hostWord, 255, 0, 255};
      for (int i = 0; i < 5; ++i) EXPECT_EQ(groups[g][i], expected[i]) << "group " << g + 1 << " word " << i;
    }
    EXPECT_EQ(record.hostBytes[0], fill);
    EXPECT_EQ(record.hostBytes[1], fill);
    EXPECT_EQ(record.capabilities, 0x967u);
    EXPECT_EQ(std::string(record.extension, 4), std::string("MP3\0", 4));
    EXPECT_EQ(record.blockSize, 16384u);
  }
}

TEST_F(RealModule, CapabilityBitsAreExactlyTheSevenOffered) {
  const uint32_t bits = 0x001 | 0x002 | 0x004 | 0x020 | 0x040 | 0x100 | 0x800;
  EXPECT_EQ(bits, 0x967u);
  for (uint32_t before : {0x0u, 0x967u, 0xFFFFFFFFu, 0x698u}) {
    QueryRecord record = {};
    record.capabilities = before;
    query_(&record);
    EXPECT_EQ(record.capabilities, bits) << "host put " << std::hex << before;
  }
}

TEST_F(RealModule, NullRecordIsAnsweredWithoutTouchingMemory) { EXPECT_EQ(query_(nullptr), 1154); }

// The attach on the real module: a settings file in the INIDIR folder is the
// one the module reads. Observed through GetSuggestedSampleType2, which takes
// the output rate of a stored settings key.
TEST(RealModuleAttach, ReadsTheSettingsFileInIniDir) {
  const struct {
    const char* label;
    const char* suffix;  // appended to the folder as INIDIR names it
  } cases[] = {{"plain folder", ""}, {"trailing backslash", "\\"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string dir = zebtest::ScratchPath(std::string("attach-") + (c.suffix[0] ? "slash" : "plain"));
    CreateDirectoryA(dir.c_str(), nullptr);
    {
      std::ofstream ini(zebtest::SettingsFileIn(dir));
      ini << "[Configurations]\nKey1=44100,2,11025,0,70,64000,0,1,1,0,1,0,0,0,0,0,22050,2\n";
    }
    const zebtest::FilterExports exports = zebtest::LoadFilterExports(dir + c.suffix);
    HMODULE module = exports.module;
    ASSERT_NE(module, nullptr);
    auto suggest = exports.suggest;
    ASSERT_NE(suggest, nullptr);
    int32_t rate = 44100;
    int16_t bits = 16, channels = 2;
    suggest(&rate, &bits, &channels, 1);
    FreeLibrary(module);
    // Key1 names 22050 Hz; a settings file elsewhere would leave key 1 unknown and suggest 48000.
    EXPECT_EQ(rate, 22050) << "the module did not read Key1 of " << zebtest::SettingsFileIn(dir);
  }
}

// Runs one of the stand-in hosts and returns what it printed.
std::string RunHost(const std::string& name, const std::string& args, DWORD* exitCode) {
  const std::string host = zebtest::WindowsPathOf(std::string(ZEB_QUERY_HOST_DIR) + "/query_host_" + name + ".exe");
  return zebtest::RunProgram("\"" + host + "\" " + args, 30000, exitCode);
}

TEST(HostVersion, OldHostsGet1154AndKeepIt) {
  const struct {
    const char* host;
    const char* version;
    const char* args;
    const char* expected;
  } cases[] = {
      {"1_0", "1.0", "q q", "query 1154\nquery 1154\n"},
      {"1_05", "1.05", "q q", "query 1154\nquery 1154\n"},
      {"1_1", "1.1", "q q", "query 1155\nquery 1155\n"},
      {"1_10", "1.10", "q q", "query 1155\nquery 1155\n"},
      {"2_0", "2.0", "q q", "query 1155\nquery 1155\n"},
      {"empty", "", "q q", "query 1154\nquery 1154\n"},
      {"missing", "(no string 106)", "q q", "query 1154\nquery 1154\n"},
      {"abc", "abc", "q q", "query 1154\nquery 1154\n"},
      // Once lowered the answer stays, even when the version text no longer says old.
      {"1_0", "1.0, then 2.0", "q =2.0 q", "query 1154\nquery 1154\n"},
      // The version is read at every query, so a current host that turns old is lowered then.
      {"2_0", "2.0, then 1.0", "q =1.0 q =2.0 q", "query 1155\nquery 1154\nquery 1154\n"},
  };
  for (const auto& c : cases) {
    DWORD exitCode = 99;
    std::string got = RunHost(c.host, c.args, &exitCode);
    EXPECT_EQ(got, c.expected) << "host version \"" << c.version << "\", steps " << c.args;
    EXPECT_EQ(exitCode, 0u) << "host version \"" << c.version << "\"";
  }
}

}  // namespace
