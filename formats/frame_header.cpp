#include "formats/frame_header.h"

#include <array>
#include <climits>
#include <cstdint>

namespace {

// Layer III bitrates in kbit/s by index 0..14; index 15 is reserved.
constexpr std::array<int16_t, 15> kMpeg1Layer3Kbps = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
// MPEG-2 and its 8-12 kHz extension share one table.
constexpr std::array<int16_t, 15> kMpeg2Layer3Kbps = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

// Sample rates by sampling-frequency index within each version.
constexpr std::array<int32_t, 3> kMpeg1Rates = {44100, 48000, 32000};
constexpr std::array<int32_t, 3> kMpeg2Rates = {22050, 24000, 16000};
constexpr std::array<int32_t, 3> kMpeg25Rates = {11025, 12000, 8000};

const std::array<int32_t, 3>& RatesOf(MpegVersion version) {
  switch (version) {
    case MpegVersion::Mpeg1: return kMpeg1Rates;
    case MpegVersion::Mpeg2: return kMpeg2Rates;
    default: return kMpeg25Rates;
  }
}

}  // namespace

int32_t Layer3Bitrate(MpegVersion version, int bitrateIndex) {
  // The tables hold 15 entries, so this check also keeps the lookup in bounds. Index 9 gives
  // 128000 for MPEG-1 and 80000 for the other versions.
  if (bitrateIndex < 0 || bitrateIndex > 14) return -1;
  const auto& table = version == MpegVersion::Mpeg1 ? kMpeg1Layer3Kbps : kMpeg2Layer3Kbps;
  return table[bitrateIndex] * 1000;
}

// No rate occurs in two of the tables, so the order of the search does not matter. *version is
// left alone when nothing matches.
bool MpegVersionForRate(int32_t sampleRate, MpegVersion* version) {
  for (MpegVersion v : {MpegVersion::Mpeg1, MpegVersion::Mpeg2, MpegVersion::Mpeg25}) {
    for (int32_t rate : RatesOf(v)) {
      if (rate == sampleRate) {
        *version = v;
        return true;
      }
    }
  }
  return false;
}

// The index names a rate only together with its version: 44100, 22050 and 11025 all give 0.
int SampleRateIndex(int32_t sampleRate) {
  MpegVersion version;
  if (!MpegVersionForRate(sampleRate, &version)) return -1;
  const auto& rates = RatesOf(version);
  for (int i = 0; i < 3; ++i) {
    if (rates[i] == sampleRate) return i;
  }
  return -1;
}

int Layer3SamplesPerFrameAtRate(int32_t sampleRate) {
  const int32_t lowestMpeg1Rate = kMpeg1Rates[2];
  // Rates outside the tables get an answer too. Mpeg2 stands in for Mpeg25 here, as both have 576
  // samples.
  return Layer3SamplesPerFrame(sampleRate >= lowestMpeg1Rate ? MpegVersion::Mpeg1 : MpegVersion::Mpeg2);
}

// For MPEG-1 at 128000 bit/s and 44100 Hz: 16000 x 1152 / 44100 is 417 after truncation, and 418
// with padding. A free-format bitrate of 0 gives length 0.
uint32_t Layer3FrameLength(MpegVersion version, int32_t bitrate, int32_t sampleRate, int padding) {
  if (bitrate <= 0 || sampleRate <= 0) return 0;
  // 64-bit: bitrate x samples overflows nothing, but keep the order of the
  // integer divisions the standard uses (bytes per frame, then padding).
  const uint64_t bytes = static_cast<uint64_t>(bitrate) / 8 * Layer3SamplesPerFrame(version) / sampleRate;
  return static_cast<uint32_t>(bytes) + (padding ? 1 : 0);
}

// Does not exactly undo Layer3FrameLength, which rounds down: 417 bytes at 44100 Hz in MPEG-1 give
// 127706, not 128000. Match the result to a table entry by nearness, not equality.
int32_t Layer3BitrateOfLength(MpegVersion version, uint32_t frameLength, int32_t sampleRate) {
  if (frameLength == 0 || sampleRate <= 0) return 0;
  const uint64_t bits = uint64_t{frameLength} * 8 * static_cast<uint64_t>(sampleRate);
  const uint64_t bitrate = bits / static_cast<uint64_t>(Layer3SamplesPerFrame(version));
  return bitrate > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bitrate);
}

