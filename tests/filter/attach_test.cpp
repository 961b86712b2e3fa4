// Attach and the registry reader, linked directly: where the settings file lands
// for each kind of INIDIR value.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "filter/module.h"
#include "filter/registry.h"

namespace {

constexpr char kHostKey[] = "Software\\Kestrune\\Palvo";

// Holds the mutex that every test loading the module takes around INIDIR,
// so that no other test's attach sees the values written here.
class IniDirLock {
 public:
  IniDirLock() : mutex_(CreateMutexA(nullptr, FALSE, "zeb-inidir")) { WaitForSingleObject(mutex_, INFINITE); }
  ~IniDirLock() {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }

 private:
  HANDLE mutex_;
};

void SetValue(const char* subKey, const char* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  if (data == nullptr)
    RegDeleteValueA(key, name);
  else
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}

std::string WindowsSettingsFile() {
  char dir[MAX_PATH] = {};
  GetWindowsDirectoryA(dir, sizeof dir);
  return std::string(dir) + "\\dovadu3.ini";
}

struct IniDirCase {
  const char* label;
  DWORD type;
  std::string value;  // text for string types; ignored for REG_DWORD
  bool present;
  std::string expected;  // empty: the Windows directory
};

TEST(Attach, SettingsFileFollowsIniDir) {
  const std::string fits(247, 'f');       // folder + "\" + "dovadu3.ini" = 259 characters, the most that fit
  const std::string tooLong(248, 'g');    // one more no longer fits the 260-byte path
  const std::string scratchFull(1023, 'h');
  const std::string overScratch(1500, 'i');  // longer than the reader's 1024-byte scratch buffer
  const IniDirCase cases[] = {
      {"folder", REG_SZ, "D:\\Audio", true, "D:\\Audio\\dovadu3.ini"},
      {"trailing backslash", REG_SZ, "D:\\Audio\\", true, "D:\\Audio\\\\dovadu3.ini"},
      {"no value", REG_SZ, "", false, ""},
      {"empty value", REG_SZ, "", true, ""},
      {"longest folder that fits", REG_SZ, "C:\\" + fits.substr(3), true, "C:\\" + fits.substr(3) + "\\dovadu3.ini"},
      {"folder one too long", REG_SZ, "C:\\" + tooLong.substr(3), true, ""},
      {"string filling the scratch buffer", REG_SZ, scratchFull, true, ""},
      {"string longer than the scratch buffer", REG_SZ, overScratch, true, ""},
      {"number", REG_DWORD, "", true, ""},
      {"expandable string", REG_EXPAND_SZ, "D:\\Audio", true, ""},
      {"binary", REG_BINARY, "D:\\Audio", true, ""},
  };
  for (const IniDirCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::string got;
    {
      IniDirLock lock;
      if (!c.present) {
        SetValue(kHostKey, "INIDIR", REG_SZ, nullptr, 0);
      } else if (c.type == REG_DWORD) {
        DWORD number = 0x443A5C41;  // "A\:D" read as text would look like a drive
        SetValue(kHostKey, "INIDIR", REG_DWORD, &number, sizeof number);
      } else {
        SetValue(kHostKey, "INIDIR", c.type, c.value.c_str(), static_cast<DWORD>(c.value.size() + 1));
      }
      AttachModule(reinterpret_cast<HINSTANCE>(GetModuleHandleA(nullptr)));
      got = SettingsFilePath();
      SetValue(kHostKey, "INIDIR", REG_SZ, nullptr, 0);
    }
    const std::string expected = c.expected.empty() ? WindowsSettingsFile() : c.expected;
    EXPECT_EQ(got, expected) << "INIDIR of " << c.value.size() << " characters";
    EXPECT_LT(got.size(), kSettingsPathSize);
  }
  EXPECT_EQ(ModuleInstance(), reinterpret_cast<HINSTANCE>(GetModuleHandleA(nullptr)));
}

TEST(Attach, SetSettingsFilePathCutsToThePathBuffer) {
  SetSettingsFilePath("C:\\x\\dovadu3.ini");
  EXPECT_STREQ(SettingsFilePath(), "C:\\x\\dovadu3.ini");
  const std::string longPath(400, 'p');
  SetSettingsFilePath(longPath.c_str());
  EXPECT_EQ(std::string(SettingsFilePath()), longPath.substr(0, kSettingsPathSize - 1));
}

// The reader below the host's key, with a value name of its own so INIDIR stays untouched.
TEST(RegistryReader, ResultAndBufferByValueType) {
  constexpr char kSub[] = "Software\\Kestrune\\Palvo\\ZebReaderTest";
  struct Case {
    const char* label;
    DWORD type;
    std::string data;  // raw bytes written
    bool present;
    const char* keyPath;
    int result;
    std::string buffer;  // expected buffer text; "=" keeps the sentinel
  };
  const std::string dword("\x2A\x00\x00\x00", 4);
  const Case cases[] = {
      {"string", REG_SZ, std::string("D:\\Audio", 9), true, "*ZebReaderTest", kRegistryString, "D:\\Audio"},
      {"number", REG_DWORD, dword, true, "*ZebReaderTest", kRegistryNumber, "*"},
      {"missing value", REG_SZ, "", false, "*ZebReaderTest", kRegistryNone, "="},
      {"binary", REG_BINARY, "abc", true, "*ZebReaderTest", kRegistryNone, "="},
      {"multi-string", REG_MULTI_SZ, std::string("a\0b\0\0", 5), true, "*ZebReaderTest", kRegistryNone, "="},
      {"missing subkey", REG_SZ, std::string("x", 2), true, "*ZebNoSuchKey", kRegistryNone, "="},
      {"machine root", REG_SZ, std::string("x", 2), true, "ZebReaderTest", kRegistryNone, "="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.present)
      SetValue(kSub, "Value", c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
    else
      SetValue(kSub, "Value", REG_SZ, nullptr, 0);
    char buffer[64];
    std::memset(buffer, '=', sizeof buffer);
    buffer[sizeof buffer - 1] = '\0';
    int result = ReadHostRegistryValue(c.keyPath, "Value", buffer, sizeof buffer);
    EXPECT_EQ(result, c.result);
    if (c.buffer == "=")
      EXPECT_EQ(std::string(buffer), std::string(sizeof buffer - 1, '=')) << "buffer changed";
    else if (c.type == REG_DWORD)
      EXPECT_EQ(buffer[0], 0x2A);
    else
      EXPECT_EQ(std::string(buffer), c.buffer);
  }
  // A string longer than the caller's buffer is cut and stays terminated.
  const std::string longText(100, 'L');
  SetValue(kSub, "Value", REG_SZ, longText.c_str(), static_cast<DWORD>(longText.size() + 1));
  char small[16];
  std::memset(small, '=', sizeof small);
  EXPECT_EQ(ReadHostRegistryValue("*ZebReaderTest", "Value", small, sizeof small), kRegistryString);
  EXPECT_EQ(std::string(small), longText.substr(0, sizeof small - 1));
  RegDeleteKeyA(HKEY_CURRENT_USER, kSub);
}

}  // namespace
