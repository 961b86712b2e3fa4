// The host's order for a tag-only update, on the built module.
#pragma once

#include <string>
#include <vector>

#include "tests/export/save_fixture.h"

namespace zebtest {

// Writes before to path, runs an update there with the chunks and returns
// the file afterwards.
inline std::vector<uint8_t> UpdateAt(const std::string& path, const std::vector<uint8_t>& before,
                                     const std::vector<Chunk>& chunks) {
  WriteBytes(path, before);
  HGLOBAL handle = Filter().openUpdate(path.c_str());
  EXPECT_NE(handle, nullptr) << path;
  if (handle == nullptr) return before;
  SendChunks(handle, chunks);
  Filter().closeOutput(handle);
  return ReadBytes(path);
}

}  // namespace zebtest
