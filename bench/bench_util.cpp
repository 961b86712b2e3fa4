/*
 * Gives the benchmark programs their measuring tools: statistics, engine runs that bypass the
 * module, file comparison, memory peaks and result text. The two engine runs hand their settings
 * to DecodeBlocks or EncodeBlocks, which call back with each block of output; the callbacks pass
 * it to a RunDigest, a FileWriter or both. Each engine handle and file is opened and closed within
 * one call, so runs share no state and can be repeated for timing.
 */
#include "bench/bench_util.h"

#include <lame/lame.h>
#include <mpg123.h>
#include <psapi.h>

#include <algorithm>
#include <cstring>

namespace zebbench {

// The vector is taken by value, so sorting leaves the caller's order alone. For 4, 1, 3, 2 the
// sorted middle pair is 2 and 3, giving 2.5; an empty list gives 0.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::string WindowsPath(const char* path) {
  std::string p = path;
  // Only a path with a leading slash gets the drive: /tmp/a.mp3 becomes Z:\tmp\a.mp3, while a
  // relative path just has its slashes turned.
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

namespace {

// A file that cannot be opened or read gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadWholeFile(const char* path) {
  std::vector<uint8_t> data;
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return data;
  const DWORD size = GetFileSize(file, nullptr);
  data.resize(size);
  DWORD got = 0;
  if (size != 0 && !ReadFile(file, data.data(), size, &got, nullptr)) got = 0;
  // Cuts the buffer to what was really read, so a failed read leaves no zero bytes behind.
  data.resize(got);
  CloseHandle(file);
  return data;
}

// Owns the output handle for one run. A null path opens nothing and makes ok() false, which
// DecodeWithLibrary accepts when no output was asked for.
struct FileWriter {
  HANDLE file;
  explicit FileWriter(const char* path)
      : file(path == nullptr ? INVALID_HANDLE_VALUE
                             : CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                           nullptr)) {}
  ~FileWriter() {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  bool ok() const { return file != INVALID_HANDLE_VALUE; }
  bool Write(const uint8_t* data, int count) {
    DWORD written = 0;
    // An empty block succeeds without touching the file; a write that stores fewer bytes than
    // asked counts as failure.
    return count <= 0 || (WriteFile(file, data, static_cast<DWORD>(count), &written, nullptr) &&
                          written == static_cast<DWORD>(count));
  }
};

}  // namespace

void RunDigest::Add(const uint8_t* data, size_t count) {
  bytes += count;
  // The product wraps modulo 2^64 by design, and the state carries over between calls, so the
  // digest does not depend on how the stream was cut into blocks.
  for (size_t i = 0; i < count; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
}

bool SameFileBytes(const char* a, size_t skipA, const char* b, uint64_t* lengthA, uint64_t* lengthB) {
  const std::vector<uint8_t> x = ReadWholeFile(a);
  const std::vector<uint8_t> y = ReadWholeFile(b);
  *lengthA = x.size();
  *lengthB = y.size();
  // The size test comes first so that the subtraction cannot wrap and the comparison stays in
  // range: with skipA 100, a 1000-byte file a needs a 900-byte file b.
  return x.size() >= skipA && x.size() - skipA == y.size() && std::equal(y.begin(), y.end(), x.begin() + skipA);
}

bool DecodeWithLibrary(const char* path, int32_t blockSize, RunDigest* digest, const char* outPath) {
  struct Sink {
    RunDigest* digest;
    FileWriter* out;
  };
  FileWriter out(outPath);
  int error = MPG123_OK;
  mpg123_handle* handle = mpg123_new(nullptr, &error);
  if (handle == nullptr) return false;
  mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  // A null out in the sink tells the callback to skip writing, as in timing runs.
  Sink sink{digest, outPath != nullptr ? &out : nullptr};
  const bool ok = mpg123_open(handle, path) == MPG123_OK && (outPath == nullptr || out.ok()) &&
                  DecodeBlocks(handle, blockSize, [](void* context, const uint8_t* data, size_t count) {
                    const Sink* s = static_cast<const Sink*>(context);
                    if (s->digest != nullptr) s->digest->Add(data, count);
                    return s->out == nullptr || s->out->Write(data, static_cast<int>(count));
                  }, &sink);
  mpg123_close(handle);
  mpg123_delete(handle);
  return ok;
}

bool EncodeWithLibrary(const LameSettings& s, const uint8_t* pcm, size_t bytes, int32_t blockSize,
                       const char* outPath, int loops) {
  FileWriter out(outPath);
  lame_t lame = lame_init();
  // Either resource may have failed alone, so an encoder that was created is still closed here;
  // the writer closes itself.
  if (!out.ok() || lame == nullptr) {
    if (lame != nullptr) lame_close(lame);
    return false;
  }
  const bool ok = ConfigureLame(lame, s) &&
                  EncodeBlocks(lame, s.inputChannels, pcm, bytes, blockSize, loops,
                               [](void* context, const uint8_t* data, size_t count) {
                                 return static_cast<FileWriter*>(context)->Write(data, static_cast<int>(count));
                               }, &out);
  lame_close(lame);
  return ok;
}

MemoryPeak ProcessMemoryPeak() {
  PROCESS_MEMORY_COUNTERS counters{};
  // The call uses cb to learn which layout of the structure it is given.
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return {counters.PeakWorkingSetSize, counters.PeakPagefileUsage};
}

Line& Line::Add(const char* key, double value) {
  char text[64];
  // Six significant digits are kept, so 0.0123456789 prints as 0.0123457. Key and number share the
  // 64-byte buffer, and snprintf cuts what does not fit.
  std::snprintf(text, sizeof text, " %s=%.6g", key, value);
  text_ += text;
  return *this;
}

Line& Line::Add(const char* key, int64_t value) {
  char text[64];
  std::snprintf(text, sizeof text, " %s=%lld", key, static_cast<long long>(value));
  text_ += text;
  return *this;
}

// Appends straight to the string, so long values such as file names are not bound by the fixed
// buffer of the numeric overloads.
Line& Line::Add(const char* key, const std::string& value) {
  text_ += " ";
  text_ += key;
  text_ += "=";
  text_ += value;
  return *this;
}

}  // namespace zebbench
