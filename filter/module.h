// Module-wide values fixed at attach. They are plain values set afresh at
// every load; the entry point (module_entry.cpp) is the one place that sets
// the module up and gives back at unload what the runtime took.
#pragma once

#include <windows.h>

constexpr size_t kSettingsPathSize = 260;

// Full path of the settings file.
const char* SettingsFilePath();
HINSTANCE ModuleInstance();

// Runs the attach steps: settings-file path from the registry, module instance.
void AttachModule(HINSTANCE instance);
// For tests that link the filter's code directly: point the store at a file.
void SetSettingsFilePath(const char* path);
