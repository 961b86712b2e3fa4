// The ID3v2 fields reader over any bytes, with single- and double-byte code
// page stand-ins: every field stays terminated within its width, the numbers
// in their ranges, and a tag that is not there yields nothing.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "formats/genres.h"
#include "formats/id3v2_fields.h"
#include "tests/robustness/fuzz/fuzz_bytes.h"

namespace {

using fuzzing::Bytes;
using fuzzing::ReadBytes;
using fuzzing::SingleByte;

size_t DoubleByte(const uint16_t* units, size_t count, char* out, size_t capacity) {
  if (count < 1 || count > 2 || capacity < 2) std::abort();
  if (units[0] < 0x80) return SingleByte(units, count, out, capacity);
  out[0] = '\x81';
  out[1] = static_cast<char>(units[0]);
  return 2;
}

void Check(const TagFields& f, ParseResult result, int found) {
  if (f.title[30] || f.artist[30] || f.album[30] || f.year[4] || f.comment[30]) std::abort();
  if (f.track < 0 || f.track > 254 || f.genre < 0 || f.genre >= kGenreUnknown) std::abort();
  if (found < 0 || found > 7) std::abort();
  if (result == ParseResult::Absent && found != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes bytes = {data, size};
  const Id3v2Source source = {&bytes, ReadBytes};
  for (AnsiCharConverter page : {SingleByte, DoubleByte}) {
    TagFields fields;
    int found = -1;
    const ParseResult result = ReadId3v2Fields(source, page, &fields, &found);
    Check(fields, result, found);
  }
  return 0;
}
