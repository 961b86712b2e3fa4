// Helpers shared by the engine tests: both engines driven the way the export
// and the import drive them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engines/decoder.h"
#include "engines/encoder.h"
#include "engines/status_names.h"
#include "formats/frame_header.h"
#include "tests/common/frames.h"
#include "tests/common/test_signal.h"

namespace enginetest {

using zebtest::FrameWalk;
using zebtest::TestSignal;
using zebtest::WalkFrames;

struct Encoded {
  std::vector<uint8_t> audio;   // the audio frames, in order
  std::vector<uint8_t> header;  // the VBRI header frame, empty for CBR
  int32_t delay = 0;
  bool ok = true;
  std::string error;
};

// Encodes like the export: blocks of blockBytes into a 32768-byte buffer, the
// flush loop, then the header frame.
inline Encoded EncodeBlocks(Encoder* e, const void* pcm, size_t bytes, int32_t blockBytes = 16384) {
  Encoded r;
  r.delay = EncoderConfiguration(e)->delay;
  std::vector<uint8_t> out(32768);
  const uint8_t* p = static_cast<const uint8_t*>(pcm);
  size_t offset = 0;
  while (offset < bytes) {
    const int32_t block = static_cast<int32_t>(std::min<size_t>(blockBytes, bytes - offset));
    int32_t done = 0, produced = 0, idle = 0;
    while (done < block) {
      int32_t consumed = -7, written = -7;
      const EncoderStatus s = EncoderEncode(e, p + offset + done, block - done, &consumed, out.data() + produced,
                                            static_cast<int32_t>(out.size()) - produced, &written);
      if (s != kEncoderOk || consumed < 0 || consumed > block - done) {
        r.ok = false;
        r.error = "encode returned " + EngineStatusText(s) + " consumed " + std::to_string(consumed);
        return r;
      }
      if (written == 0 && consumed == 0 && ++idle > 3) {
        r.ok = false;
        r.error = "encode made no progress";
        return r;
      }
      done += consumed;
      produced += written;
    }
    r.audio.insert(r.audio.end(), out.begin(), out.begin() + produced);
    offset += static_cast<size_t>(block);
  }
  for (int calls = 0;; ++calls) {
    int32_t consumed = -7, written = -7;
    const EncoderStatus s = EncoderEncode(e, nullptr, 0, &consumed, out.data(), static_cast<int32_t>(out.size()), &written);
    if (s != kEncoderOk || consumed != 0 || calls > 100) {
      r.ok = false;
      r.error = "flush returned " + EngineStatusText(s);
      return r;
    }
    if (written == 0) break;
    r.audio.insert(r.audio.end(), out.begin(), out.begin() + written);
  }
  std::vector<uint8_t> header(8192);
  int32_t l = 0;
  if (EncoderVbrHeader(e, header.data(), static_cast<int32_t>(header.size()), &l) != kEncoderOk) {
    r.ok = false;
    r.error = "no header frame";
  }
  header.resize(static_cast<size_t>(l));
  r.header = header;
  return r;
}

struct Decoded {
  std::vector<int16_t> pcm;
  std::vector<DecoderStatus> statuses;  // of every frame call that produced PCM
  int32_t channels = 0;
  int32_t rate = 0;
  DecoderStatus last = 0;
  bool overrun = false;
};

// Decodes like the import: feed what fits in pieces of feedBytes, one frame per
// call into a buffer of the given capacity, end of input once all is fed. No
// feed reaches across splitAt, so one feed ends exactly there.
inline Decoded DecodeAll(const std::vector<uint8_t>& stream, uint32_t feedBytes = 10240,
                         uint32_t capacity = kDecoderDecodeCapacity, size_t splitAt = SIZE_MAX) {
  Decoded r;
  Decoder* d = nullptr;
  if (DecoderCreate(&d) != kDecoderOk) {
    r.last = kDecoderFailure;
    return r;
  }
  // A guard past the capacity shows any write beyond it.
  std::vector<uint8_t> buffer(capacity + 64, 0xA5);
  std::vector<uint8_t> bytes;  // PCM as delivered, pieces of odd length included
  size_t pos = 0;
  bool ended = false;
  for (int guard = 0; guard < 1000000; ++guard) {
    uint32_t produced = 0xFFFFFFFF;
    const DecoderStatus s = DecoderDecodeFrame(d, buffer.data(), capacity, &produced);
    for (size_t i = capacity; i < buffer.size(); ++i) r.overrun |= buffer[i] != 0xA5;
    r.overrun |= produced > capacity;
    r.last = s;
    if (DecoderSucceeded(s)) {
      if (produced > 0) {
        r.statuses.push_back(s);
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + produced);
        if (const DecoderFrameRecord* info = DecoderFrameInfo(d)) {
          r.channels = info->channels;
          r.rate = info->sampleRate;
        }
      }
      continue;
    }
    if (s == kDecoderNeedMoreInput && !ended) {
      if (pos == stream.size()) {
        DecoderEndOfInput(d);
        ended = true;
        continue;
      }
      uint32_t room = 0;
      DecoderInputRoom(d, &room);
      const size_t end = pos < splitAt ? std::min(splitAt, stream.size()) : stream.size();
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>({room, feedBytes, end - pos}));
      uint32_t accepted = 0;
      DecoderFeed(d, stream.data() + pos, n, &accepted);
      if (accepted > n) r.overrun = true;
      pos += accepted;
      if (accepted == 0 && n == 0) {
        DecoderEndOfInput(d);
        ended = true;
      }
      continue;
    }
    break;
  }
  DecoderDestroy(d);
  r.pcm.resize(bytes.size() / 2);
  if (!bytes.empty()) std::memcpy(r.pcm.data(), bytes.data(), r.pcm.size() * 2);
  return r;
}

// Lag (in samples, within +-maxLag) at which b best matches a, channel 0.
inline int BestLag(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int channels, int maxLag) {
  const long n = static_cast<long>(std::min(a.size(), b.size()) / channels);
  double best = -1e300;
  int bestLag = 0;
  for (int lag = -maxLag; lag <= maxLag; ++lag) {
    double sum = 0;
    for (long i = maxLag; i + maxLag < n; i += 1) {
      sum += static_cast<double>(a[i * channels]) * b[(i + lag) * channels];
    }
    if (sum > best) {
      best = sum;
      bestLag = lag;
    }
  }
  return bestLag;
}

inline std::string TempDir() {
  const char* dir = std::getenv("ZEB_TEST_TMP");
  std::string d = dir != nullptr ? dir : ".";
#ifndef _WIN32
  std::system(("mkdir -p '" + d + "'").c_str());
#endif
  return d;
}

inline bool WriteFile(const std::string& path, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b = {}) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = a.empty() || std::fwrite(a.data(), 1, a.size(), f) == a.size();
  ok = ok && (b.empty() || std::fwrite(b.data(), 1, b.size(), f) == b.size());
  return std::fclose(f) == 0 && ok;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return bytes;
}

#ifndef _WIN32
// Runs a shell command; returns its exit status and its standard output.
inline int RunTool(const std::string& command, std::string* output) {
  output->clear();
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output->append(buf, n);
  return pclose(p);
}
#endif

}  // namespace enginetest
