#include "formats/tagblock.h"

#include <cstring>

namespace {

// A field's place in the block: its offset and its bytes.
struct Field {
  size_t offset;
  size_t size;
};
constexpr Field kTitle = {3, 30};
constexpr Field kArtist = {33, 30};
constexpr Field kAlbum = {63, 30};
constexpr Field kYear = {93, 4};
constexpr Field kComment = {97, 30};
// With a track, the comment has 28 bytes; the two behind them are a zero and the track.
constexpr Field kShortComment = {kComment.offset, 28};
constexpr Field kCommentTail = {kShortComment.offset + kShortComment.size, kComment.size - kShortComment.size};
constexpr size_t kTrackMarkOffset = kCommentTail.offset;  // 0 here: the byte behind it is the track
constexpr size_t kTrackOffset = kTrackMarkOffset + 1;
constexpr size_t kGenreOffset = 127;

// Copies the part of a field that lies within the bytes given; the slot is
// zero-filled, so the text ends at its first zero byte or at the field's end.
void CopyField(const uint8_t* block, size_t length, Field field, char* slot) {
  if (field.offset >= length) return;
  size_t n = length - field.offset < field.size ? length - field.offset : field.size;
  std::memcpy(slot, block + field.offset, n);
}

// The slot's first bytes, whole: text and the zero bytes behind it.
void PutField(uint8_t* block, Field field, const char* slot) { std::memcpy(block + field.offset, slot, field.size); }

}  // namespace

ParseResult ReadTagBlock(const uint8_t* block, size_t length, TagFields* fields) {
  std::memset(fields, 0, sizeof *fields);
  if (block == nullptr || length < sizeof kTagBlockId || std::memcmp(block, kTagBlockId, sizeof kTagBlockId) != 0)
    return ParseResult::Absent;
  CopyField(block, length, kTitle, fields->title);
  CopyField(block, length, kArtist, fields->artist);
  CopyField(block, length, kAlbum, fields->album);
  CopyField(block, length, kYear, fields->year);
  CopyField(block, length, kShortComment, fields->comment);
  if (length > kTrackMarkOffset) {
    if (block[kTrackMarkOffset] != 0) {
      CopyField(block, length, kCommentTail, fields->comment + kShortComment.size);
    } else if (length > kTrackOffset) {
      fields->track = block[kTrackOffset];
    }
  }
  if (length > kGenreOffset) fields->genre = block[kGenreOffset];
  return ParseResult::Ok;
}

void WriteTagBlock(const TagFields& fields, uint8_t block[kTagBlockSize]) {
  std::memcpy(block, kTagBlockId, sizeof kTagBlockId);
  PutField(block, kTitle, fields.title);
  PutField(block, kArtist, fields.artist);
  PutField(block, kAlbum, fields.album);
  PutField(block, kYear, fields.year);
  if (fields.track != 0) {
    PutField(block, kShortComment, fields.comment);
    block[kTrackMarkOffset] = 0;
    block[kTrackOffset] = static_cast<uint8_t>(fields.track);
  } else {
    PutField(block, kComment, fields.comment);
  }
  block[kGenreOffset] = static_cast<uint8_t>(fields.genre);
}
