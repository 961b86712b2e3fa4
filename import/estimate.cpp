/*
 * Estimates, from a few stream figures, how many bytes of 16-bit PCM a Layer III stream decodes to
 * and what bitrate it has, then derives encoder settings and a display text from such figures. The
 * length estimates work in 64-bit or floating point and come down to int32_t through one clamp.
 * VbriSkipCount gives bytes, the unit in which the two VBRI length functions subtract it. The
 * functions keep no state between calls, so their results depend on the arguments alone.
 */
#include "import/estimate.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "dialog/dialog_text.h"
#include "formats/frame_header.h"

namespace {

// The largest PCM length that still fits a signed 32-bit count and ends on a sample frame.
int32_t MaxPcmLength(uint32_t channels) {
  // Two bytes per channel make one sample frame. With 2 channels align is 4 and the result
  // 2147483644. channels must not be 0, since align is a divisor.
  int32_t align = 2 * static_cast<int32_t>(channels);
  return INT32_MAX - INT32_MAX % align;
}

// Values computed in floating point are rounded by adding 0.5 and truncating.
int64_t RoundNonNegative(double value) { return static_cast<int64_t>(value + 0.5); }

// A negative length, such as a skip longer than the stream, becomes 0. Only the upper limit is
// aligned to a sample frame; a value in range passes unchanged.
int32_t ClampPcm(int64_t bytes, uint32_t channels) {
  if (bytes < 0) return 0;
  if (bytes > MaxPcmLength(channels)) return MaxPcmLength(channels);
  return static_cast<int32_t>(bytes);
}

}  // namespace

int32_t AdjustBlockSize(int32_t proposed) {
  int32_t size = proposed;
  if (size < kMinBlockSize) size = kMinBlockSize;
  if (size >= kMaxBlockSize) size = kMaxBlockSize;
  // Rounding down comes after the clamp, so the result is a multiple of kBlockAlign and still not
  // above kMaxBlockSize.
  return size - size % kBlockAlign;
}

// The fields are kept as they stand in the header; DeriveSettings later inverts the protection
// bit.
FrameHeaderBits ReadFrameHeaderBits(const uint8_t header[4]) {
  FrameHeaderBits bits;
  bits.protectionBit = static_cast<uint32_t>(HeaderBits(header, kProtectionField));
  bits.privateBit = static_cast<uint32_t>(HeaderBits(header, kPrivateField));
  bits.mode = static_cast<uint32_t>(HeaderBits(header, kModeField));
  bits.modeExtension = static_cast<uint32_t>(HeaderBits(header, kModeExtensionField));
  bits.copyrightBit = static_cast<uint32_t>(HeaderBits(header, kCopyrightField));
  bits.originalBit = static_cast<uint32_t>(HeaderBits(header, kOriginalField));
  return bits;
}

// An average of 0 means none yet, so the first chunk is taken whole. Halving each term first
// avoids overflow in the sum but truncates twice: 5 and 7 give 2 + 3 = 5.
int32_t NextAverageChunk(int32_t average, int32_t produced) {
  return average == 0 ? produced : average / 2 + produced / 2;
}

// Turns a delay in sample frames into PCM bytes: 1105 with 2 channels gives 4420.
int32_t VbriSkipCount(int16_t delay, uint32_t channels) {
  if (delay <= 0) return 0;
  return delay * static_cast<int32_t>(channels) * 2;
}

int32_t CbrPcmLength(uint64_t audioBytes, uint32_t averageBitrate, uint32_t sampleRate, uint32_t channels,
                     int32_t knownPcm) {
  uint32_t bytesPerSecond = averageBitrate / 8;
  // A bitrate below 8 leaves no divisor, so the length already known is used instead.
  if (bytesPerSecond == 0) return ClampPcm(knownPcm, channels);
  double frames = static_cast<double>(audioBytes) / bytesPerSecond * sampleRate;
  // Beyond 2^31 sample frames the length is clamped anyway; this keeps the conversion defined.
  if (frames > static_cast<double>(INT32_MAX)) return MaxPcmLength(channels);
  // Rounding to whole sample frames before scaling keeps the length aligned. 160000 bytes at
  // 128000 bit/s last 10 seconds; at 44100 Hz that is 441000 frames, or 1764000 bytes in stereo.
  return ClampPcm(2 * static_cast<int64_t>(channels) * RoundNonNegative(frames), channels);
}

int32_t DecodedPcmLength(int32_t stagedCount, int32_t skipCount) {
  return stagedCount > skipCount ? stagedCount - skipCount : 0;
}

