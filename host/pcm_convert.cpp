/*
 * Turns a source's interleaved input frames into output frames on demand. Read deals in bytes and
 * asks MakeFrames for whole frames; MakeFrames picks one of three routes: plain copy, width
 * conversion, or interpolation over a sliding window of input. The routes advance consumed_ as
 * they take input, while MakeFrames alone advances made_, from which the interpolation derives its
 * position. A source that gives fewer frames than asked sets inputEndedEarly_, and later calls of
 * MakeFrames then return 0.
 */
#include "host/pcm_convert.h"

#include <algorithm>
#include <cstring>

#include "formats/byteorder.h"

namespace {

// The filter takes floats on the 16-bit scale.
constexpr float kFloatScale = 32768.0f;

// A tag other than kWavPcm is read as a four-byte float, so raw must hold that many bytes.
// Integers keep their value; a float of 0.5 becomes 16384.
float SampleAt(const uint8_t* raw, uint16_t formatTag) {
  if (formatTag == kWavPcm) return static_cast<float>(static_cast<int16_t>(ReadLE16(raw)));
  const uint32_t bits = ReadLE32(raw);
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value * kFloatScale;
}

// Rounded half away from zero and held to the 16-bit range; NaN is silence.
int16_t RoundToPcm16(float sample) {
  // In float, 0.49999997 + 0.5 would round up to 1; in double the sum stays below 1 and truncates
  // to 0.
  const double s = sample;
  if (s >= 32767.0) return 32767;
  if (s <= -32768.0) return -32768;
  // NaN fails both comparisons above and has to be caught before the cast, which is undefined for
  // it.
  if (s != s) return 0;
  return static_cast<int16_t>(s >= 0 ? static_cast<int32_t>(s + 0.5) : -static_cast<int32_t>(0.5 - s));
}

// A source may give less than asked before its end, so only a read of 0 stops the loop. A result
// below count therefore means that the input is over.
size_t ReadFully(const PcmSource& source, uint8_t* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const size_t got = source.read(source.context, buffer + done, count - done);
    if (got == 0) break;
    done += got;
  }
  return done;
}

}  // namespace

// The result only borrows reader, which must outlive it. The lambda captures nothing, so it
// converts to a plain function pointer.
PcmSource SourceOf(WavReader* reader) {
  return {[](void* context, void* buffer, size_t count) { return static_cast<WavReader*>(context)->Read(buffer, count); },
          reader};
}

PcmConverter::PcmConverter(const WavFormat& input, uint64_t inputFrames, uint32_t outputRate, uint16_t outputBits,
                           PcmSource source, size_t chunkFrames)
    : input_(input),
      inputFrames_(inputFrames),
      outputRate_(outputRate),
      outputBits_(outputBits),
      source_(source),
      chunkFrames_(chunkFrames > 0 ? chunkFrames : 1),
      inputFrameBytes_(input.FrameBytes()),
      outputFrameBytes_(static_cast<uint32_t>(input.channels) * (outputBits / 8)) {
  // With no output frames MakeFrames returns at once, so the divisions by frame size and rate
  // further down are not reached with a zero.
  if (inputFrameBytes_ == 0 || outputFrameBytes_ == 0 || input.sampleRate == 0 || outputRate == 0) {
    outputFrames_ = 0;
  } else if (resampling()) {
    // Rounded down: 1000 frames from 44100 to 48000 Hz give 1088, and the last of them, index
    // 1087, lies at input position 998.68.
    outputFrames_ = static_cast<uint64_t>(static_cast<double>(inputFrames) * outputRate / input.sampleRate);
  } else {
    outputFrames_ = inputFrames;
  }
}

size_t PcmConverter::Read(uint8_t* out, size_t count) {
  if (outputFrameBytes_ == 0) return 0;
  size_t done = 0;
  // What an earlier read left of a split frame goes first. With 4-byte frames, a read of 10 bytes
  // takes two frames and 2 bytes of a third; the next read starts with the other 2.
  if (partialAt_ < partial_.size()) {
    done = std::min(count, partial_.size() - partialAt_);
    std::memcpy(out, partial_.data() + partialAt_, done);
    partialAt_ += done;
  }
  const size_t whole = (count - done) / outputFrameBytes_;
  if (whole != 0) {
    const size_t made = MakeFrames(out + done, whole);
    done += made * outputFrameBytes_;
    if (made < whole) return done;
  }
  // Bytes still wanted here mean that the old split frame has gone out in full, so partial_ can be
  // overwritten.
  if (done < count) {
    // The head of one more frame; the rest goes out with the next read.
    partial_.resize(outputFrameBytes_);
    if (MakeFrames(partial_.data(), 1) == 1) {
      partialAt_ = count - done;
      std::memcpy(out + done, partial_.data(), partialAt_);
      done = count;
    } else {
      partial_.clear();
      partialAt_ = 0;
    }
  }
  return done;
}

size_t PcmConverter::MakeFrames(uint8_t* out, size_t frames) {
  const uint64_t left = outputFrames_ - made_;
  if (frames > left) frames = static_cast<size_t>(left);
  if (frames == 0 || inputEndedEarly_) return 0;
  size_t made;
  if (resampling())
    made = ResampleFrames(out, frames);
  else if (input_.formatTag == kWavPcm && outputBits_ == 16)
    made = CopyFrames(out, frames);
  else
    made = ConvertFrames(out, frames);
  // Added only after the route has run, because ResampleFrames counts its positions from the old
  // made_.
  made_ += made;
  return made;
}

