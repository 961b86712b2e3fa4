#include "formats/xing.h"

#include <cstdint>
#include <cstring>

#include "formats/frame_header.h"

namespace {

constexpr size_t kTagIdSize = 4;
constexpr size_t kFlagsSize = 4;
constexpr size_t kCountSize = 4;  // frames, bytes and quality are 32-bit each

// LAME tag offsets from its first byte (the encoder text).
constexpr size_t kLameRevisionOffset = 9;   // revision << 4 | VBR method
constexpr size_t kLameLowpassOffset = 10;   // Hz / 100
constexpr size_t kLameBitrateOffset = 20;   // kbit/s
constexpr size_t kLameDelayOffset = 21;     // 12 bits delay, 12 bits padding

// Encoders whose tag carries delay and padding in this layout.
constexpr const char* kLameEncoders[] = {"LAME", "Lavf", "Lavc"};
constexpr size_t kLameEncoderIdSize = 4;

bool IsXingId(const uint8_t* p) { return std::memcmp(p, "Xing", kTagIdSize) == 0; }
bool IsInfoId(const uint8_t* p) { return std::memcmp(p, "Info", kTagIdSize) == 0; }

// Where the tag may stand: behind the side information, and with a CRC
// either behind the CRC (as the standard lays out the frame) or where
// encoders that ignore it put the tag.
size_t FindTag(const uint8_t* frame, size_t limit, const FrameHeader& header) {
  size_t candidates[2] = {kFrameHeaderSize + static_cast<size_t>(header.sideInfoSize), 0};
  int count = 1;
  if (header.crcProtected) {
    candidates[1] = candidates[0];
    candidates[0] += kFrameCrcSize;
    count = 2;
  }
  for (int i = 0; i < count; ++i) {
    size_t at = candidates[i];
    if (limit >= at + kTagIdSize && (IsXingId(frame + at) || IsInfoId(frame + at))) return at;
  }
  return 0;
}

bool IsLameEncoder(const uint8_t* p) {
  for (const char* id : kLameEncoders)
    if (std::memcmp(p, id, kLameEncoderIdSize) == 0) return true;
  return false;
}

void ReadLameTag(const uint8_t* tag, XingInfo* info) {
  info->hasLame = true;
  for (size_t i = 0; i < kLameEncoderSize; ++i) {
    // Encoder text is whatever the file says; keep it printable for display.
    uint8_t c = tag[i];
    info->encoder[i] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : ' ';
  }
  info->encoder[kLameEncoderSize] = '\0';
  info->vbrMethod = tag[kLameRevisionOffset] & 0x0F;
  info->lowpass = tag[kLameLowpassOffset] * 100;
  info->lameBitrate = tag[kLameBitrateOffset];
  const uint8_t* d = tag + kLameDelayOffset;
  info->encoderDelay = (d[0] << 4) | (d[1] >> 4);
  info->padding = ((d[1] & 0x0F) << 8) | d[2];
}

}  // namespace

ParseResult ReadXingHeader(const uint8_t* frame, size_t length, XingInfo* info) {
  std::memset(info, 0, sizeof *info);
  FrameHeader header;
  if (frame == nullptr || ParseFrameHeader(frame, length, &header) != ParseResult::Ok) return ParseResult::Absent;
  // Fields beyond the header frame belong to the next frame, not to the tag.
  const size_t limit = length < header.frameLength ? length : header.frameLength;
  const size_t tagAt = FindTag(frame, limit, header);
  if (tagAt == 0) return ParseResult::Absent;

  info->cbr = IsInfoId(frame + tagAt);
  info->tagOffset = tagAt;
  info->frameLength = header.frameLength;
  info->samplesPerFrame = header.samplesPerFrame;
  info->sampleRate = header.sampleRate;
  info->channels = header.channels;

  size_t at = tagAt + kTagIdSize;
  auto left = [&](size_t need) { return limit >= at && limit - at >= need; };
  if (!left(kFlagsSize)) return ParseResult::Malformed;
  info->flags = ReadBE32(frame + at);
  at += kFlagsSize;
  if (info->flags & kXingFramesFlag) {
    if (!left(kCountSize)) return ParseResult::Malformed;
    info->frames = ReadBE32(frame + at);
    at += kCountSize;
  }
  if (info->flags & kXingBytesFlag) {
    if (!left(kCountSize)) return ParseResult::Malformed;
    info->bytes = ReadBE32(frame + at);
    at += kCountSize;
  }
  if (info->flags & kXingTocFlag) {
    if (!left(kXingTocSize)) return ParseResult::Malformed;
    std::memcpy(info->toc, frame + at, kXingTocSize);
    at += kXingTocSize;
  }
  if (info->flags & kXingQualityFlag) {
    if (!left(kCountSize)) return ParseResult::Malformed;
    info->quality = ReadBE32(frame + at);
    at += kCountSize;
  }
  if (left(kLameTagSize) && IsLameEncoder(frame + at)) ReadLameTag(frame + at, info);
  return ParseResult::Ok;
}

uint64_t XingGaplessSamples(const XingInfo& info) {
  if (!(info.flags & kXingFramesFlag) || info.samplesPerFrame <= 0) return 0;
  const uint64_t total = uint64_t{info.frames} * static_cast<uint64_t>(info.samplesPerFrame);
  const uint64_t trim = static_cast<uint64_t>(info.encoderDelay) + static_cast<uint64_t>(info.padding);
  return total > trim ? total - trim : 0;
}

namespace {

// The shortest frame of the header frame's rate; 0 for a rate no version has.
uint32_t ShortestFrame(const XingInfo& info) {
  MpegVersion version;
  if (!MpegVersionForRate(info.sampleRate, &version)) return 0;
  return Layer3FrameLength(version, Layer3Bitrate(version, 1), info.sampleRate, 0);
}

}  // namespace

bool XingCountsFit(const XingInfo& info, uint64_t streamBytes) {
  if ((info.flags & kXingBytesFlag) && info.bytes > streamBytes) return false;
  if (!(info.flags & kXingFramesFlag)) return true;
  const uint32_t shortest = ShortestFrame(info);
  if (shortest == 0) return false;
  // The header frame is not among the counted frames.
  const uint64_t audioBytes = streamBytes > info.frameLength ? streamBytes - info.frameLength : 0;
  return uint64_t{info.frames} <= audioBytes / shortest;
}

bool XingBytesTrusted(const XingInfo& info, uint64_t streamBytes) {
  if (!(info.flags & kXingBytesFlag) || info.bytes > streamBytes || streamBytes > UINT32_MAX) return false;
  if (!(info.flags & kXingFramesFlag)) return true;
  return uint64_t{info.frames} * ShortestFrame(info) <= info.bytes;
}

int32_t XingAverageBitrate(const XingInfo& info, uint64_t streamBytes) {
  const uint64_t bytes = XingBytesTrusted(info, streamBytes) ? info.bytes : streamBytes;
  if (!(info.flags & kXingFramesFlag) || info.frames == 0 || bytes <= info.frameLength || info.samplesPerFrame <= 0 ||
      info.sampleRate <= 0)
    return 0;
  const double seconds = static_cast<double>(info.frames) * info.samplesPerFrame / info.sampleRate;
  const double bitrate = (static_cast<double>(bytes) - info.frameLength) * 8 / seconds + 0.5;
  return bitrate >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(bitrate);
}
