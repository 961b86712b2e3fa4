// A file in memory behind the reading logic's file functions.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "import/stream.h"

namespace fixtures {

// Stands in for a file on disk: the four callbacks take a MemoryFile as an untyped handle and
// share its one position.
struct MemoryFile {
  std::vector<uint8_t> bytes;
  size_t position = 0;
  int reads = 0;
};

inline uint32_t MemoryRead(void* file, uint8_t* buffer, uint32_t count) {
  MemoryFile* f = static_cast<MemoryFile*>(file);
  ++f->reads;
  // Near the end the count shrinks: 100 asked at position 90 of 120 gives 30, then 0.
  size_t n = std::min<size_t>(count, f->bytes.size() - f->position);
  if (n > 0) std::memcpy(buffer, f->bytes.data() + f->position, n);
  f->position += n;
  return static_cast<uint32_t>(n);
}

// count must not exceed position, which is unsigned and would wrap.
inline void MemoryPutBack(void* file, uint32_t count) { static_cast<MemoryFile*>(file)->position -= count; }

inline void MemorySeek(void* file, uint64_t offset) {
  MemoryFile* f = static_cast<MemoryFile*>(file);
  // Clamping to the size keeps the subtraction in MemoryRead from wrapping.
  f->position = static_cast<size_t>(std::min<uint64_t>(offset, f->bytes.size()));
}

inline uint64_t MemorySize(void* file) { return static_cast<MemoryFile*>(file)->bytes.size(); }

constexpr InputFileOps kMemoryOps = {MemoryRead, MemoryPutBack, MemorySeek, MemorySize};

}  // namespace fixtures
