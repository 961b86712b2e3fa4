#include "formats/file_tags.h"

#include <cstring>

#include "formats/id3v2.h"
#include "formats/stream_tag.h"

namespace {

constexpr char kLyricsBegin[] = {'L', 'Y', 'R', 'I', 'C', 'S', 'B', 'E', 'G', 'I', 'N'};
constexpr char kLyricsEnd[] = {'L', 'Y', 'R', 'I', 'C', 'S', 'E', 'N', 'D'};
constexpr char kLyrics200[] = {'L', 'Y', 'R', 'I', 'C', 'S', '2', '0', '0'};
constexpr size_t kLyricsMarkSize = sizeof kLyricsEnd;  // "LYRICSEND" and "LYRICS200" alike
constexpr size_t kLyricsSizeDigits = 6;                // v2: the block's size before "LYRICS200"

// Reads exactly n bytes at offset.
bool ReadExactly(const Id3v2Source& file, uint64_t offset, uint8_t* out, size_t n) {
  return file.readAt(file.context, offset, out, n) == n;
}

// The tag that the bytes before end close, if any: its start and length.
bool Id3v2Before(const Id3v2Source& file, uint64_t end, EndTag* tag) {
  uint8_t footer[kId3v2FooterSize];
  Id3v2Header f{};
  if (end < kId3v2HeaderSize + kId3v2FooterSize || !ReadExactly(file, end - sizeof footer, footer, sizeof footer) ||
      ParseId3v2Footer(footer, sizeof footer, &f) != ParseResult::Ok || f.tagSize > end)
    return false;
  uint8_t header[kId3v2HeaderSize];
  Id3v2Header h{};
  const uint64_t start = end - f.tagSize;
  if (!ReadExactly(file, start, header, sizeof header) || ParseId3v2Header(header, sizeof header, &h) != ParseResult::Ok ||
      h.major != f.major || h.bodySize != f.bodySize || !h.footer)
    return false;
  *tag = {EndTagKind::Id3v2, start, f.tagSize};
  return true;
}

bool ApeBefore(const Id3v2Source& file, uint64_t end, EndTag* tag) {
  uint8_t footer[kApeBlockSize];
  ApeBlock f{};
  if (end < kApeBlockSize || !ReadExactly(file, end - kApeBlockSize, footer, sizeof footer) ||
      ReadApeBlock(footer, sizeof footer, &f) != ParseResult::Ok || f.isHeader || f.size < kApeBlockSize ||
      f.size > end)
    return false;
  uint64_t length = f.size;
  if (f.hasHeader && length + kApeBlockSize <= end) {
    // The header the flag promises: where it is not, the tag is its items and footer.
    uint8_t header[kApeBlockSize];
    ApeBlock h{};
    if (ReadExactly(file, end - length - kApeBlockSize, header, sizeof header) &&
        ReadApeBlock(header, sizeof header, &h) == ParseResult::Ok && h.isHeader && h.size == f.size)
      length += kApeBlockSize;
  }
  *tag = {EndTagKind::Ape, end - length, length};
  return true;
}

// Lyrics3 v2: six digits give the bytes from "LYRICSBEGIN" up to them.
bool Lyrics3v2Before(const Id3v2Source& file, uint64_t end, EndTag* tag) {
  uint8_t tail[kLyricsSizeDigits + kLyricsMarkSize];
  if (end < sizeof tail + sizeof kLyricsBegin || !ReadExactly(file, end - sizeof tail, tail, sizeof tail) ||
      std::memcmp(tail + kLyricsSizeDigits, kLyrics200, kLyricsMarkSize) != 0)
    return false;
  uint64_t size = 0;
  for (size_t i = 0; i < kLyricsSizeDigits; ++i) {
    if (tail[i] < '0' || tail[i] > '9') return false;
    size = size * 10 + static_cast<uint64_t>(tail[i] - '0');
  }
  const uint64_t length = size + sizeof tail;
  uint8_t begin[sizeof kLyricsBegin];
  if (size < sizeof kLyricsBegin || length > end || !ReadExactly(file, end - length, begin, sizeof begin) ||
      std::memcmp(begin, kLyricsBegin, sizeof begin) != 0)
    return false;
  *tag = {EndTagKind::Lyrics3v2, end - length, length};
  return true;
}

// Lyrics3 v1 has no size: its "LYRICSBEGIN" is the first one within the most
// text it may hold.
bool Lyrics3v1Before(const Id3v2Source& file, uint64_t end, EndTag* tag) {
  uint8_t mark[kLyricsMarkSize];
  if (end < sizeof kLyricsBegin + kLyricsMarkSize || !ReadExactly(file, end - sizeof mark, mark, sizeof mark) ||
      std::memcmp(mark, kLyricsEnd, sizeof mark) != 0)
    return false;
  constexpr uint64_t kSpan = sizeof kLyricsBegin + kLyrics3v1TextMax;
  const uint64_t from = end - kLyricsMarkSize > kSpan ? end - kLyricsMarkSize - kSpan : 0;
  uint8_t text[kSpan];
  const size_t n = file.readAt(file.context, from, text, static_cast<size_t>(end - kLyricsMarkSize - from));
  for (size_t at = 0; at + sizeof kLyricsBegin <= n; ++at) {
    if (std::memcmp(text + at, kLyricsBegin, sizeof kLyricsBegin) == 0) {
      *tag = {EndTagKind::Lyrics3v1, from + at, end - from - at};
      return true;
    }
  }
  return false;
}

// A block needs something before it: a file of 128 bytes or less has none.
bool Id3v1Before(const Id3v2Source& file, uint64_t end, EndTag* tag) {
  uint8_t marker[sizeof kTagBlockId];
  if (end <= kTagBlockSize || !ReadExactly(file, end - kTagBlockSize, marker, sizeof marker) ||
      std::memcmp(marker, kTagBlockId, sizeof marker) != 0)
    return false;
  *tag = {EndTagKind::Id3v1, end - kTagBlockSize, kTagBlockSize};
  return true;
}

// The tags that close with a mark of their own are judged before an ID3v1
// block, whose "TAG" could stand inside any of them.
using TagBefore = bool (*)(const Id3v2Source&, uint64_t, EndTag*);
constexpr TagBefore kTagsBefore[] = {Id3v2Before, ApeBefore, Lyrics3v2Before, Lyrics3v1Before, Id3v1Before};

// Reads an appended tag through the file: its offsets count from its first byte.
struct Appended {
  const Id3v2Source* file;
  uint64_t start;
  uint64_t end;
};

size_t ReadAppended(void* context, uint64_t offset, uint8_t* buffer, size_t count) {
  const Appended* a = static_cast<const Appended*>(context);
  if (offset >= a->end - a->start) return 0;
  const uint64_t left = a->end - a->start - offset;
  return a->file->readAt(a->file->context, a->start + offset, buffer, count < left ? count : static_cast<size_t>(left));
}

bool ReadFieldsOf(const Id3v2Source& tag, AnsiCharConverter toAnsi, TagFields* fields) {
  int found = 0;
  ReadId3v2Fields(tag, toAnsi, fields, &found);
  return found > 0;
}

}  // namespace

