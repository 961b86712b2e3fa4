// Settings files of a given age. Wine's profile functions parse a file
// written in the last two seconds anew on every call and keep the parse of
// an older one, as long as its time does not change.
#pragma once

#include <windows.h>

#include <string>

namespace zebtest {

// Sets the file's last-write time an hour back; false when it cannot.
inline bool MakeHourOld(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t;
  t.LowPart = now.dwLowDateTime;
  t.HighPart = now.dwHighDateTime;
  t.QuadPart -= 3600ull * 10000000ull;
  const FILETIME old = {t.LowPart, t.HighPart};
  const bool done = SetFileTime(file, nullptr, nullptr, &old) != 0;
  CloseHandle(file);
  return done;
}

}  // namespace zebtest
