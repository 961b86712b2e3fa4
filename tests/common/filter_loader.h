// Loads the built module the way the host does, with the settings folder of
// the test's choice. Tests run in parallel in one wine prefix, so setting
// INIDIR and loading the module happen under one named mutex: the attach
// reads the value while no other test can change it.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <string>

namespace zebtest {

// The per-test scratch folder (ZEB_TEST_TMP), created on first use, as a Windows path.
inline std::string ScratchDir() {
  const char* dir = std::getenv("ZEB_TEST_TMP");
  std::string path = dir != nullptr ? dir : "C:\\zebtest";
  // A Unix path from the test runner: wine maps / as drive Z:.
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
  // Create each level; wine maps the Unix path through drive Z:.
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/' || path[i] == '\\') CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
  return path;
}

inline std::string ScratchPath(const std::string& name) { return ScratchDir() + "\\" + name; }

// Sets (or, with an empty folder, removes) INIDIR and loads the module named
// by ZEB_FILTER. Returns null when it cannot be loaded. The attach runs only
// on the first load in a process: FreeLibrary the module before loading it
// again with another folder.
inline HMODULE LoadFilterWithIniDir(const std::string& iniDir) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "zeb-inidir");
  WaitForSingleObject(mutex, INFINITE);
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Kestrune\\Palvo", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) == ERROR_SUCCESS) {
    if (iniDir.empty())
      RegDeleteValueA(key, "INIDIR");
    else
      RegSetValueExA(key, "INIDIR", 0, REG_SZ, reinterpret_cast<const BYTE*>(iniDir.c_str()),
                     static_cast<DWORD>(iniDir.size() + 1));
    RegCloseKey(key);
  }
  const char* filter = std::getenv("ZEB_FILTER");
  HMODULE module = filter != nullptr ? LoadLibraryA(filter) : nullptr;
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  return module;
}

// The settings file a module loaded with LoadFilterWithIniDir(dir) uses.
inline std::string SettingsFileIn(const std::string& iniDir) { return iniDir + "\\dovadu3.ini"; }

template <typename F>
F Export(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace zebtest