EndTags LocateEndTags(const Id3v2Source& file, uint64_t size) {
  EndTags tags{};
  tags.audioEnd = size;
  tags.block = -1;
  tags.id3v2 = -1;
  while (tags.count < kEndTagsMax) {
    EndTag tag{};
    bool found = false;
    for (TagBefore before : kTagsBefore) {
      if (before(file, tags.audioEnd, &tag)) {
        found = true;
        break;
      }
    }
    if (!found) break;
    if (tag.kind == EndTagKind::Id3v1 && tags.count == 0) tags.id3v1 = true;
    if (tag.kind == EndTagKind::Id3v1 && tags.block < 0) tags.block = tags.count;
    if (tag.kind == EndTagKind::Id3v2 && tags.id3v2 < 0) tags.id3v2 = tags.count;
    tags.tags[tags.count++] = tag;
    tags.audioEnd = tag.offset;
  }
  return tags;
}

bool ReadId3v1Block(const Id3v2Source& file, uint64_t offset, TagFields* fields) {
  std::memset(fields, 0, sizeof *fields);
  uint8_t block[kTagBlockSize] = {};
  size_t got = file.readAt(file.context, offset, block, sizeof block);
  // The marker was read by the locator a moment ago; a shorter read now keeps what came.
  if (got < sizeof kTagBlockId) {
    std::memcpy(block, kTagBlockId, sizeof kTagBlockId);
    got = sizeof kTagBlockId;
  }
  return ReadTagBlock(block, got, fields) == ParseResult::Ok;
}

bool ReadShownTag(const Id3v2Source& file, const EndTags& tags, AnsiCharConverter toAnsi, TagFields* fields) {
  std::memset(fields, 0, sizeof *fields);
  // A tag block is what a tag-only update writes: with both tags, it is the one the host sees.
  if (tags.block >= 0 && ReadId3v1Block(file, tags.tags[tags.block].offset, fields)) return true;
  if (ReadFieldsOf(file, toAnsi, fields)) return true;
  if (tags.id3v2 >= 0) {
    const EndTag& t = tags.tags[tags.id3v2];
    Appended appended = {&file, t.offset, t.offset + t.length};
    const Id3v2Source source = {&appended, ReadAppended};
    if (ReadFieldsOf(source, toAnsi, fields)) return true;
  }
  std::memset(fields, 0, sizeof *fields);
  return false;
}
