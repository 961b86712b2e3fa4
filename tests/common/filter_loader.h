// The built module loaded the way the host loads it, with the settings folder
// of the test's choice or once per test program, and each test's scratch
// folder.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <string>

#include "host/filter_binding.h"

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
// by ZEB_FILTER. Returns null when it cannot be loaded.
inline HMODULE LoadFilterWithIniDir(const std::string& iniDir) {
  const char* filter = std::getenv("ZEB_FILTER");
  if (filter == nullptr) return nullptr;
  return filterhost::LoadFilterModule(filter, iniDir.empty() ? nullptr : iniDir.c_str());
}

using filterhost::FilterExports;
using filterhost::SettingsFileIn;

// The module loaded as LoadFilterWithIniDir does, every export bound; module
// is null when it does not load or lacks an export.
inline FilterExports LoadFilterExports(const std::string& iniDir) {
  FilterExports exports;
  HMODULE module = LoadFilterWithIniDir(iniDir);
  if (module != nullptr && filterhost::BindExports(module, &exports) != nullptr) {
    FreeLibrary(module);
    exports = FilterExports();
  }
  return exports;
}

// The settings folder of the module that Filter() loads, empty at the load.
inline std::string IniDir() { return ScratchPath("ini"); }

// The module loaded on first use, for the life of the test program.
inline const FilterExports& Filter() {
  static const FilterExports exports = [] {
    CreateDirectoryA(IniDir().c_str(), nullptr);
    DeleteFileA(SettingsFileIn(IniDir()).c_str());
    return LoadFilterExports(IniDir());
  }();
  return exports;
}

}  // namespace zebtest
