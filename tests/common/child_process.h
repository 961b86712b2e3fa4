// Runs another program of ours under the same wine and collects what it
// printed, stdout and stderr together, with Windows line ends made plain.
#pragma once

#include <windows.h>

#include <string>

namespace zebtest {

// A Unix path from the build as wine's drive Z: sees it.
inline std::string WindowsPathOf(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// Runs command and returns its output; *exitCode gets its status. A program
// still running after waitMs is ended with status 99 and the output says so.
inline std::string RunProgram(std::string command, DWORD waitMs, DWORD* exitCode) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return "pipe failed";
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process = {};
  std::string output;
  if (CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    CloseHandle(writeEnd);
    char chunk[256];
    DWORD got = 0;
    while (ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0) output.append(chunk, got);
    if (WaitForSingleObject(process.hProcess, waitMs) != WAIT_OBJECT_0) {
      TerminateProcess(process.hProcess, 99);
      output += "[did not end in time]";
    }
    GetExitCodeProcess(process.hProcess, exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  } else {
    CloseHandle(writeEnd);
    output = "cannot start " + command;
  }
  CloseHandle(readEnd);
  std::string clean;
  for (char ch : output)
    if (ch != '\r') clean += ch;
  return clean;
}

}  // namespace zebtest
