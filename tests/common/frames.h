// The frames of the streams tests make and save: a walk over their headers,
// the first frames of a stream, and a stream re-labelled free format.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/frame_header.h"

namespace zebtest {

// Every frame whose header parses, back to back from a start offset.
struct FrameWalk {
  std::vector<size_t> offsets;
  std::vector<FrameHeader> headers;
  size_t end = 0;         // just past the last frame; past the range when that frame is cut short
  bool complete = false;  // the frames fill the range exactly
};

inline FrameWalk WalkFrames(const std::vector<uint8_t>& bytes, size_t start = 0, size_t end = SIZE_MAX) {
  if (end > bytes.size()) end = bytes.size();
  FrameWalk walk;
  size_t at = start;
  FrameHeader h{};
  while (at < end && ParseFrameHeader(bytes.data() + at, end - at, &h) == ParseResult::Ok && h.frameLength > 0) {
    walk.offsets.push_back(at);
    walk.headers.push_back(h);
    at += h.frameLength;
  }
  walk.end = at;
  walk.complete = at == end;
  return walk;
}

// The bytes of the first frames of a stream, as many as it has up to count.
inline std::vector<uint8_t> FirstFrames(const std::vector<uint8_t>& stream, size_t count) {
  const FrameWalk walk = WalkFrames(stream);
  const size_t end = count < walk.offsets.size() ? walk.offsets[count] : std::min(walk.end, stream.size());
  return std::vector<uint8_t>(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(end));
}

// Every header's bitrate index set to 0. At 48000 Hz no frame is padded, so
// the frames keep the lengths of their bitrate: a valid free-format stream.
inline std::vector<uint8_t> AsFreeFormat(std::vector<uint8_t> stream) {
  for (size_t at : WalkFrames(stream).offsets) stream[at + 2] &= 0x0F;
  return stream;
}

}  // namespace zebtest
