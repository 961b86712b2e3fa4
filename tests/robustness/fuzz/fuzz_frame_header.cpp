// The frame header parser over any bytes: an accepted header always has a
// length that holds its own header and side information.
#include <cstdint>
#include <cstdlib>

#include "formats/frame_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FrameHeader h;
  if (ParseFrameHeader(data, size, &h) != ParseResult::Ok) return 0;
  if (h.frameLength < kFrameHeaderSize + static_cast<uint32_t>(h.sideInfoSize)) std::abort();
  if (h.channels != 1 && h.channels != 2) std::abort();
  return 0;
}
