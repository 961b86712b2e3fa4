// The open's pure computations: block size, frame header bits, length
// estimate, the derived encoder settings and the options text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "settings/config.h"

constexpr int32_t kMinBlockSize = 28672;
constexpr int32_t kMaxBlockSize = 131072;
constexpr int32_t kBlockAlign = 8;
constexpr size_t kOptionsTextMax = 80;  // longest text, terminator included

// The host's proposed block size in bytes, brought into bounds and onto a multiple of 8.
int32_t AdjustBlockSize(int32_t proposed);

// Bits of the first frame header, as they stand in its four bytes.
struct FrameHeaderBits {
  uint32_t mode;           // kModeStereo .. kModeSingleChannel
  uint32_t modeExtension;  // 0..3
  uint32_t protectionBit;  // 0 = the frames carry a CRC
  uint32_t privateBit;
  uint32_t copyrightBit;
  uint32_t originalBit;
};
FrameHeaderBits ReadFrameHeaderBits(const uint8_t header[4]);

// Running average of the PCM bytes per decode call, the length of inserted silence.
int32_t NextAverageChunk(int32_t average, int32_t produced);

// Decoded bytes to drop for a VBRI delay; a delay that reads negative drops nothing.
int32_t VbriSkipCount(int16_t delay, uint32_t channels);

// PCM bytes of a constant-bitrate stream of audioBytes at its average bitrate.
// Without a usable bitrate (free format, damaged frames) the PCM already
// decoded, knownPcm, is the best estimate there is.
int32_t CbrPcmLength(uint64_t audioBytes, uint32_t averageBitrate, uint32_t sampleRate, uint32_t channels,
                     int32_t knownPcm);
// PCM bytes of a stream decoded whole: what was staged, less the skip.
int32_t DecodedPcmLength(int32_t stagedCount, int32_t skipCount);
// PCM bytes of a VBRI stream: frames x samples per frame, less the skip.
int32_t VbriPcmLength(uint32_t frames, uint32_t sampleRate, uint32_t channels, int32_t skipCount);
// The same in sample frames, without the 32-bit bound of a PCM length.
uint64_t VbriSampleFrames(uint32_t frames, uint32_t sampleRate, uint32_t channels, int32_t skipCount);
// PCM bytes of a stream whose sample frames a Xing header counts.
int32_t XingPcmLength(uint64_t sampleFrames, uint32_t channels);
// PCM bytes of a stream of audioBytes whose frames number framesPerByte per byte.
int32_t SampledPcmLength(uint64_t audioBytes, double framesPerByte, uint32_t sampleRate, uint32_t channels);
// Average bitrate in bit/s of such a stream, on whole kbit/s.
uint32_t SampledBitrate(double framesPerByte, uint32_t sampleRate);
// A bitrate in bit/s rounded to whole kbit/s, as the options text shows it.
uint32_t RoundedKbps(uint32_t bitrate);
// Average kbit/s of a VBRI stream of audioBytes that decodes to sampleFrames;
// without a sample frame it falls back to the average bitrate of the scanned
// frames.
uint32_t VbriKilobits(uint64_t audioBytes, uint64_t sampleFrames, uint32_t sampleRate, uint32_t averageBitrate);

// What the open learnt about the source.
struct SourceFormat {
  uint32_t sampleRate;
  uint32_t channels;
  uint32_t averageBitrate;  // bit/s: the frames' one bitrate, or the average of a variable stream
  bool variable;            // frames of more than one bitrate, or a VBRI or Xing header that says so
  int32_t statedQuality;    // the VBR quality a VBRI or Xing header states; 0 when none does
  FrameHeaderBits bits;
};
// The last-used choices of the options dialog, as read from the settings file.
struct LastUsedChoices {
  int32_t codec;
  int32_t allowMidSide;
  int32_t allowIntensity;
  int32_t padding;
};
// The settings that describe the source, from a bounded set so that the
// store is not filled by the files opened: a constant-bitrate source at its
// bitrate (the nearest the standard has), a variable one as VBR at the
// quality its header states or else at the quality row nearest its average.
EncoderSettings DeriveSettings(const SourceFormat& source, const LastUsedChoices& choices);

// The Layer III bitrate of the sample rate's version nearest bitrate (bit/s).
int32_t NearestLayer3Bitrate(uint32_t bitrate, uint32_t sampleRate);
// The quality (10, 20 ... 100) of the VBR quality list's row whose bitrates,
// as the list shows them at the sample rate, lie nearest bitrate (bit/s).
int32_t NearestQualityRow(uint32_t bitrate, uint32_t sampleRate);

// The stream description; text needs kOptionsTextMax bytes.
void FormatOptionsText(uint32_t layer, int32_t vbrQuality, uint32_t vbrKilobits, uint32_t averageBitrate,
                       uint32_t mode, uint32_t modeExtension, char* text);
