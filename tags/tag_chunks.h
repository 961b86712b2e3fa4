// The tag's fields as the host's RIFF text chunks, one row per field in the
// order they reach the host. Both directions read this table; flthost, which
// links none of the filter's code, reads it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "formats/tagblock.h"

enum class TagField { Title, Artist, Album, Comment, Year, Track, Genre };

struct TagChunk {
  const char* listType;
  const char* chunkId;
  TagField field;
  size_t width;  // bytes of text the field holds; 0 for a number carried as text
};

// The comment comes before the year, the album travels as INAM and the track as ISBJ.
constexpr TagChunk kTagChunks[] = {
    {"WAVE", "DISP", TagField::Title, 30},   {"INFO", "IART", TagField::Artist, 30},
    {"INFO", "INAM", TagField::Album, 30},   {"INFO", "ICMT", TagField::Comment, 30},
    {"INFO", "ICRD", TagField::Year, 4},     {"INFO", "ISBJ", TagField::Track, 0},
    {"INFO", "IGNR", TagField::Genre, 0},
};
constexpr size_t kTagChunkCount = sizeof kTagChunks / sizeof kTagChunks[0];

// The row that carries a field.
constexpr const TagChunk& TagChunkOf(TagField field) {
  size_t i = 0;
  while (i + 1 < kTagChunkCount && kTagChunks[i].field != field) ++i;
  return kTagChunks[i];
}

// A DISP chunk's data starts with a clipboard format number, little-endian;
// only text (CF_TEXT) carries a title.
constexpr uint32_t kDispTextFormat = 1;
constexpr size_t kDispFormatSize = 4;

template <typename Char>
struct TagTextSlot {
  Char* bytes;
  size_t size;
};

// Where a text field lives in the tag fields both handle records hold;
// empty for the number fields.
template <typename Fields, typename Char = std::conditional_t<std::is_const<Fields>::value, const char, char>>
TagTextSlot<Char> TextSlotOf(Fields& tag, TagField field) {
  switch (field) {
    case TagField::Title: return {tag.title, sizeof tag.title};
    case TagField::Artist: return {tag.artist, sizeof tag.artist};
    case TagField::Album: return {tag.album, sizeof tag.album};
    case TagField::Comment: return {tag.comment, sizeof tag.comment};
    case TagField::Year: return {tag.year, sizeof tag.year};
    default: return {nullptr, 0};
  }
}
