// The fuzz input as the byte source the tag readers take, and a single-byte
// code page for their text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "formats/id3v2_fields.h"

namespace fuzzing {

struct Bytes {
  const uint8_t* data;
  size_t size;
};

inline size_t ReadBytes(void* context, uint64_t offset, uint8_t* buffer, size_t count) {
  const Bytes* b = static_cast<const Bytes*>(context);
  if (offset >= b->size) return 0;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(count, b->size - offset));
  std::memcpy(buffer, b->data + offset, n);
  return n;
}

// Latin-1 stands in for the code page: one byte a character.
inline size_t SingleByte(const uint16_t* units, size_t count, char* out, size_t capacity) {
  if (count < 1 || count > 2 || capacity < 1) std::abort();
  out[0] = units[0] < 0x100 ? static_cast<char>(units[0]) : '?';
  return 1;
}

}  // namespace fuzzing
