// The options dialog of the built module, loaded with a settings folder of
// the test's own, and what the tests read back from its settings file.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "dialog/resource.h"
#include "settings/config.h"
#include "tests/common/filter_loader.h"
#include "tests/dialog/dialog_driver.h"

namespace dlgtest {

using GetOptionsFn = decltype(&FilterGetOptions);

constexpr char kTitle[] = "MPEG-1 Layer 3 Encoder Options";
// One stored configuration as comma-separated fields. The preset tests put
// "\xA7name\xA7description" behind it to get a whole preset entry. Its 15500, 70 and 128000 and
// the closing 44100,2 are the same figures the first factory preset is expected to store.
constexpr char kDefaultStereo[] = "44100,2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,44100,2";

// Order matters: index n - 1 holds factory preset n, so "40 Kbps (AM Radio Quality)" at index 9 is
// the preset stored as Item10.
const char* const kFactoryNames[] = {
    "128 Kbps Stereo (Fast / FM Radio)", "160 Kbps Stereo (Fast)",      "192 Kbps Stereo (Fast)",
    "256 Kbps Stereo (Fast / CD)",       "80 Kbps Mono (Fast / FM Radio)", "128 Kbps Mono (Fast / CD)",
    "VBR - High Quality Stereo",         "VBR - Medium Quality Stereo", "32 Kbps for Voice",
    "40 Kbps (AM Radio Quality)",        "VBR - High Quality Mono",     "VBR - Medium Quality Mono",
};

// Takes a copy, so the caller's list keeps its own order.
inline std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Numbers count from 1 and must stay within 1 to 12, as nothing checks them: 10 gives "40 Kbps (AM
// Radio Quality)".
inline std::vector<std::string> FactoryNames(std::initializer_list<int> numbers) {
  std::vector<std::string> names;
  for (int n : numbers) names.push_back(kFactoryNames[n - 1]);
  return names;
}

// The brackets keep empty rows and stray blanks visible in a failure message: rows "a" and "" give
// "[a][]".
inline std::string Join(const std::vector<std::string>& rows) {
  std::string out;
  for (const std::string& r : rows) out += "[" + r + "]";
  return out;
}

// Each test has a settings folder of its own, named after it.
class OptionsDialogFixture : public testing::Test {
 protected:
  void SetUp() override {
    // Without a display every dialog fails to open; say so at once instead of timing out on each.
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the dialog tests need an X display (DISPLAY, e.g. Xvfb)";
    folder_ = zebtest::ScratchPath(testing::UnitTest::GetInstance()->current_test_info()->name());
    // The result is not checked, because the folder may be there from an earlier run.
    CreateDirectoryA(folder_.c_str(), nullptr);
    ini_ = zebtest::SettingsFileIn(folder_);
    // A file left by an earlier run would bring its presets and configurations into this one.
    // Having nothing to delete is the normal case.
    DeleteFileA(ini_.c_str());
  }
  void TearDown() override {
    // Null when the test never called Load or the module did not load.
    if (module_ != nullptr) FreeLibrary(module_);
  }

  // Loaded after the test has seeded the settings file.
  void Load() {
    const zebtest::FilterExports exports = zebtest::LoadFilterExports(folder_);
    // Kept before the checks below, so TearDown also frees a module that lacks the export.
    module_ = exports.module;
    ASSERT_NE(module_, nullptr) << "ZEB_FILTER does not load";
    getOptions_ = exports.getOptions;
    ASSERT_NE(getOptions_, nullptr);
  }

  // Opens the options dialog through the module's export, lets the script act on it and returns
  // the export's result. After OK the tests take that result as the number of a stored
  // configuration, which Stored can read and a later Open can pass back as key. They pass 0 when
  // they have no such number.
  int32_t Open(int32_t rate, uint16_t channels, int32_t key, const std::function<void(Dialog&)>& script,
               uint16_t bits = 16) {
    bool opened = false;
    const int32_t result = dlgtest::RunDialog(
        kTitle, [&] { return getOptions_(nullptr, module_, rate, channels, bits, key); }, script, &opened);
    // Only an expectation, so the result is still returned and the caller goes on.
    EXPECT_TRUE(opened) << "no options dialog for rate " << rate << " channels " << channels << " key " << key;
    return result;
  }

  std::string Ini(const char* section, const char* key) const {
    // The default text tells a missing key from an empty value. A value longer than 1023
    // characters comes back cut.
    char text[1024] = {};
    GetPrivateProfileStringA(section, key, "<absent>", text, sizeof text, ini_.c_str());
    return text;
  }
  void SetIni(const char* section, const char* key, const std::string& value) const {
    WritePrivateProfileStringA(section, key, value.c_str(), ini_.c_str());
  }
  // Replaces the whole file with exactly these bytes, which lets a test seed many entries at once.
  static void WriteFileBytes(const std::string& path, const std::string& bytes) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    // Closed before the count is checked, so a short write does not leave the handle open. The
    // file was opened without sharing, so nobody else could read it until now.
    CloseHandle(file);
    ASSERT_EQ(written, bytes.size());
  }
  // Reads the configuration from the file and not from the module: key 3 is the entry Key3 under
  // [Configurations].
  EncoderSettings Stored(int32_t key) const {
    EncoderSettings s;
    ParseConfiguration(Ini("Configurations", ("Key" + std::to_string(key)).c_str()).c_str(), &s);
    return s;
  }

  std::string folder_;
  std::string ini_;
  HMODULE module_ = nullptr;
  GetOptionsFn getOptions_ = nullptr;
};

}  // namespace dlgtest
