// The host's version text (string 106 of the main program's string table),
// rewritten in the loaded image so that one test program can stand in for
// hosts of several versions.
#pragma once

#include <windows.h>

#include <cstring>

namespace zebtest {

constexpr UINT kHostVersionId = 106;

// Rewrites string 106 of this process's program to text, which must not be
// longer than the text the program was built with. False when it cannot.
// The string table stores 16 counted UTF-16 strings per block; block n + 1
// holds ids 16n to 16n + 15.
inline bool RewriteHostVersion(const char* text) {
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(kHostVersionId / 16 + 1), MAKEINTRESOURCEA(6));
  if (found == nullptr) return false;
  auto* p = static_cast<WCHAR*>(LockResource(LoadResource(nullptr, found)));
  if (p == nullptr) return false;
  for (UINT i = 0; i < kHostVersionId % 16; ++i) p += 1 + *p;
  size_t length = std::strlen(text);
  if (length > *p) return false;
  DWORD old = 0;
  if (!VirtualProtect(p, (1 + *p) * sizeof(WCHAR), PAGE_READWRITE, &old)) return false;
  *p = static_cast<WCHAR>(length);
  for (size_t i = 0; i < length; ++i) p[1 + i] = static_cast<unsigned char>(text[i]);
  VirtualProtect(p, (1 + length) * sizeof(WCHAR), old, &old);
  return true;
}

}  // namespace zebtest
