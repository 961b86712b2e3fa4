// The tags at the end of a file and the fields shown for it, over any bytes:
// the tags found lie back to back within the file and end it, and every text
// slot of the fields stays terminated.
#include <cstdint>
#include <cstdlib>

#include "formats/file_tags.h"
#include "tests/robustness/fuzz/fuzz_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::Bytes bytes = {data, size};
  const Id3v2Source file = {&bytes, fuzzing::ReadBytes};
  const EndTags tags = LocateEndTags(file, size);
  if (tags.count < 0 || tags.count > kEndTagsMax || tags.audioEnd > size) std::abort();
  uint64_t end = size;
  for (int i = 0; i < tags.count; ++i) {
    if (tags.tags[i].length == 0 || tags.tags[i].offset + tags.tags[i].length != end) std::abort();
    end = tags.tags[i].offset;
  }
  if (end != tags.audioEnd) std::abort();
  if (tags.id3v1 && (tags.count == 0 || tags.tags[0].kind != EndTagKind::Id3v1)) std::abort();
  if (tags.block >= tags.count || (tags.block >= 0 && tags.tags[tags.block].kind != EndTagKind::Id3v1)) std::abort();
  if (tags.id3v2 >= tags.count || (tags.id3v2 >= 0 && tags.tags[tags.id3v2].kind != EndTagKind::Id3v2)) std::abort();

  TagFields fields;
  ReadShownTag(file, tags, fuzzing::SingleByte, &fields);
  if (fields.title[30] || fields.artist[30] || fields.album[30] || fields.year[4] || fields.comment[30]) std::abort();
  return 0;
}
