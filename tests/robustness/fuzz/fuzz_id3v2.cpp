// The ID3v2 skip over any bytes at the start of a stream.
#include <cstdint>
#include <cstdlib>

#include "formats/id3v2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t tag = 0;
  const ParseResult one = ReadId3v2Header(data, size, &tag);
  if (one == ParseResult::Ok && (tag < kId3v2HeaderSize || tag > kId3v2HeaderSize + 0x0FFFFFFF + kId3v2FooterSize))
    std::abort();
  uint64_t total = 0, needed = 0;
  const ParseResult all = Id3v2TotalSize(data, size, &total, &needed);
  // An answer that is not final always asks for bytes beyond those given.
  if (needed != 0 && needed <= size) std::abort();
  if (all == ParseResult::Absent && total != 0) std::abort();
  if (all == ParseResult::Ok && total == 0) std::abort();
  if (one == ParseResult::Ok && all == ParseResult::Ok && total < tag) std::abort();
  return 0;
}