int32_t VbriPcmLength(uint32_t frames, uint32_t sampleRate, uint32_t channels, int32_t skipCount) {
  // The cast on the first factor makes the whole product 64-bit. 100 frames of 1152 samples in
  // stereo give 460800 bytes, before the skip comes off.
  int64_t bytes = 2 * static_cast<int64_t>(Layer3SamplesPerFrameAtRate(static_cast<int32_t>(sampleRate))) * frames * channels;
  return ClampPcm(bytes - skipCount, channels);
}

uint64_t VbriSampleFrames(uint32_t frames, uint32_t sampleRate, uint32_t channels, int32_t skipCount) {
  const uint64_t all = uint64_t{frames} * static_cast<uint64_t>(Layer3SamplesPerFrameAtRate(static_cast<int32_t>(sampleRate)));
  // skipCount is in bytes, so it is divided back into sample frames: 4420 in stereo is 1105.
  // Testing channels first avoids a division by zero.
  const uint64_t skipped = channels == 0 || skipCount <= 0 ? 0 : static_cast<uint64_t>(skipCount) / (2 * channels);
  return all > skipped ? all - skipped : 0;
}

int32_t XingPcmLength(uint64_t sampleFrames, uint32_t channels) {
  // Testing before the multiplication keeps a huge frame count from overflowing it.
  if (sampleFrames > static_cast<uint64_t>(INT32_MAX)) return MaxPcmLength(channels);
  return ClampPcm(2 * static_cast<int64_t>(channels) * static_cast<int64_t>(sampleFrames), channels);
}

int32_t SampledPcmLength(uint64_t audioBytes, double framesPerByte, uint32_t sampleRate, uint32_t channels) {
  const double frames = static_cast<double>(audioBytes) * framesPerByte;
  const double sampleFrames = frames * Layer3SamplesPerFrameAtRate(static_cast<int32_t>(sampleRate));
  // Written as a negation so that NaN also ends here, before any conversion to an integer.
  if (!(sampleFrames >= 0)) return 0;
  if (sampleFrames > static_cast<double>(INT32_MAX)) return MaxPcmLength(channels);
  // Rounds to whole MPEG frames, not sample frames: 99.6 frames count as 100.
  const int64_t whole = RoundNonNegative(frames) * Layer3SamplesPerFrameAtRate(static_cast<int32_t>(sampleRate));
  return ClampPcm(2 * static_cast<int64_t>(channels) * whole, channels);
}

// The result stays in bits per second, to the nearest thousand: 127600 gives 128000. The 64-bit
// sum cannot wrap.
uint32_t RoundedKbps(uint32_t bitrate) { return static_cast<uint32_t>((uint64_t{bitrate} + 500) / 1000 * 1000); }

uint32_t SampledBitrate(double framesPerByte, uint32_t sampleRate) {
  const int samples = Layer3SamplesPerFrameAtRate(static_cast<int32_t>(sampleRate));
  if (!(framesPerByte > 0)) return 0;
  // samples * framesPerByte is the sample frames per byte. With 1152 samples and 418 bytes a frame
  // at 44100 Hz this is 128012.5, returned as 128000.
  const double bitrate = 8.0 * sampleRate / (samples * framesPerByte);
  if (bitrate >= static_cast<double>(INT32_MAX)) return RoundedKbps(INT32_MAX);
  return RoundedKbps(static_cast<uint32_t>(RoundNonNegative(bitrate)));
}

