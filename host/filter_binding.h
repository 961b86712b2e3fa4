// The host's side of the filter: the module loaded the way the editor loads
// it, with the settings folder named first, and every export looked up by
// name. Header-only: flthost, the benchmarks and the tests share it without
// linking any of the filter's code.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>

#include "filter/exports.h"
#include "filter/settings_location.h"

namespace filterhost {

// Every export the host calls, bound from one loaded module.
struct FilterExports {
  HMODULE module = nullptr;
  decltype(&VozurUdudUderar) query = nullptr;
  decltype(&FilterUnderstandsFormat) understands = nullptr;
  decltype(&OpenFilterInput) openInput = nullptr;
  decltype(&FilterGetFileSize) fileSize = nullptr;
  decltype(&FilterOptions) options = nullptr;
  decltype(&FilterOptionsString) optionsString = nullptr;
  decltype(&FilterGetFirstSpecialData) firstSpecial = nullptr;
  decltype(&FilterGetNextSpecialData) nextSpecial = nullptr;
  decltype(&ReadFilterInput) readInput = nullptr;
  decltype(&CloseFilterInput) closeInput = nullptr;
  decltype(&GetSuggestedSampleType2) suggest = nullptr;
  decltype(&OpenFilterOutput) openOutput = nullptr;
  decltype(&FilterWriteSpecialData) writeSpecial = nullptr;
  decltype(&WriteFilterOutput) writeOutput = nullptr;
  decltype(&CloseFilterOutput) closeOutput = nullptr;
  decltype(&OpenFilterUpdate) openUpdate = nullptr;
  decltype(&FilterGetOptions) getOptions = nullptr;
};

template <typename F>
void BindExport(HMODULE module, const char* name, F* slot, const char** missing) {
  *slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (*slot == nullptr && *missing == nullptr) *missing = name;
}

// Binds every export of module into exports. Returns the name of the first
// one missing, in the order above, or null when all are there.
inline const char* BindExports(HMODULE module, FilterExports* exports) {
  const char* missing = nullptr;
  FilterExports& e = *exports;
  e.module = module;
  BindExport(module, "VozurUdudUderar", &e.query, &missing);
  BindExport(module, "FilterUnderstandsFormat", &e.understands, &missing);
  BindExport(module, "OpenFilterInput", &e.openInput, &missing);
  BindExport(module, "FilterGetFileSize", &e.fileSize, &missing);
  BindExport(module, "FilterOptions", &e.options, &missing);
  BindExport(module, "FilterOptionsString", &e.optionsString, &missing);
  BindExport(module, "FilterGetFirstSpecialData", &e.firstSpecial, &missing);
  BindExport(module, "FilterGetNextSpecialData", &e.nextSpecial, &missing);
  BindExport(module, "ReadFilterInput", &e.readInput, &missing);
  BindExport(module, "CloseFilterInput", &e.closeInput, &missing);
  BindExport(module, "GetSuggestedSampleType2", &e.suggest, &missing);
  BindExport(module, "OpenFilterOutput", &e.openOutput, &missing);
  BindExport(module, "FilterWriteSpecialData", &e.writeSpecial, &missing);
  BindExport(module, "WriteFilterOutput", &e.writeOutput, &missing);
  BindExport(module, "CloseFilterOutput", &e.closeOutput, &missing);
  BindExport(module, "OpenFilterUpdate", &e.openUpdate, &missing);
  BindExport(module, "FilterGetOptions", &e.getOptions, &missing);
  return missing;
}

// Held by every process of ours that sets INIDIR and loads the module.
constexpr char kIniDirMutex[] = "zeb-inidir";

inline std::string SettingsFileIn(const std::string& folder) { return folder + "\\" + kSettingsFileName; }

// Names iniDir as the settings folder (or, when it is null, removes the name)
// and loads the module at path. Tests run in parallel in one wine prefix, so
// both happen under a named mutex: the attach reads INIDIR while no one else
// can change it. The attach runs only on the first load in a process: free
// the module before loading it again with another folder. Null when the
// module does not load; *error then holds the system's reason.
inline HMODULE LoadFilterModule(const char* path, const char* iniDir, DWORD* error = nullptr) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kIniDirMutex);
  if (mutex != nullptr) WaitForSingleObject(mutex, INFINITE);
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kHostUserKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
      ERROR_SUCCESS) {
    if (iniDir == nullptr)
      RegDeleteValueA(key, kIniDirValue);
    else
      RegSetValueExA(key, kIniDirValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(iniDir),
                     static_cast<DWORD>(std::strlen(iniDir) + 1));
    RegCloseKey(key);
  }
  HMODULE module = LoadLibraryA(path);
  const DWORD loadError = GetLastError();
  if (mutex != nullptr) {
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  }
  if (error != nullptr) *error = loadError;
  return module;
}

}  // namespace filterhost
