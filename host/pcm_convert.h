// A WAV's samples as the filter is to take them, made block by block: at the
// sample rate it suggested, by linear interpolation between neighbouring
// sample frames, and in the width the file is opened with (16-bit integers,
// or 32-bit floats on the 16-bit scale). Each output frame depends only on
// its own index, so the bytes do not depend on how they are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/wav_file.h"

// The sample data in order: up to count bytes a call; 0 at its end or when
// reading failed.
struct PcmSource {
  size_t (*read)(void* context, void* buffer, size_t count);
  void* context;
};

// A WavReader as a PcmSource.
PcmSource SourceOf(WavReader* reader);

class PcmConverter {
 public:
  // input: 16-bit PCM or 32-bit float, inputFrames sample frames of it in
  // source; outputBits 16 or 32. When it converts or resamples, the input is
  // read chunkFrames frames at a time.
  PcmConverter(const WavFormat& input, uint64_t inputFrames, uint32_t outputRate, uint16_t outputBits,
               PcmSource source, size_t chunkFrames);

  uint64_t outputFrames() const { return outputFrames_; }
  uint32_t outputFrameBytes() const { return outputFrameBytes_; }
  uint64_t outputBytes() const { return outputFrames_ * outputFrameBytes_; }
  bool resampling() const { return input_.sampleRate != outputRate_; }

  // The next count bytes of the output, or fewer at its end; 0 once it is all out.
  size_t Read(uint8_t* out, size_t count);
  // True once the source has ended before inputFrames frames; the output
  // then ends early too.
  bool inputEndedEarly() const { return inputEndedEarly_; }

 private:
  size_t MakeFrames(uint8_t* out, size_t frames);
  size_t CopyFrames(uint8_t* out, size_t frames);
  size_t ConvertFrames(uint8_t* out, size_t frames);
  size_t ResampleFrames(uint8_t* out, size_t frames);
  bool Hold(uint64_t first, uint64_t last);
  size_t ReadRaw(size_t frames);
  void PutSample(float sample, uint8_t* out) const;

  WavFormat input_;
  uint64_t inputFrames_;
  uint32_t outputRate_;
  uint16_t outputBits_;
  PcmSource source_;
  size_t chunkFrames_;
  uint32_t inputFrameBytes_;
  uint32_t outputFrameBytes_;
  uint64_t outputFrames_;
  uint64_t made_ = 0;      // output frames handed out or held in partial_
  uint64_t consumed_ = 0;  // input frames taken from the source
  bool inputEndedEarly_ = false;
  std::vector<uint8_t> raw_;   // input as read, one chunk
  std::vector<float> window_;  // input frames windowStart_.. as samples on the 16-bit scale
  uint64_t windowStart_ = 0;
  size_t windowFrames_ = 0;
  std::vector<uint8_t> partial_;  // an output frame of which a read took only the head
  size_t partialAt_ = 0;
};