namespace {

// The version field's values; 1 is reserved.
constexpr int kMpeg25Bits = 0;
constexpr int kMpeg2Bits = 2;
constexpr int kMpeg1Bits = 3;

ParseResult ParseHeader(const uint8_t* bytes, size_t length, bool freeFormatAllowed, FrameHeader* out) {
  if (bytes == nullptr || length < kFrameHeaderSize || !HeaderHasSync(bytes)) return ParseResult::Absent;
  const uint8_t* h = bytes;

  MpegVersion version;
  switch (HeaderBits(h, kVersionField)) {
    case kMpeg25Bits: version = MpegVersion::Mpeg25; break;
    case kMpeg2Bits: version = MpegVersion::Mpeg2; break;
    case kMpeg1Bits: version = MpegVersion::Mpeg1; break;
    default: return ParseResult::Malformed;
  }
  if (HeaderBits(h, kLayerField) != kLayer3Bits) return ParseResult::Malformed;
  const int bitrateIndex = HeaderBits(h, kBitrateField);
  const int rateIndex = HeaderBits(h, kRateField);
  if ((bitrateIndex == 0 && !freeFormatAllowed) || bitrateIndex == 15 || rateIndex == 3) return ParseResult::Malformed;

  FrameHeader f{};
  f.version = version;
  f.layer = 3;
  f.crcProtected = HeaderBits(h, kProtectionField) == 0;
  f.bitrateIndex = bitrateIndex;
  f.bitrate = Layer3Bitrate(version, bitrateIndex);
  f.sampleRateIndex = rateIndex;
  f.sampleRate = RatesOf(version)[rateIndex];
  f.padding = HeaderBits(h, kPaddingField);
  f.privateBit = HeaderBits(h, kPrivateField);
  f.mode = HeaderBits(h, kModeField);
  f.modeExtension = HeaderBits(h, kModeExtensionField);
  f.copyright = HeaderBits(h, kCopyrightField);
  f.original = HeaderBits(h, kOriginalField);
  f.emphasis = HeaderBits(h, kEmphasisField);
  f.channels = f.mode == kModeSingleChannel ? 1 : 2;
  f.samplesPerFrame = Layer3SamplesPerFrame(version);
  f.frameLength = Layer3FrameLength(version, f.bitrate, f.sampleRate, f.padding);
  if (version == MpegVersion::Mpeg1) {
    f.sideInfoSize = f.channels == 1 ? 17 : 32;
  } else {
    f.sideInfoSize = f.channels == 1 ? 9 : 17;
  }
  if (out != nullptr) *out = f;
  return ParseResult::Ok;
}

void PutBits(uint8_t* out, HeaderField f, int value) {
  out[f.byte] = static_cast<uint8_t>(out[f.byte] | (value & f.mask) << f.shift);
}

}  // namespace

ParseResult ParseFrameHeader(const uint8_t* bytes, size_t length, FrameHeader* out) {
  return ParseHeader(bytes, length, false, out);
}

ParseResult ParseFrameHeaderOrFree(const uint8_t* bytes, size_t length, FrameHeader* out) {
  return ParseHeader(bytes, length, true, out);
}

void WriteFrameHeader(const FrameHeader& h, uint8_t out[kFrameHeaderSize]) {
  out[0] = 0xFF;
  out[1] = out[2] = out[3] = 0;
  PutBits(out, kSyncField, kSyncField.mask);
  const int version = h.version == MpegVersion::Mpeg1   ? kMpeg1Bits
                      : h.version == MpegVersion::Mpeg2 ? kMpeg2Bits
                                                        : kMpeg25Bits;
  PutBits(out, kVersionField, version);
  PutBits(out, kLayerField, kLayer3Bits);
  PutBits(out, kProtectionField, h.crcProtected ? 0 : 1);
  PutBits(out, kBitrateField, h.bitrateIndex);
  PutBits(out, kRateField, h.sampleRateIndex);
  PutBits(out, kPaddingField, h.padding);
  PutBits(out, kPrivateField, h.privateBit);
  PutBits(out, kModeField, h.mode);
  PutBits(out, kModeExtensionField, h.modeExtension);
  PutBits(out, kCopyrightField, h.copyright);
  PutBits(out, kOriginalField, h.original);
  PutBits(out, kEmphasisField, h.emphasis);
}

namespace {

// Where the frame with header h at offset at ends: its length, or for a free-format
// frame the next free-format header of the same version, rate and channel count
// within the longest such frame. Bytes that end first leave it open (0).
size_t FrameEnd(const uint8_t* data, size_t length, size_t at, const FrameHeader& h) {
  if (h.bitrateIndex != 0) return at + h.frameLength;
  const size_t first = at + kFrameHeaderSize + static_cast<size_t>(h.sideInfoSize);
  for (size_t next = first; next < at + kFreeFormatFrameMax; ++next) {
    if (next + kFrameHeaderSize > length) return 0;
    FrameHeader n{};
    if (data[next] == 0xFF && ParseFrameHeaderOrFree(data + next, length - next, &n) == ParseResult::Ok &&
        n.bitrateIndex == 0 && n.version == h.version && n.sampleRate == h.sampleRate && n.channels == h.channels)
      return next;
  }
  return SIZE_MAX;
}

}  // namespace

bool FrameConfirmedAt(const uint8_t* data, size_t length, size_t at, int frames) {
  FrameHeader first{};
  if (data == nullptr || at > length || ParseFrameHeaderOrFree(data + at, length - at, &first) != ParseResult::Ok)
    return false;
  FrameHeader h = first;
  for (int frame = 1; frame < frames; ++frame) {
    const size_t next = FrameEnd(data, length, at, h);
    if (next == SIZE_MAX) return false;
    // The bytes end within the frames looked at: the stream may end there.
    if (next == 0 || next > length - kFrameHeaderSize) return true;
    if (ParseFrameHeaderOrFree(data + next, length - next, &h) != ParseResult::Ok || h.version != first.version ||
        h.sampleRate != first.sampleRate || h.channels != first.channels ||
        (h.bitrateIndex == 0) != (first.bitrateIndex == 0))
      return false;
    at = next;
  }
  return true;
}

bool FindFrameBetween(const uint8_t* data, size_t length, size_t from, size_t limit, size_t* offset) {
  *offset = 0;
  if (data == nullptr) return false;
  if (limit > length) limit = length;
  FrameHeader h{};
  for (size_t at = from; at < limit && at + kFrameHeaderSize <= length; ++at) {
    if (data[at] == 0xFF && ParseFrameHeader(data + at, length - at, &h) == ParseResult::Ok &&
        FrameConfirmedAt(data, length, at, kConfirmingFrames)) {
      *offset = at;
      return true;
    }
  }
  return false;
}

bool FindFirstFrame(const uint8_t* data, size_t length, size_t* offset) {
  return FindFrameBetween(data, length, 0, length, offset);
}
