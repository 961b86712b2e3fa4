// The tag block reader over any bytes, and the genre lookups over any text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formats/genres.h"
#include "formats/tagblock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TagFields fields;
  if (ReadTagBlock(data, size, &fields) == ParseResult::Ok) {
    // Every text slot stays terminated, whatever the block held.
    if (fields.title[30] || fields.artist[30] || fields.album[30] || fields.year[4] || fields.comment[30]) std::abort();
    if (fields.track < 0 || fields.track > 255 || fields.genre < 0 || fields.genre > 255) std::abort();
    if (size >= kTagBlockSize) {
      // What was read writes back to a block that reads the same.
      uint8_t block[kTagBlockSize];
      WriteTagBlock(fields, block);
      TagFields again;
      if (ReadTagBlock(block, sizeof block, &again) != ParseResult::Ok) std::abort();
      if (std::memcmp(&fields, &again, sizeof fields) != 0) std::abort();
    }
    if (GenreName(fields.genre) == nullptr) std::abort();
  }
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int32_t genre = GenreIndex(text.c_str());
  if (genre < 0 || genre >= kGenreUnknown) std::abort();
  return 0;
}
