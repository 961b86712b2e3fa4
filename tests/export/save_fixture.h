// What the saving tests need around the module's writing exports: settings
// keys, PCM, files, the host's chunks and its writing order.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/frame_header.h"
#include "tests/common/filter_loader.h"
#include "tests/common/frames.h"
#include "tests/common/test_signal.h"

namespace zebtest {

// Stores a configuration string under settings key n.
inline void StoreKey(int n, const std::string& configuration) {
  // Number 3 becomes the entry Key3. An entry of that name is replaced, so a rerun starts from the
  // same settings.
  const std::string key = "Key" + std::to_string(n);
  WritePrivateProfileStringA("Configurations", key.c_str(), configuration.c_str(),
                             SettingsFileIn(IniDir()).c_str());
}

// A file that is missing or cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole content. The stream closes on return, so the module can open the file right
// after.
inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// One chunk as the host sends it.
struct Chunk {
  std::string listType;
  std::string id;
  std::vector<uint8_t> data;
};

// The text goes out with its terminating zero, so "5" makes two data bytes.
inline Chunk InfoChunk(const std::string& id, const std::string& text) {
  Chunk c{"INFO", id, std::vector<uint8_t>(text.begin(), text.end())};
  c.data.push_back(0);
  return c;
}

// The data is a four byte clipboard format, the title and a zero: "Song" makes 9 bytes. The zero
// comes from the vector's initial fill. Format 1 is plain text (CF_TEXT).
inline Chunk TitleChunk(const std::string& title, uint32_t clipboardFormat = 1) {
  Chunk c{"WAVE", "DISP", std::vector<uint8_t>(4 + title.size() + 1, 0)};
  std::memcpy(c.data.data(), &clipboardFormat, 4);
  std::memcpy(c.data.data() + 4, title.data(), title.size());
  return c;
}

// Expects 1 for chunks the module ignores as well, so this result does not tell whether a tag will
// be written.
inline void SendChunks(HGLOBAL handle, const std::vector<Chunk>& chunks) {
  for (const Chunk& c : chunks)
    EXPECT_EQ(Filter().writeSpecial(handle, c.listType.c_str(), c.id.c_str(), c.data.data(),
                               static_cast<int32_t>(c.data.size())),
              1)
        << c.listType << "/" << c.id;
}

// The host's writing order: open, tag chunks, blocks of the announced size, close.
// False when the open refused.
inline bool Save(const std::string& path, int32_t rate, int bits, int channels, int32_t key,
                 const std::vector<uint8_t>& pcm, const std::vector<Chunk>& chunks = {}) {
  int32_t blockSize = 0;
  HGLOBAL handle = Filter().openOutput(path.c_str(), rate, static_cast<int16_t>(bits), static_cast<int16_t>(channels),
                                 static_cast<int32_t>(pcm.size()), &blockSize, key);
  if (handle == nullptr) return false;
  EXPECT_EQ(blockSize, 16384);
  // Chunks go in before any audio, but their tag block ends up behind the last frame, because it
  // is written at the close.
  SendChunks(handle, chunks);
  for (size_t at = 0; at < pcm.size(); at += static_cast<size_t>(blockSize)) {
    // The last block is whatever remains: 1764000 bytes make 107 full blocks and one of 10912.
    const int32_t n = static_cast<int32_t>(std::min(pcm.size() - at, static_cast<size_t>(blockSize)));
    EXPECT_EQ(Filter().writeOutput(handle, pcm.data() + at, n), n) << "block at " << at;
  }
  // Completes the file and releases it; before this it cannot be read back.
  Filter().closeOutput(handle);
  return true;
}

}  // namespace zebtest
