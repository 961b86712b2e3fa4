#include "formats/stream_tag.h"

#include <cstring>

#include "formats/id3v2.h"
#include "formats/tagblock.h"

namespace {

constexpr size_t kApeVersionOffset = 8;
constexpr size_t kApeSizeOffset = 12;  // items and footer, without the header
constexpr size_t kApeFlagsOffset = 20;
constexpr size_t kApeReservedOffset = 24;
constexpr uint32_t kApeHasHeaderFlag = 1u << 31;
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

}  // namespace

ParseResult ReadApeBlock(const uint8_t* block, size_t length, ApeBlock* out) {
  if (block == nullptr || length < kApeBlockSize || std::memcmp(block, kApeId, sizeof kApeId) != 0)
    return ParseResult::Absent;
  ApeBlock b{};
  b.version = ReadLE32(block + kApeVersionOffset);
  if (b.version != kApeVersion1 && b.version != kApeVersion2) return ParseResult::Malformed;
  for (size_t i = kApeReservedOffset; i < kApeBlockSize; ++i) {
    if (block[i] != 0) return ParseResult::Malformed;
  }
  b.size = ReadLE32(block + kApeSizeOffset);
  const uint32_t flags = ReadLE32(block + kApeFlagsOffset);
  // Version 1 tags have a footer only, and no flags.
  b.isHeader = b.version == kApeVersion2 && (flags & kApeIsHeaderFlag) != 0;
  b.hasHeader = b.version == kApeVersion2 && (flags & kApeHasHeaderFlag) != 0;
  if (out != nullptr) *out = b;
  return ParseResult::Ok;
}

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
    // Between frames only version 2 is a tag: its header says how far it reaches.
    ApeBlock block{};
    result = ReadApeBlock(data, length, &block);
    if (result == ParseResult::Ok && block.version != kApeVersion2) result = ParseResult::Malformed;
    found.length = kApeBlockSize + (block.isHeader ? uint64_t{block.size} : 0);
  }
  if (result == ParseResult::Ok) *tag = found;
  return result;
}
