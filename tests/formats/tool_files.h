// Inputs made in the test run by Debian's tools (sox, lame, ffmpeg) and
// judged by mpg123. Native builds only: the tools are Linux programs.
#pragma once

#ifndef _WIN32

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tooltest {

inline std::string ScratchDir() {
  const char* dir = std::getenv("ZEB_TEST_TMP");
  std::string path = dir != nullptr ? dir : "/tmp/zeb-formats-test";
  std::system(("mkdir -p '" + path + "'").c_str());
  return path;
}

inline std::string Scratch(const std::string& name) { return ScratchDir() + "/" + name; }

// Runs a shell command quietly; true when it exits with 0.
inline bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Two seconds of a 440 Hz tone, made once per run.
inline std::string ToneWav(int rate, int channels) {
  std::string path = Scratch("tone_" + std::to_string(rate) + "_" + std::to_string(channels) + ".wav");
  std::ifstream probe(path);
  if (!probe) {
    Run("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 '" + path +
        "' synth 2 sine 440");
  }
  return path;
}

// Standard output of a shell command.
inline std::string Capture(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Bytes of 16-bit PCM that Debian's mpg123 decodes from a file (-1 on failure).
inline long Mpg123PcmBytes(const std::string& path) {
  FILE* p = popen(("mpg123 -q -s '" + path + "' 2>/dev/null | wc -c").c_str(), "r");
  if (p == nullptr) return -1;
  long n = -1;
  if (std::fscanf(p, "%ld", &n) != 1) n = -1;
  return pclose(p) == 0 ? n : -1;
}

}  // namespace tooltest

#endif  // _WIN32
