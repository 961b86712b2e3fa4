// The frame header parser over any bytes: an accepted header always has a
// length that holds its own header and side information. The first frame a
// decoder syncs to, when found, starts with a header that parses.
#include <cstdint>
#include <cstdlib>

#include "formats/frame_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t first = 0;
  if (FindFirstFrame(data, size, &first)) {
    FrameHeader f;
    if (first + kFrameHeaderSize > size || ParseFrameHeaderOrFree(data + first, size - first, &f) != ParseResult::Ok)
      std::abort();
  }
  FrameHeader h;
  if (ParseFrameHeader(data, size, &h) != ParseResult::Ok) return 0;
  if (h.frameLength < kFrameHeaderSize + static_cast<uint32_t>(h.sideInfoSize)) std::abort();
  if (h.channels != 1 && h.channels != 2) std::abort();
  return 0;
}
