#include "bench/bench_util.h"

#include <lame/lame.h>
#include <mpg123.h>
#include <psapi.h>

#include <algorithm>
#include <cstring>

#include "host/wav_file.h"

namespace zebbench {

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::string WindowsPath(const char* path) {
  std::string p = path;
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

namespace {

std::vector<uint8_t> ReadWholeFile(const char* path) {
  std::vector<uint8_t> data;
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return data;
  const DWORD size = GetFileSize(file, nullptr);
  data.resize(size);
  DWORD got = 0;
  if (size != 0 && !ReadFile(file, data.data(), size, &got, nullptr)) got = 0;
  data.resize(got);
  CloseHandle(file);
  return data;
}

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
    return count <= 0 || (WriteFile(file, data, static_cast<DWORD>(count), &written, nullptr) &&
                          written == static_cast<DWORD>(count));
  }
};

}  // namespace

bool ReadWav(const char* path, WavData* wav) {
  WavReader reader;
  if (reader.Open(path) != WavStatus::Ok) {
    std::fprintf(stderr, "%s: not a WAV file with fmt and data chunks\n", path);
    return false;
  }
  const WavFormat& format = reader.format();
  if (format.formatTag != kWavPcm || format.bitsPerSample != 16) {
    std::fprintf(stderr, "%s: only 16-bit PCM WAV is read\n", path);
    return false;
  }
  wav->sampleRate = static_cast<int32_t>(format.sampleRate);
  wav->channels = static_cast<int16_t>(format.channels);
  wav->pcm.resize(static_cast<size_t>(reader.dataBytes()));
  wav->pcm.resize(reader.Read(wav->pcm.data(), wav->pcm.size()));
  return true;
}

void RunDigest::Add(const uint8_t* data, size_t count) {
  bytes += count;
  for (size_t i = 0; i < count; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
}

bool SameFileBytes(const char* a, size_t skipA, const char* b, uint64_t* lengthA, uint64_t* lengthB) {
  const std::vector<uint8_t> x = ReadWholeFile(a);
  const std::vector<uint8_t> y = ReadWholeFile(b);
  *lengthA = x.size();
  *lengthB = y.size();
  return x.size() >= skipA && x.size() - skipA == y.size() && std::equal(y.begin(), y.end(), x.begin() + skipA);
}

bool DecodeWithLibrary(const char* path, int32_t blockSize, RunDigest* digest, const char* outPath) {
  FileWriter out(outPath);
  int error = MPG123_OK;
  mpg123_handle* handle = mpg123_new(nullptr, &error);
  if (handle == nullptr) return false;
  mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  bool ok = mpg123_open(handle, path) == MPG123_OK && (outPath == nullptr || out.ok());
  std::vector<uint8_t> block(static_cast<size_t>(blockSize));
  while (ok) {
    size_t done = 0;
    const int status = mpg123_read(handle, block.data(), block.size(), &done);
    if (digest != nullptr) digest->Add(block.data(), done);
    if (outPath != nullptr && !out.Write(block.data(), static_cast<int>(done))) ok = false;
    if (status == MPG123_DONE) break;
    if (status != MPG123_OK && status != MPG123_NEW_FORMAT) ok = false;
  }
  mpg123_close(handle);
  mpg123_delete(handle);
  return ok;
}

bool EncodeWithLibrary(const LameSettings& s, const uint8_t* pcm, size_t bytes, int32_t blockSize,
                       const char* outPath, int loops) {
  FileWriter out(outPath);
  lame_t lame = lame_init();
  if (!out.ok() || lame == nullptr) {
    if (lame != nullptr) lame_close(lame);
    return false;
  }
  lame_set_in_samplerate(lame, s.inputRate);
  lame_set_num_channels(lame, s.inputChannels);
  lame_set_out_samplerate(lame, s.outputRate);
  lame_set_mode(lame, s.outputChannels == 1 ? MONO : s.jointStereo ? JOINT_STEREO : STEREO);
  if (s.vbrQuality == 0) {
    lame_set_VBR(lame, vbr_off);
    lame_set_brate(lame, s.bitrate / 1000);
  } else {
    lame_set_VBR(lame, vbr_default);
    // Ours runs 100 best .. 1 lowest, the library's 0 best .. 9.999 lowest, as the adapter maps it.
    lame_set_VBR_quality(lame, 9.999f * static_cast<float>(100 - s.vbrQuality) / 99.0f);
  }
  lame_set_quality(lame, s.quality);
  if (s.lowpass > 0) lame_set_lowpassfreq(lame, s.lowpass);
  lame_set_error_protection(lame, s.crc);
  lame_set_copyright(lame, s.copyrightBit);
  lame_set_original(lame, s.originalBit);
  lame_set_extension(lame, s.privateBit);
  lame_set_bWriteVbrTag(lame, 0);
  bool ok = lame_init_params(lame) == 0;

  const size_t frameBytes = 2 * static_cast<size_t>(s.inputChannels);
  const int maxSamples = blockSize / static_cast<int>(frameBytes);
  std::vector<uint8_t> mp3(static_cast<size_t>(maxSamples) * 5 / 4 + 7200);
  for (int loop = 0; ok && loop < loops; ++loop) {
    for (size_t at = 0; ok && at < bytes; at += static_cast<size_t>(blockSize)) {
      const size_t take = std::min(bytes - at, static_cast<size_t>(blockSize));
      const int samples = static_cast<int>(take / frameBytes);
      const short* block = reinterpret_cast<const short*>(pcm + at);
      const int made =
          s.inputChannels == 1
              ? lame_encode_buffer(lame, block, block, samples, mp3.data(), static_cast<int>(mp3.size()))
              : lame_encode_buffer_interleaved(lame, const_cast<short*>(block), samples, mp3.data(),
                                               static_cast<int>(mp3.size()));
      ok = made >= 0 && out.Write(mp3.data(), made);
    }
  }
  if (ok) {
    const int made = lame_encode_flush(lame, mp3.data(), static_cast<int>(mp3.size()));
    ok = made >= 0 && out.Write(mp3.data(), made);
  }
  lame_close(lame);
  return ok;
}

MemoryPeak ProcessMemoryPeak() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return {counters.PeakWorkingSetSize, counters.PeakPagefileUsage};
}

Line& Line::Add(const char* key, double value) {
  char text[64];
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

Line& Line::Add(const char* key, const std::string& value) {
  text_ += " ";
  text_ += key;
  text_ += "=";
  text_ += value;
  return *this;
}

}  // namespace zebbench
