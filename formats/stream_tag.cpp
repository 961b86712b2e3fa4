#include "formats/stream_tag.h"

#include <cstring>

#include "formats/id3v2.h"
#include "formats/tagblock.h"

namespace {

constexpr char kApeId[] = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
constexpr size_t kApeVersionOffset = 8;
constexpr size_t kApeSizeOffset = 12;  // items and footer, without the header
constexpr size_t kApeFlagsOffset = 20;
constexpr size_t kApeReservedOffset = 24;
constexpr uint32_t kApeVersion = 2000;
constexpr uint32_t kApeIsHeaderFlag = 1u << 29;

// Each tag by its id, and the bytes that must be there before it is judged.
struct TagStart {
  StreamTagKind kind;
  const char* id;
  size_t idSize;
  size_t headSize;
};
constexpr TagStart kTagStarts[] = {
    {StreamTagKind::Id3v2, kId3v2Id, sizeof kId3v2Id, kId3v2HeaderSize},
    {StreamTagKind::Ape, kApeId, sizeof kApeId, kApeBlockSize},
    {StreamTagKind::Id3v1, kTagBlockId, sizeof kTagBlockId, sizeof kTagBlockId},  // the id is all it has to judge
};

// The bytes given are the id, or as much of it as they reach.
bool StartsLike(const uint8_t* data, size_t length, const TagStart& start) {
  return std::memcmp(data, start.id, length < start.idSize ? length : start.idSize) == 0;
}

ParseResult ReadApeBlock(const uint8_t* block, uint64_t* length) {
  if (ReadLE32(block + kApeVersionOffset) != kApeVersion) return ParseResult::Malformed;
  for (size_t i = kApeReservedOffset; i < kApeBlockSize; ++i) {
    if (block[i] != 0) return ParseResult::Malformed;
  }
  const bool header = (ReadLE32(block + kApeFlagsOffset) & kApeIsHeaderFlag) != 0;
  *length = kApeBlockSize + (header ? uint64_t{ReadLE32(block + kApeSizeOffset)} : 0);
  return ParseResult::Ok;
}

}  // namespace

ParseResult ReadStreamTag(const uint8_t* data, size_t length, StreamTag* tag, size_t* needed) {
  *tag = StreamTag{};
  *needed = 0;
  if (data == nullptr || length == 0) return ParseResult::Absent;
  const TagStart* start = nullptr;
  for (const TagStart& s : kTagStarts) {
    if (StartsLike(data, length, s)) start = &s;
  }
  if (start == nullptr) return ParseResult::Absent;
  if (length < start->headSize) {
    *needed = start->headSize;
    return ParseResult::Absent;
  }
  StreamTag found{start->kind, kTagBlockSize};
  ParseResult result = ParseResult::Ok;
  if (start->kind == StreamTagKind::Id3v2) {
    // The id is there and the head whole: a header it refuses is a bad one.
    if (ReadId3v2Header(data, length, &found.length) != ParseResult::Ok) result = ParseResult::Malformed;
  } else if (start->kind == StreamTagKind::Ape) {
    result = ReadApeBlock(data, &found.length);
  }
  if (result == ParseResult::Ok) *tag = found;
  return result;
}
