#include "formats/id3v2.h"

#include <cstring>

namespace {

constexpr size_t kMajorOffset = 3;
constexpr size_t kRevisionOffset = 4;
constexpr size_t kFlagsOffset = 5;
constexpr size_t kSizeOffset = 6;
constexpr size_t kSizeBytes = 4;
constexpr uint8_t kFooterFlag = 0x10;  // ID3v2.4: a copy of the header ends the tag
constexpr int kFooterMajor = 4;

// The bytes given are "ID3", or as much of it as they reach.
bool StartsLikeTag(const uint8_t* data, size_t length) {
  size_t n = length < sizeof kId3v2Id ? length : sizeof kId3v2Id;
  return std::memcmp(data, kId3v2Id, n) == 0;
}

}  // namespace

bool ReadSyncsafe32(const uint8_t* p, uint32_t* value) {
  uint32_t v = 0;
  for (size_t i = 0; i < kSizeBytes; ++i) {
    if (p[i] & 0x80) return false;
    v = (v << 7) | p[i];
  }
  *value = v;
  return true;
}

ParseResult ReadId3v2Header(const uint8_t* data, size_t length, uint64_t* tagSize) {
  *tagSize = 0;
  if (data == nullptr || length == 0 || !StartsLikeTag(data, length)) return ParseResult::Absent;
  if (length < kId3v2HeaderSize) return ParseResult::Malformed;
  if (data[kMajorOffset] == 0xFF || data[kRevisionOffset] == 0xFF) return ParseResult::Malformed;
  uint32_t body = 0;
  if (!ReadSyncsafe32(data + kSizeOffset, &body)) return ParseResult::Malformed;
  uint64_t size = kId3v2HeaderSize + uint64_t{body};
  // Only version 4 has a footer; read into an older tag, the flag would swallow the start of the next frame.
  if (data[kMajorOffset] == kFooterMajor && (data[kFlagsOffset] & kFooterFlag)) size += kId3v2FooterSize;
  *tagSize = size;
  return ParseResult::Ok;
}

ParseResult Id3v2TotalSize(const uint8_t* data, size_t length, uint64_t* total, uint64_t* needed) {
  *total = 0;
  *needed = 0;
  if (data == nullptr) length = 0;
  uint64_t at = 0;
  for (;;) {
    if (at >= length) {
      // The buffer ends at or inside a tag: only the bytes behind it decide.
      *needed = at + kId3v2HeaderSize;
      break;
    }
    const uint8_t* p = data + at;
    size_t left = length - static_cast<size_t>(at);
    if (!StartsLikeTag(p, left)) break;
    if (left < kId3v2HeaderSize) {
      *needed = at + kId3v2HeaderSize;
      break;
    }
    uint64_t size = 0;
    if (ReadId3v2Header(p, left, &size) != ParseResult::Ok) {
      *total = at;
      return ParseResult::Malformed;
    }
    at += size;  // size >= 10, so every pass moves on
  }
  *total = at;
  return at == 0 ? ParseResult::Absent : ParseResult::Ok;
}
