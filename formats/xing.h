// The Xing/Info header frame and the LAME tag it may carry: a silent first
// frame whose side information is blank and followed by "Xing" (variable
// bitrate) or "Info" (constant bitrate), a flags word and the fields it names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/byteorder.h"

constexpr uint32_t kXingFramesFlag = 0x1;
constexpr uint32_t kXingBytesFlag = 0x2;
constexpr uint32_t kXingTocFlag = 0x4;
constexpr uint32_t kXingQualityFlag = 0x8;
constexpr size_t kXingTocSize = 100;
constexpr size_t kLameTagSize = 36;       // encoder text through the tag's CRC
constexpr size_t kLameEncoderSize = 9;    // "LAME3.100", "Lavf58.76"...
constexpr int32_t kLameDelayPaddingMax = 4095;  // 12 bits each

struct XingInfo {
  bool cbr;               // "Info" rather than "Xing"
  uint32_t flags;
  uint32_t frames;        // audio frames, the header frame not counted; 0 without kXingFramesFlag
  uint32_t bytes;         // stream bytes; 0 without kXingBytesFlag
  uint8_t toc[kXingTocSize];  // zero without kXingTocFlag
  uint32_t quality;       // 0 without kXingQualityFlag
  size_t tagOffset;       // of "Xing"/"Info" from the frame's first byte
  uint32_t frameLength;   // bytes of the header frame, padding included
  int32_t samplesPerFrame;
  int32_t sampleRate;
  int32_t channels;
  bool hasLame;           // a LAME tag follows the Xing fields
  char encoder[kLameEncoderSize + 1];  // NUL-terminated
  int32_t vbrMethod;      // low nibble of the revision byte
  int32_t lowpass;        // Hz (byte x 100)
  int32_t lameBitrate;    // kbit/s: the ABR target or minimum, 255 = 255 or more
  int32_t encoderDelay;   // samples per channel to drop at the start, 0..4095
  int32_t padding;        // samples per channel to drop at the end, 0..4095
};

// frame points at the first byte of a frame (its header), length = bytes
// available. Absent: not a Layer III frame header, or no "Xing"/"Info" behind
// its side information. Malformed: the tag is there but a field it names lies
// beyond the frame or the bytes given. A LAME tag that does not fit is left out
// (hasLame false) rather than failing the header.
ParseResult ReadXingHeader(const uint8_t* frame, size_t length, XingInfo* info);

// Samples per channel that the stream decodes to once the encoder delay and
// padding are dropped: frames x samples per frame - delay - padding, never
// below 0; 0 without a frame count.
uint64_t XingGaplessSamples(const XingInfo& info);

// Whether the counts can describe a stream of streamBytes bytes, counted from
// the header frame's first byte to the end of the audio: the byte count is
// not larger, and each frame takes at least a frame of the lowest bitrate at
// this rate. A file cut short, or counts made up, fail; counts that are not
// there have nothing to contradict.
bool XingCountsFit(const XingInfo& info, uint64_t streamBytes);

// Whether the byte count can be the stream's of streamBytes: it is there, not
// larger, the stream fits a 32-bit count at all (past 4 GiB the field has
// wrapped), and the counted frames fit in it at the lowest bitrate.
bool XingBytesTrusted(const XingInfo& info, uint64_t streamBytes);

// Average bitrate in bit/s of the audio frames: the stream's bytes less the
// header frame over the frames' duration, rounded; the bytes are the header's
// count when it can be the stream's (XingBytesTrusted), else streamBytes.
// 0 without a frame count.
int32_t XingAverageBitrate(const XingInfo& info, uint64_t streamBytes);
