// RIFF WAVE files in pieces, so that no file has to fit in memory: a reader
// takes the header, then the sample data block by block; a writer puts down
// a header, then the blocks, then patches the sizes once it knows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

constexpr uint16_t kWavPcm = 1;
constexpr uint16_t kWavFloat = 3;
constexpr uint16_t kWavExtensible = 0xFFFE;

struct WavFormat {
  uint16_t formatTag = 0;  // an extensible file's subformat stands here
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t bitsPerSample = 0;
  // Bytes of one sample frame; 0 for a header that names no channels or bits.
  uint32_t FrameBytes() const { return static_cast<uint32_t>(channels) * bitsPerSample / 8; }
};

enum class WavStatus { Ok, CannotOpen, NotRiffWave, NoFormatChunk, NoDataChunk };

class WavReader {
 public:
  WavReader() = default;
  ~WavReader();
  WavReader(const WavReader&) = delete;
  WavReader& operator=(const WavReader&) = delete;

  // Reads the header up to the sample data. The last fmt and data chunks
  // count; a data chunk cut short keeps the bytes the file has.
  WavStatus Open(const std::string& path);
  const WavFormat& format() const { return format_; }
  // Bytes of sample data, in whole sample frames.
  uint64_t dataBytes() const { return dataBytes_; }
  // Up to count bytes of the sample data, in order; 0 at its end.
  size_t Read(void* buffer, size_t count);

 private:
  std::FILE* file_ = nullptr;
  WavFormat format_;
  uint64_t dataBytes_ = 0;
  uint64_t dataLeft_ = 0;
};

// The most sample data that the 32-bit sizes of the header a WavWriter puts
// down can announce, the pad byte of an odd length included.
constexpr uint64_t kWavMaxDataBytes = 0xFFFFFFFFu - 36 - 1;

class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter();  // a writer not finished leaves its file with sizes of 0
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  bool Create(const std::string& path, const WavFormat& format);
  // Whether count more bytes keep the data within kWavMaxDataBytes.
  bool Fits(size_t count) const { return dataBytes_ + count <= kWavMaxDataBytes; }
  // False when a step failed, or when the bytes do not fit: those are then
  // not written, and what was written before still finishes.
  bool Write(const void* bytes, size_t count);
  // Pads the data to an even length, patches both sizes and closes the file.
  // False when any step since Create failed.
  bool Finish();

 private:
  std::FILE* file_ = nullptr;
  uint64_t dataBytes_ = 0;
  bool failed_ = false;
};
