// The VBRI reader over any bytes.
#include <cstdint>

#include "formats/vbri.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VbriInfo info;
  ReadVbriHeader(data, size, &info);
  return 0;
}
