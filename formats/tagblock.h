// The 128-byte tag block at the end of an MP3 file (ID3v1 layout with the
// ID3v1.1 track convention). Text is fixed-length bytes, passed through as is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/byteorder.h"

constexpr size_t kTagBlockSize = 128;
constexpr char kTagBlockId[] = {'T', 'A', 'G'};

// Tag fields as both handle records hold them: NUL-terminated, zero-filled.
struct TagFields {
  char title[32];
  char artist[32];
  char album[32];
  char year[6];
  char comment[31];
  int32_t track;  // 0 = none
  int32_t genre;  // genre byte, 0..255
};

// Reads a block; Absent unless it begins with "TAG" (case matters).
ParseResult ReadTagBlock(const uint8_t* block, size_t length, TagFields* fields);
// Writes exactly kTagBlockSize bytes.
void WriteTagBlock(const TagFields& fields, uint8_t block[kTagBlockSize]);
