#include "filter/module.h"

#include <cstring>

#include "filter/registry.h"
#include "filter/settings_location.h"

namespace {

char g_settingsPath[kSettingsPathSize];
HINSTANCE g_instance;

}  // namespace

const char* SettingsFilePath() { return g_settingsPath; }
HINSTANCE ModuleInstance() { return g_instance; }

void SetSettingsFilePath(const char* path) {
  std::strncpy(g_settingsPath, path, kSettingsPathSize - 1);
  g_settingsPath[kSettingsPathSize - 1] = '\0';
}

void AttachModule(HINSTANCE instance) {
  char folder[kRegistryValueSize] = {};
  // A number, or a folder too long for the path, names no usable folder:
  // the settings file then lies in the Windows directory.
  if (ReadHostRegistryValue("*", kIniDirValue, folder, sizeof folder) != kRegistryString ||
      std::strlen(folder) + 1 + std::strlen(kSettingsFileName) >= kSettingsPathSize) {
    folder[0] = '\0';
  }
  g_settingsPath[0] = '\0';
  if (folder[0] != '\0') {
    std::strcpy(g_settingsPath, folder);
  } else {
    UINT length = GetWindowsDirectoryA(g_settingsPath, kSettingsPathSize);
    if (length == 0 || length + 1 + std::strlen(kSettingsFileName) >= kSettingsPathSize) g_settingsPath[0] = '\0';
  }
  // Appended even when the folder already ends in one; Windows accepts the doubled separator.
  std::strcat(g_settingsPath, "\\");
  std::strcat(g_settingsPath, kSettingsFileName);
  g_instance = instance;
}
