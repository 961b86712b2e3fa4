// The reader of tags between frames over any bytes.
#include <cstdint>
#include <cstdlib>

#include "formats/id3v2.h"
#include "formats/stream_tag.h"
#include "formats/tagblock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StreamTag tag;
  size_t needed = 0;
  const ParseResult r = ReadStreamTag(data, size, &tag, &needed);
  // An answer that is not final asks for bytes beyond those given, within a head.
  if (needed != 0 && (r != ParseResult::Absent || needed <= size || needed > kStreamTagHeadMax)) std::abort();
  if (r == ParseResult::Ok) {
    if (tag.kind == StreamTagKind::Id3v1 && tag.length != kTagBlockSize) std::abort();
    if (tag.kind == StreamTagKind::Ape && tag.length < kApeBlockSize) std::abort();
    uint64_t id3v2 = 0;
    if (tag.kind == StreamTagKind::Id3v2 &&
        (ReadId3v2Header(data, size, &id3v2) != ParseResult::Ok || id3v2 != tag.length))
      std::abort();
  }
  // Once final, an answer stays the same for every longer stretch of the bytes.
  for (size_t n = 1; n < size && n <= kStreamTagHeadMax; ++n) {
    StreamTag early;
    size_t earlyNeeded = 0;
    const ParseResult e = ReadStreamTag(data, n, &early, &earlyNeeded);
    if (earlyNeeded != 0) continue;
    if (e != r || (e == ParseResult::Ok && (early.kind != tag.kind || early.length != tag.length))) std::abort();
    break;
  }
  return 0;
}
