// Files for the robustness tests, made in the test run: streams from our own
// encoder engine, a VBRI or Xing header frame in front, ID3v2 tags built by
// hand, a tag block behind; and the whole reading order of the built module
// run over one file with guard zones, bounds and a check of every result.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engines/encoder.h"
#include "filter/exports.h"
#include "formats/byteorder.h"
#include "formats/frame_header.h"
#include "formats/sample_rates.h"
#include "formats/tagblock.h"
#include "tests/common/frames.h"
#include "tests/engines/engine_helpers.h"
#include "tests/import/module_input.h"

namespace robust {

using Bytes = std::vector<uint8_t>;

struct StreamShape {
  int32_t rate;
  int32_t channels;
  int32_t bitrate;     // bit/s, constant bitrate
  int32_t vbrQuality;  // 1..100 for VBR with its VBRI header frame, 0 for CBR
  int32_t milliseconds;
};

// The file our own save would write for the shape: the VBRI header frame (VBR
// only) and the audio frames. Empty when the engine refuses the format.
inline Bytes EncodeStream(const StreamShape& s) {
  Encoder* e = nullptr;
  if (EncoderCreate(&e, s.rate, s.channels, 0) != kEncoderOk) return {};
  const EncoderTargetFormat target{s.rate, s.channels, s.bitrate};
  EncoderConfig* config = EncoderConfiguration(e);
  Bytes file;
  if (EncoderSetFormat(e, &target) == kEncoderOk && config != nullptr) {
    config->vbrQuality = s.vbrQuality;
    if (EncoderSetConfiguration(e, config) == kEncoderOk) {
      const int samples = static_cast<int>(static_cast<int64_t>(s.rate) * s.milliseconds / 1000);
      std::vector<int16_t> pcm = enginetest::TestSignal(s.rate, s.channels, samples);
      enginetest::Encoded encoded = enginetest::EncodeBlocks(e, pcm.data(), pcm.size() * 2);
      if (encoded.ok) {
        file = encoded.header;
        file.insert(file.end(), encoded.audio.begin(), encoded.audio.end());
      }
    }
  }
  EncoderDestroy(e);
  return file;
}

inline void PutSyncsafe(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((v >> (7 * (3 - i))) & 0x7F);
}

// Offsets within a Xing header frame, counted from the "Xing" tag; all four
// fields are present, so the LAME tag has a fixed place.
constexpr size_t kXingFlagsAt = 4;
constexpr size_t kXingFramesAt = 8;
constexpr size_t kXingBytesAt = 12;
constexpr size_t kXingTocAt = 16;
constexpr size_t kXingQualityAt = 116;
constexpr size_t kXingLameAt = 120;
constexpr size_t kLameDelayAt = kXingLameAt + 21;  // 12 bits delay, 12 bits padding

// A Xing (or "Info") header frame in front of a bare stream of frames, shaped
// like the first audio frame, with frame and byte counts that fit the stream
// and a LAME tag giving the delay and padding. The stream must be MPEG-1 so
// the LAME tag fits the frame.
inline Bytes WithXingFrame(const Bytes& stream, bool info, int32_t delay, int32_t padding) {
  FrameHeader h{};
  if (ParseFrameHeader(stream.data(), stream.size(), &h) != ParseResult::Ok) return {};
  Bytes frame(h.frameLength, 0);
  std::memcpy(frame.data(), stream.data(), kFrameHeaderSize);
  frame[1] |= 1;  // no CRC: the side information follows the header at once
  const size_t x = kFrameHeaderSize + static_cast<size_t>(h.sideInfoSize);
  if (x + kXingLameAt + 36 > frame.size()) return {};
  std::memcpy(&frame[x], info ? "Info" : "Xing", 4);
  WriteBE32(&frame[x + kXingFlagsAt], 0xF);
  WriteBE32(&frame[x + kXingFramesAt], static_cast<uint32_t>(zebtest::WalkFrames(stream).offsets.size()));
  WriteBE32(&frame[x + kXingBytesAt], static_cast<uint32_t>(stream.size() + frame.size()));
  for (int i = 0; i < 100; ++i) frame[x + kXingTocAt + i] = static_cast<uint8_t>(i * 255 / 100);
  WriteBE32(&frame[x + kXingQualityAt], 57);
  std::memcpy(&frame[x + kXingLameAt], "LAME3.100", 9);
  frame[x + kLameDelayAt] = static_cast<uint8_t>(delay >> 4);
  frame[x + kLameDelayAt + 1] = static_cast<uint8_t>(((delay & 0xF) << 4) | ((padding >> 8) & 0xF));
  frame[x + kLameDelayAt + 2] = static_cast<uint8_t>(padding);
  // The tag's own CRC-16 (reflected 0x8005) over the frame up to it: decoders
  // trust the delay and padding only when it matches.
  const size_t crcAt = x + kXingLameAt + 34;
  uint16_t crc = 0;
  for (size_t i = 0; i < crcAt; ++i) {
    crc ^= frame[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  WriteBE16(&frame[crcAt], crc);
  frame.insert(frame.end(), stream.begin(), stream.end());
  return frame;
}

// An ID3v2.3 tag with one title frame and padding up to bodySize bytes.
inline Bytes Id3v2Tag(uint32_t bodySize, uint8_t version = 3) {
  Bytes tag(10 + bodySize, 0);
  std::memcpy(tag.data(), "ID3", 3);
  tag[3] = version;
  PutSyncsafe(&tag[6], bodySize);
  const char title[] = "Seed title";
  if (bodySize >= 10 + sizeof title) {
    std::memcpy(&tag[10], "TIT2", 4);
    WriteBE32(&tag[14], sizeof title);  // encoding byte + text without its NUL
    tag[20] = 0;
    std::memcpy(&tag[21], title, sizeof title - 1);
  }
  return tag;
}

inline Bytes TagBlock(const char* title, const char* artist, int32_t track, int32_t genre) {
  TagFields f{};
  std::snprintf(f.title, sizeof f.title, "%s", title);
  std::snprintf(f.artist, sizeof f.artist, "%s", artist);
  std::snprintf(f.year, sizeof f.year, "2001");
  std::snprintf(f.comment, sizeof f.comment, "robustness");
  f.track = track;
  f.genre = genre;
  Bytes block(kTagBlockSize);
  WriteTagBlock(f, block.data());
  return block;
}

inline Bytes Concat(std::initializer_list<const Bytes*> parts) {
  Bytes out;
  for (const Bytes* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}

inline bool WriteBytes(const std::string& path, const Bytes& bytes) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = bytes.empty() || WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(f);
  return ok && written == bytes.size();
}

constexpr size_t kOptionsTextBuffer = 256;
constexpr size_t kGuardBytes = 64;
constexpr uint8_t kGuardFill = 0xE5;
constexpr int kSpecialCallsMax = 16;  // seven chunks at most, then 0
// The most PCM a byte of Layer III can stand for: an 8 kbit/s frame at 8 kHz
// is 72 bytes for 576 sample frames, 2304 bytes of stereo PCM; free format
// and resynchronisation give no more than ten times that.
constexpr uint64_t kPcmPerByteMax = 32 * 10;
constexpr uint64_t kPcmSlack = 4u << 20;

// What one pass of the reading order saw; problems is empty when it held up.
struct ReadingReport {
  int32_t understood = -1;
  bool opened = false;
  int32_t rate = 0;
  int16_t bits = 0;
  int16_t channels = 0;
  int32_t blockSize = 0;
  int32_t pcmLength = 0;
  int32_t settingsKey = 0;
  std::string optionsText;
  int specialChunks = 0;
  uint64_t delivered = 0;
  int readCalls = 0;
  Bytes head;  // the first PCM bytes delivered, up to headBytes
  std::vector<std::string> problems;
};

struct ReadingLimits {
  uint64_t fileBytes;         // size of the file, for the output bound
  uint64_t readStopAfter = 0; // stop reading after this many bytes (0 = read to the end)
  size_t headBytes = 0;       // PCM to keep in the report
  int32_t proposedBlock = 16384;
  int32_t readCount = 0;      // bytes asked per ReadFilterInput call; 0 = the adjusted block size
};

inline bool GuardIntact(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != kGuardFill) return false;
  return true;
}

// The reading order of the host over one file, every answer checked.
inline ReadingReport RunReadingOrder(const zebtest::FilterExports& api, const std::string& path, const ReadingLimits& limits) {
  ReadingReport r;
  auto problem = [&r](const std::string& what) { r.problems.push_back(what); };
  r.understood = api.understands(path.c_str());
  if (r.understood != 0 && r.understood != 1) problem("probe answered " + std::to_string(r.understood));

  r.blockSize = limits.proposedBlock;
  r.rate = r.bits = r.channels = -1;
  HGLOBAL h = api.openInput(path.c_str(), &r.rate, &r.bits, &r.channels, 0, &r.blockSize);
  if (r.blockSize < 28672 || r.blockSize > 131072 || r.blockSize % 8 != 0)
    problem("block size " + std::to_string(r.blockSize));
  if (h == nullptr) return r;
  r.opened = true;
  if (!IsSupportedRate(r.rate)) problem("rate " + std::to_string(r.rate));
  if (r.bits != 16) problem("bits " + std::to_string(r.bits));
  if (r.channels != 1 && r.channels != 2) problem("channels " + std::to_string(r.channels));

  r.pcmLength = api.fileSize(h);
  if (r.pcmLength < 0) problem("PCM length " + std::to_string(r.pcmLength));
  r.settingsKey = api.options(h);
  if (r.settingsKey < 0 || r.settingsKey > 998) problem("settings key " + std::to_string(r.settingsKey));

  uint8_t text[kOptionsTextBuffer + kGuardBytes];
  std::memset(text, kGuardFill, sizeof text);
  const int32_t textKey = api.optionsString(h, reinterpret_cast<char*>(text));
  if (!GuardIntact(text + kOptionsTextBuffer, kGuardBytes)) problem("options text ran past 256 bytes");
  const void* nul = std::memchr(text, 0, kOptionsTextBuffer);
  if (nul == nullptr)
    problem("options text not terminated");
  else
    r.optionsText.assign(reinterpret_cast<char*>(text), static_cast<const uint8_t*>(nul) - text);
  if (textKey != r.settingsKey) problem("options text key " + std::to_string(textKey));

  uint8_t data[kSpecialDataMax + kGuardBytes];
  std::memset(data, kGuardFill, sizeof data);
  SpecialDataRecord record{};
  record.data = reinterpret_cast<char*>(data);
  int32_t more = api.firstSpecial(h, &record);
  while (more == 1 && r.specialChunks < kSpecialCallsMax) {
    ++r.specialChunks;
    if (record.dataSize > kSpecialDataMax) problem("special data size " + std::to_string(record.dataSize));
    if (std::memchr(record.listType, 0, sizeof record.listType) == nullptr ||
        std::memchr(record.chunkId, 0, sizeof record.chunkId) == nullptr)
      problem("special data names not terminated");
    more = api.nextSpecial(h, &record);
  }
  if (more != 0) problem("special data loop did not end, last answer " + std::to_string(more));
  if (!GuardIntact(data + kSpecialDataMax, kGuardBytes)) problem("special data ran past 35 bytes");

  const uint64_t bound = limits.fileBytes * kPcmPerByteMax + kPcmSlack;
  const int32_t count = limits.readCount > 0 ? limits.readCount : r.blockSize;
  const int callBound = static_cast<int>(bound / static_cast<uint64_t>(count)) + 64;
  Bytes buffer(static_cast<size_t>(count) + kGuardBytes);
  for (;;) {
    std::memset(buffer.data() + count, kGuardFill, kGuardBytes);
    const int32_t n = api.readInput(h, buffer.data(), count);
    ++r.readCalls;
    if (!GuardIntact(buffer.data() + count, kGuardBytes)) problem("read ran past the block");
    if (n < 0 || n > count) {
      problem("read returned " + std::to_string(n));
      break;
    }
    if (r.head.size() < limits.headBytes)
      r.head.insert(r.head.end(), buffer.begin(), buffer.begin() + std::min<size_t>(n, limits.headBytes - r.head.size()));
    r.delivered += static_cast<uint64_t>(n);
    if (n == 0) break;
    if (limits.readStopAfter != 0 && r.delivered >= limits.readStopAfter) break;
    if (r.delivered > bound || r.readCalls > callBound) {
      problem("unbounded output: " + std::to_string(r.delivered) + " bytes in " + std::to_string(r.readCalls) +
              " calls from a file of " + std::to_string(limits.fileBytes));
      break;
    }
  }
  if (r.delivered % 2 != 0) problem("odd PCM byte count " + std::to_string(r.delivered));
  if (limits.readStopAfter == 0) {
    // Once it has said 0 it keeps saying 0.
    const int32_t again = api.readInput(h, buffer.data(), count);
    if (again != 0) problem("read after the end returned " + std::to_string(again));
  }
  api.closeInput(h);
  return r;
}

inline std::string Describe(const ReadingReport& r) {
  std::string s = "probe " + std::to_string(r.understood) + (r.opened ? ", opened " : ", not opened");
  if (r.opened)
    s += std::to_string(r.rate) + " Hz x" + std::to_string(r.channels) + ", length " + std::to_string(r.pcmLength) +
         ", key " + std::to_string(r.settingsKey) + ", text \"" + r.optionsText + "\", " +
         std::to_string(r.specialChunks) + " chunks, delivered " + std::to_string(r.delivered) + " in " +
         std::to_string(r.readCalls) + " calls";
  for (const std::string& p : r.problems) s += "\n  problem: " + p;
  return s;
}

}  // namespace robust