// 16-bit in, 16-bit out at the same rate: the bytes as they stand.
size_t PcmConverter::CopyFrames(uint8_t* out, size_t frames) {
  // The division drops an incomplete frame at the end of the source. At equal rates outputFrames_
  // equals inputFrames_, so the limit in MakeFrames also keeps this read within the header's
  // count.
  const size_t got = ReadFully(source_, out, frames * inputFrameBytes_) / inputFrameBytes_;
  consumed_ += got;
  if (got < frames) inputEndedEarly_ = true;
  return got;
}

size_t PcmConverter::ConvertFrames(uint8_t* out, size_t frames) {
  const size_t samples = input_.channels;
  const size_t width = outputBits_ / 8;
  size_t done = 0;
  while (done < frames) {
    const size_t got = ReadRaw(std::min(chunkFrames_, frames - done));
    for (size_t i = 0; i < got * samples; ++i)
      PutSample(SampleAt(raw_.data() + i * (inputFrameBytes_ / samples), input_.formatTag), out + i * width);
    out += got * outputFrameBytes_;
    done += got;
    // Without this, a source that has ended would give 0 frames on each pass and the loop would
    // not finish.
    if (inputEndedEarly_) break;
  }
  return done;
}

// Output frame i lies at input position i * from / to, between the frames
// left and right of it; the last input frame stands in for a right one
// past the end.
size_t PcmConverter::ResampleFrames(uint8_t* out, size_t frames) {
  const uint32_t from = input_.sampleRate;
  const uint32_t to = outputRate_;
  const size_t channels = input_.channels;
  const size_t width = outputBits_ / 8;
  for (size_t k = 0; k < frames; ++k) {
    // Taken from the absolute index, not by adding up steps, so rounding errors do not build up
    // across reads. From 22050 to 44100 Hz, frame 3 lies at 1.5: left 1, right 2, weight 0.5.
    const double position = static_cast<double>(made_ + k) * from / to;
    uint64_t left = static_cast<uint64_t>(position);
    const double weight = position - static_cast<double>(left);
    // inputFrames_ is not 0 here, since no input frames give no output frames. After this clamp
    // right equals left, so the weight no longer matters.
    if (left >= inputFrames_) left = inputFrames_ - 1;
    const uint64_t right = left + 1 < inputFrames_ ? left + 1 : left;
    if (!Hold(left, right)) return k;
    const float* a = &window_[static_cast<size_t>(left - windowStart_) * channels];
    const float* b = &window_[static_cast<size_t>(right - windowStart_) * channels];
    for (size_t c = 0; c < channels; ++c)
      PutSample(static_cast<float>(a[c] * (1.0 - weight) + b[c] * weight), out + (k * channels + c) * width);
  }
  return frames;
}

// Makes the window hold input frames first..last. Positions only grow, so
// what lies before first is never needed again; at most one frame is kept.
bool PcmConverter::Hold(uint64_t first, uint64_t last) {
  // The window ends where the source stands: windowStart_ + windowFrames_ equals consumed_
  // whenever a call starts, so new frames can be appended without a gap.
  const size_t channels = input_.channels;
  const uint64_t end = windowStart_ + windowFrames_;
  if (first >= windowStart_ && last < end) return true;
  if (first < windowStart_) return false;
  if (first < end) {
    const size_t keep = static_cast<size_t>(end - first);
    std::memmove(window_.data(), window_.data() + static_cast<size_t>(first - windowStart_) * channels,
                 keep * channels * sizeof(float));
    windowStart_ = first;
    windowFrames_ = keep;
  } else {
    windowFrames_ = 0;
    // When the rate drops steeply, positions can jump past the window. The source can only be read
    // forward, so the frames between are read and dropped.
    while (consumed_ < first) {
      const size_t skip = static_cast<size_t>(std::min<uint64_t>(chunkFrames_, first - consumed_));
      if (ReadRaw(skip) < skip) return false;
    }
    windowStart_ = consumed_;
  }
  const size_t capacity = chunkFrames_ + 2;
  window_.resize(capacity * channels);
  // last is at most one past first, so no more than one frame is in the window here and a full
  // chunk fits behind it.
  while (windowStart_ + windowFrames_ <= last) {
    const size_t got = ReadRaw(std::min(chunkFrames_, capacity - windowFrames_));
    if (got == 0) return false;
    for (size_t i = 0; i < got * channels; ++i)
      window_[windowFrames_ * channels + i] = SampleAt(raw_.data() + i * (inputFrameBytes_ / channels), input_.formatTag);
    windowFrames_ += got;
    // A short read may still have brought the frame that was wanted.
    if (inputEndedEarly_) return windowStart_ + windowFrames_ > last;
  }
  return true;
}

// Reads up to frames (at most a chunk) of input into raw_, never past the
// frames the header gave.
size_t PcmConverter::ReadRaw(size_t frames) {
  frames = static_cast<size_t>(std::min<uint64_t>(frames, inputFrames_ - consumed_));
  raw_.resize(chunkFrames_ * inputFrameBytes_);
  const size_t got = ReadFully(source_, raw_.data(), frames * inputFrameBytes_) / inputFrameBytes_;
  consumed_ += got;
  // Compared with the count already cut to the header's frames, so reaching that count is no early
  // end.
  if (got < frames) inputEndedEarly_ = true;
  return got;
}

// The 32-bit output is neither rounded nor clamped, so values beyond the 16-bit range pass
// through.
void PcmConverter::PutSample(float sample, uint8_t* out) const {
  if (outputBits_ == 16) {
    WriteLE16(out, static_cast<uint16_t>(RoundToPcm16(sample)));
  } else {
    uint32_t bits = 0;
    std::memcpy(&bits, &sample, sizeof bits);
    WriteLE32(out, bits);
  }
}
