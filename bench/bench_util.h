// Small helpers shared by the Windows benchmark programs: a clock, WAV input,
// the engines driven directly, and result lines for scripts/bench_measure.py.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/engine_work.h"

namespace zebbench {

inline double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> values);

// Unix paths from the script become drive Z: paths, as wine maps them.
std::string WindowsPath(const char* path);

// What one direct engine run gave, for comparison with the filter's run.
struct RunDigest {
  uint64_t bytes = 0;
  uint64_t hash = 1469598103934665603ull;  // FNV-1a over every byte
  void Add(const uint8_t* data, size_t count);
};
// True when file a, after its first skipA bytes, holds exactly the bytes of file b.
bool SameFileBytes(const char* a, size_t skipA, const char* b, uint64_t* lengthA, uint64_t* lengthB);

// libmpg123 reading the file itself, handing out PCM in blocks of blockSize.
// Returns false when the file cannot be decoded; digest is filled and the
// PCM written to outPath when given.
bool DecodeWithLibrary(const char* path, int32_t blockSize, RunDigest* digest, const char* outPath = nullptr);

// Encodes pcm (16-bit interleaved) in blocks of blockSize bytes into outPath.
bool EncodeWithLibrary(const LameSettings& settings, const uint8_t* pcm, size_t bytes, int32_t blockSize,
                       const char* outPath, int loops = 1);

// Peak working set and peak committed memory of this process, in bytes.
struct MemoryPeak {
  uint64_t workingSet;
  uint64_t committed;
};
MemoryPeak ProcessMemoryPeak();

// One result line: "<kind> key=value key=value ...".
class Line {
 public:
  explicit Line(const char* kind) : text_(kind) {}
  Line& Add(const char* key, double value);
  Line& Add(const char* key, int64_t value);
  Line& Add(const char* key, const std::string& value);
  void Print() const { std::printf("%s\n", text_.c_str()), std::fflush(stdout); }

 private:
  std::string text_;
};

}  // namespace zebbench
