// The open's computations over the fields a hostile file controls: frame
// counts, delays, byte counts, bitrates, qualities and header bits. Rate and
// channels come as the opening scan lets them through (8000..48000 Hz, one or
// two channels). Lengths never go negative and the options text fits its
// buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "import/estimate.h"

namespace {

// Reads the next value from the input, zero past its end.
class Fields {
 public:
  Fields(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t Next32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | Next8();
    return v;
  }
  uint8_t Next8() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fields in(data, size);
  const uint32_t rate = 8000 + in.Next32() % 40001;
  const uint32_t channels = 1 + in.Next8() % 2;
  const uint32_t frames = in.Next32();
  const int16_t delay = static_cast<int16_t>(in.Next32());
  const uint32_t audioBytes = in.Next32();
  const uint32_t bitrate = in.Next32();
  const int32_t knownPcm = static_cast<int32_t>(in.Next32() & 0x7FFFFFFF);
  const uint64_t sampleFrames = (uint64_t{in.Next32()} << 32) | in.Next32();
  const int32_t quality = static_cast<int32_t>(in.Next32());
  uint8_t header[4] = {in.Next8(), in.Next8(), in.Next8(), in.Next8()};

  const int32_t skip = VbriSkipCount(delay, channels);
  if (skip < 0) std::abort();
  if (CbrPcmLength(audioBytes, bitrate, rate, channels, knownPcm) < 0) std::abort();
  const int32_t vbriPcm = VbriPcmLength(frames, rate, channels, skip);
  if (vbriPcm < 0) std::abort();
  if (XingPcmLength(sampleFrames, channels) < 0) std::abort();
  const uint64_t vbriFrames = VbriSampleFrames(frames, rate, channels, skip);
  if (vbriFrames > uint64_t{frames} * 1152) std::abort();
  const uint32_t kilobits = VbriKilobits(audioBytes, vbriFrames, rate, bitrate);
  // The frames sampled across a stream: any density, any length.
  const double perByte = static_cast<double>(knownPcm) / (1.0 + bitrate);
  if (SampledPcmLength(sampleFrames, perByte, rate, channels) < 0) std::abort();
  if (SampledBitrate(perByte, rate) > 2147484000u) std::abort();
  AdjustBlockSize(static_cast<int32_t>(frames));
  NextAverageChunk(static_cast<int32_t>(audioBytes), knownPcm);

  const FrameHeaderBits bits = ReadFrameHeaderBits(header);
  char text[kOptionsTextMax + 1];
  std::memset(text, 0x7F, sizeof text);
  FormatOptionsText(3, quality, kilobits, bitrate, bits.mode, bits.modeExtension, text);
  if (text[kOptionsTextMax] != 0x7F || std::strlen(text) >= kOptionsTextMax) std::abort();

  SourceFormat source{rate, channels, bitrate, (header[0] & 1) != 0, quality, bits};
  LastUsedChoices choices{static_cast<int32_t>(frames), delay, static_cast<int32_t>(audioBytes), knownPcm};
  const EncoderSettings derived = DeriveSettings(source, choices);
  // A bounded set: a quality of the header's or of a row, a bitrate of the standard's.
  if (derived.vbr != 0 && (derived.vbrQuality < 1 || derived.vbrQuality > 100)) std::abort();
  if (derived.vbr == 0 && (derived.bitrate < 8000 || derived.bitrate > 320000 || derived.bitrate % 8000 != 0))
    std::abort();
  return 0;
}
