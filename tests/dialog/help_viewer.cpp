// Stands in for the program that opens web pages in help_test.cpp: writes
// the command line it was started with to the file ZEB_HELP_RECORD names.
#include <windows.h>

#include <cstdio>

int main() {
  char record[MAX_PATH] = {};
  if (GetEnvironmentVariableA("ZEB_HELP_RECORD", record, sizeof record) == 0) return 1;
  // Written whole under another name first: the test reads it once it exists.
  char part[MAX_PATH + 8];
  std::snprintf(part, sizeof part, "%s.part", record);
  FILE* f = std::fopen(part, "wb");
  if (f == nullptr) return 1;
  std::fputs(GetCommandLineA(), f);
  std::fclose(f);
  return MoveFileA(part, record) ? 0 : 1;
}
