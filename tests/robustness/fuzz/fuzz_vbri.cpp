// The VBRI reader over any bytes, and its counts against any stream length.
#include <cstdint>

#include "formats/vbri.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VbriInfo info;
  if (ReadVbriHeader(data, size, &info) == ParseResult::Ok) {
    VbriCountsFit(info, size);
    VbriCountsFit(info, info.bytes);
  }
  return 0;
}
