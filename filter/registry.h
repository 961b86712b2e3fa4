// Reads one value below the host's registry key.
#pragma once

#include <windows.h>

#include <cstddef>

constexpr size_t kRegistryValueSize = 1024;

constexpr int kRegistryNone = 0;
constexpr int kRegistryString = 1;  // REG_SZ copied into the buffer, always terminated
constexpr int kRegistryNumber = 2;  // REG_DWORD stored at the start of the buffer

// keyPath "*..." reads below HKEY_CURRENT_USER\Software, else HKEY_LOCAL_MACHINE\SOFTWARE;
// then the host's key (filter/settings_location.h) and the rest of keyPath. The buffer is left alone on 0.
int ReadHostRegistryValue(const char* keyPath, const char* valueName, char* buffer, size_t capacity);
