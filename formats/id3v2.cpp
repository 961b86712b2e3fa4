#include "formats/id3v2.h"

#include <cstring>

namespace {

constexpr size_t kMajorOffset = 3;
constexpr size_t kRevisionOffset = 4;
constexpr size_t kFlagsOffset = 5;
constexpr size_t kSizeOffset = 6;
constexpr size_t kSizeBytes = 4;
constexpr size_t kIdSize = sizeof kId3v2Id;

// The bytes given are the id, or as much of it as they reach.
bool StartsWith(const uint8_t* data, size_t length, const char* id) {
  size_t n = length < kIdSize ? length : kIdSize;
  return std::memcmp(data, id, n) == 0;
}

ParseResult ParseFields(const uint8_t* data, size_t length, const char* id, Id3v2Header* out) {
  if (data == nullptr || length == 0 || !StartsWith(data, length, id)) return ParseResult::Absent;
  if (length < kId3v2HeaderSize) return ParseResult::Malformed;
  if (data[kMajorOffset] == 0xFF || data[kRevisionOffset] == 0xFF) return ParseResult::Malformed;
  Id3v2Header h{};
  if (!ReadSyncsafe32(data + kSizeOffset, &h.bodySize)) return ParseResult::Malformed;
  h.major = data[kMajorOffset];
  h.revision = data[kRevisionOffset];
  h.flags = data[kFlagsOffset];
  // Only version 4 has a footer; read into an older tag, the flag would swallow the start of the next frame.
  h.footer = h.major == kId3v2FooterMajor && (h.flags & kId3v2FooterFlag) != 0;
  h.tagSize = kId3v2HeaderSize + uint64_t{h.bodySize} + (h.footer ? kId3v2FooterSize : 0);
  if (out != nullptr) *out = h;
  return ParseResult::Ok;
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

ParseResult ParseId3v2Header(const uint8_t* data, size_t length, Id3v2Header* out) {
  return ParseFields(data, length, kId3v2Id, out);
}

ParseResult ParseId3v2Footer(const uint8_t* data, size_t length, Id3v2Header* out) {
  Id3v2Header h{};
  const ParseResult r = ParseFields(data, length, kId3v2FooterId, &h);
  if (r != ParseResult::Ok) return r;
  if (!h.footer) return ParseResult::Malformed;
  if (out != nullptr) *out = h;
  return ParseResult::Ok;
}

ParseResult ReadId3v2Header(const uint8_t* data, size_t length, uint64_t* tagSize) {
  *tagSize = 0;
  Id3v2Header h{};
  const ParseResult r = ParseId3v2Header(data, length, &h);
  if (r == ParseResult::Ok) *tagSize = h.tagSize;
  return r;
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
    if (!StartsWith(p, left, kId3v2Id)) break;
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