// Returns thousands of bits per second, unlike SampledBitrate. Without a usable duration it falls
// back to the average bitrate, truncated.
uint32_t VbriKilobits(uint64_t audioBytes, uint64_t sampleFrames, uint32_t sampleRate, uint32_t averageBitrate) {
  if (sampleFrames < 1 || sampleRate == 0) return averageBitrate / 1000;
  double seconds = static_cast<double>(sampleFrames) / sampleRate;
  double kilobits = static_cast<double>(audioBytes) * 8 / seconds * 0.001;
  if (kilobits >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<uint32_t>(RoundNonNegative(kilobits));
}

int32_t NearestLayer3Bitrate(uint32_t bitrate, uint32_t sampleRate) {
  MpegVersion version = MpegVersion::Mpeg1;
  MpegVersionForRate(static_cast<int32_t>(sampleRate), &version);
  int32_t nearest = Layer3Bitrate(version, 1);
  // Indexes 0 and 15 are left out because the MPEG header reserves them for free format and an
  // invalid value.
  for (int index = 2; index <= 14; ++index) {
    const int32_t b = Layer3Bitrate(version, index);
    // The 64-bit difference can go negative without wrapping. The strict comparison keeps the
    // lower index on a tie.
    if (std::llabs(int64_t{b} - bitrate) < std::llabs(int64_t{nearest} - bitrate)) nearest = b;
  }
  return nearest;
}

int32_t NearestQualityRow(uint32_t bitrate, uint32_t sampleRate) {
  int32_t best = 0;
  double bestDistance = 0;
  for (int32_t row = 0; row < kVbrQualityRows; ++row) {
    int32_t lower = 0, upper = 0;
    VbrQualityRowKbps(row, static_cast<int32_t>(sampleRate), &lower, &upper);
    // Half the sum of the limits, times 1000, is the row's midpoint in bits per second: 112 and
    // 144 give 128000.
    const double distance = std::fabs((lower + upper) * 500.0 - bitrate);
    if (row == 0 || distance < bestDistance) {
      best = row;
      bestDistance = distance;
    }
  }
  // Row 0 stands for quality 10, row 1 for 20, and so on.
  return 10 * best + 10;
}

// Stream properties come from source, while codec, stereo permissions and padding come from the
// last choices. Rate and channels are the same for input and output, so nothing is resampled or
// downmixed by default.
EncoderSettings DeriveSettings(const SourceFormat& source, const LastUsedChoices& choices) {
  int32_t rate = static_cast<int32_t>(source.sampleRate);
  int32_t channels = static_cast<int32_t>(source.channels);
  EncoderSettings s = {};
  s.inputRate = rate;
  s.inputChannels = channels;
  // Half the sample rate is the highest frequency the samples can carry.
  s.bandwidth = rate / 2;
  s.vbr = source.variable ? 1 : 0;
  if (source.variable) {
    // Saved again, a variable source stays variable, at a quality the dialog has a row for.
    const bool stated = source.statedQuality >= 1 && source.statedQuality <= 100;
    s.vbrQuality = stated ? source.statedQuality : NearestQualityRow(source.averageBitrate, source.sampleRate);
    s.bitrate = RecordedVbrBitrate(rate, channels);
  } else {
    s.vbrQuality = 70;
    s.bitrate = NearestLayer3Bitrate(source.averageBitrate, source.sampleRate);
  }
  s.codec = choices.codec;
  s.allowMidSide = choices.allowMidSide;
  s.allowIntensity = choices.allowIntensity;
  s.monoConversion = 0;
  // In an MPEG header a protection bit of 0 means a CRC is present, hence the inversion.
  s.crc = source.bits.protectionBit == 0 ? 1 : 0;
  s.originalBit = static_cast<int32_t>(source.bits.originalBit);
  s.copyrightBit = static_cast<int32_t>(source.bits.copyrightBit);
  s.privateBit = static_cast<int32_t>(source.bits.privateBit);
  s.padding = ValidPadding(choices.padding);
  s.reserved = 0;
  s.outputRate = rate;
  s.outputChannels = channels;
  s.settingsKey = 0;
  return s;
}

// text must have room for kOptionsTextMax characters; longer output is cut and still terminated. A
// vbrQuality of 0 selects the constant-bitrate wording. vbrKilobits is already in thousands,
// whereas averageBitrate is divided here.
void FormatOptionsText(uint32_t layer, int32_t vbrQuality, uint32_t vbrKilobits, uint32_t averageBitrate,
                       uint32_t mode, uint32_t modeExtension, char* text) {
  static const char* const kJointStereoTexts[4] = {"\n(Stereo)", "\n(Int J-Stereo)", "\n(MS J-Stereo)",
                                                  "\n(Int+MS J-Stereo)"};
  const char* modeText = "\n(Stereo)";
  // The mode extension matters only for joint stereo, and the mask keeps the index within the four
  // texts. An unmatched mode stays "(Stereo)".
  if (mode == kModeJointStereo) modeText = kJointStereoTexts[modeExtension & 3u];
  if (mode == kModeDualChannel) modeText = "\n(Dual Channel)";
  if (mode == kModeSingleChannel) modeText = "\n(Mono)";
  if (vbrQuality != 0)
    std::snprintf(text, kOptionsTextMax, "MPEG Layer-%d, VBR(%d), ~%d Kbps%s", static_cast<int>(layer), vbrQuality,
                  static_cast<int>(vbrKilobits), modeText);
  else
    std::snprintf(text, kOptionsTextMax, "MPEG Layer-%d, %d Kbps%s", static_cast<int>(layer),
                  static_cast<int>(averageBitrate / 1000), modeText);
}
