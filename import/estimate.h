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
int32_t CbrPcmLength(uint32_t audioBytes, uint32_t averageBitrate, uint32_t sampleRate, uint32_t channels,
                     int32_t knownPcm);
// PCM bytes of a stream decoded whole: what was staged, less the skip.
int32_t DecodedPcmLength(int32_t stagedCount, int32_t skipCount);
// PCM bytes of a VBRI stream: frames x samples per frame, less the skip.
int32_t VbriPcmLength(uint32_t frames, uint32_t sampleRate, uint32_t channels, int32_t skipCount);
// PCM bytes of a stream whose sample frames a Xing header counts.
int32_t XingPcmLength(uint64_t sampleFrames, uint32_t channels);
// Average kbit/s of a VBRI stream; below one sample frame of audio it falls
// back to the average bitrate of the scanned frames.
uint32_t VbriKilobits(uint32_t audioBytes, int32_t pcmLength, uint32_t sampleRate, uint32_t channels,
                      uint32_t averageBitrate);

// What the open learnt about the source.
struct SourceFormat {
  uint32_t sampleRate;
  uint32_t channels;
  uint32_t averageBitrate;
  bool vbri;
  int32_t vbrQuality;
  FrameHeaderBits bits;
};
// The last-used choices of the options dialog, as read from the settings file.
struct LastUsedChoices {
  int32_t codec;
  int32_t allowMidSide;
  int32_t allowIntensity;
  int32_t padding;
};
EncoderSettings DeriveSettings(const SourceFormat& source, const LastUsedChoices& choices);

// The stream description; text needs kOptionsTextMax bytes.
void FormatOptionsText(uint32_t layer, int32_t vbrQuality, uint32_t vbrKilobits, uint32_t averageBitrate,
                       uint32_t mode, uint32_t modeExtension, char* text);
