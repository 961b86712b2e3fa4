/*
 * Converts between a 128-byte ID3v1 block and TagFields by copying at fixed offsets. Reading
 * clears the fields, then takes whatever part of the block the given length covers, so a cut block
 * still yields its leading fields. Writing fills the whole block. Byte 125 links the two: zero
 * there makes byte 126 the track, anything else makes both bytes comment text.
 */
#include "formats/tagblock.h"

#include <cstring>

namespace {

constexpr size_t kTitleOffset = 3;
constexpr size_t kArtistOffset = 33;
constexpr size_t kAlbumOffset = 63;
constexpr size_t kYearOffset = 93;
constexpr size_t kCommentOffset = 97;
constexpr size_t kTrackMarkOffset = 125;  // 0 here: byte 126 is the track
constexpr size_t kTrackOffset = 126;
constexpr size_t kGenreOffset = 127;
constexpr size_t kTextSize = 30;
constexpr size_t kYearSize = 4;
constexpr size_t kShortCommentSize = 28;

// Copies the part of a field that lies within the bytes given; the slot is
// zero-filled, so the text ends at its first zero byte or at the field's end.
void CopyField(const uint8_t* block, size_t length, size_t offset, size_t size, char* slot) {
  // Keeps the subtraction below from wrapping: with 40 bytes given, the artist at 33 gets 7 and
  // the album at 63 none.
  if (offset >= length) return;
  size_t n = length - offset < size ? length - offset : size;
  std::memcpy(slot, block + offset, n);
}

// The slot's first bytes, whole: text and the zero bytes behind it.
void PutField(uint8_t* block, size_t offset, const char* slot, size_t size) { std::memcpy(block + offset, slot, size); }

}  // namespace

ParseResult ReadTagBlock(const uint8_t* block, size_t length, TagFields* fields) {
  // Cleared before the id check, so Absent also leaves the fields zeroed, the genre included.
  std::memset(fields, 0, sizeof *fields);
  if (block == nullptr || length < sizeof kTagBlockId || std::memcmp(block, kTagBlockId, sizeof kTagBlockId) != 0)
    return ParseResult::Absent;
  CopyField(block, length, kTitleOffset, kTextSize, fields->title);
  CopyField(block, length, kArtistOffset, kTextSize, fields->artist);
  CopyField(block, length, kAlbumOffset, kTextSize, fields->album);
  CopyField(block, length, kYearOffset, kYearSize, fields->year);
  CopyField(block, length, kCommentOffset, kShortCommentSize, fields->comment);
  if (length > kTrackMarkOffset) {
    // A comment longer than 28 bytes runs on through here; its last two bytes join the 28 already
    // copied.
    if (block[kTrackMarkOffset] != 0) {
      CopyField(block, length, kTrackMarkOffset, kTextSize - kShortCommentSize, fields->comment + kShortCommentSize);
    } else if (length > kTrackOffset) {
      fields->track = block[kTrackOffset];
    }
  }
  if (length > kGenreOffset) fields->genre = block[kGenreOffset];
  return ParseResult::Ok;
}

void WriteTagBlock(const TagFields& fields, uint8_t block[kTagBlockSize]) {
  std::memcpy(block, kTagBlockId, sizeof kTagBlockId);
  PutField(block, kTitleOffset, fields.title, kTextSize);
  PutField(block, kArtistOffset, fields.artist, kTextSize);
  PutField(block, kAlbumOffset, fields.album, kTextSize);
  PutField(block, kYearOffset, fields.year, kYearSize);
  // A track takes the comment's last two bytes, so a 30-character comment keeps 28.
  if (fields.track != 0) {
    PutField(block, kCommentOffset, fields.comment, kShortCommentSize);
    block[kTrackMarkOffset] = 0;
    block[kTrackOffset] = static_cast<uint8_t>(fields.track);
  } else {
    PutField(block, kCommentOffset, fields.comment, kTextSize);
  }
  block[kGenreOffset] = static_cast<uint8_t>(fields.genre);
}
