// The files the reading tests hand to the built module, and an input handle
// that closes itself.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "filter/exports.h"
#include "formats/tagblock.h"
#include "tests/common/filter_loader.h"

namespace moduletest {

using zebtest::Filter;

// Writes bytes as a file in the scratch folder and returns its Windows path.
inline std::string WriteScratchFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string path = zebtest::ScratchPath(name);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f != nullptr) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

// head, a hole of gap zero bytes that takes no room on the disk, then tail.
inline std::string WriteSparseFile(const std::string& name, const std::vector<uint8_t>& head, uint64_t gap,
                                   const std::vector<uint8_t>& tail) {
  const std::string path = zebtest::ScratchPath(name);
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return path;
  DWORD written = 0;
  WriteFile(f, head.data(), static_cast<DWORD>(head.size()), &written, nullptr);
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(head.size() + gap);
  SetFilePointerEx(f, at, nullptr, FILE_BEGIN);
  SetEndOfFile(f);
  if (!tail.empty()) WriteFile(f, tail.data(), static_cast<DWORD>(tail.size()), &written, nullptr);
  CloseHandle(f);
  return path;
}

inline std::vector<uint8_t> WithTagBlock(std::vector<uint8_t> stream, const TagFields& fields) {
  uint8_t block[kTagBlockSize];
  WriteTagBlock(fields, block);
  stream.insert(stream.end(), block, block + kTagBlockSize);
  return stream;
}

// An open input handle, closed at the end of the scope.
struct OpenInput {
  HGLOBAL handle = nullptr;
  int32_t rate = -1;
  int16_t bits = -1;
  int16_t channels = -1;
  int32_t blockSize;
  explicit OpenInput(const std::string& path, int32_t proposedBlock = 16384) : blockSize(proposedBlock) {
    handle = Filter().openInput(path.c_str(), &rate, &bits, &channels, 0, &blockSize);
  }
  ~OpenInput() {
    if (handle != nullptr) Filter().closeInput(handle);
  }
  OpenInput(const OpenInput&) = delete;
  OpenInput& operator=(const OpenInput&) = delete;

  std::vector<uint8_t> ReadAll(int32_t block) {
    std::vector<uint8_t> pcm;
    std::vector<uint8_t> buffer(static_cast<size_t>(block));
    for (;;) {
      int32_t n = Filter().readInput(handle, buffer.data(), block);
      if (n <= 0) break;
      pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + n);
      if (n < block) break;
    }
    return pcm;
  }
};

}  // namespace moduletest
