// The reading exports of the built module, loaded once per test program with
// a settings folder of its own, and the files the tests hand to them.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "filter/exports.h"
#include "formats/tagblock.h"
#include "tests/common/filter_loader.h"

namespace moduletest {

struct InputExports {
  HMODULE module = nullptr;
  decltype(&FilterUnderstandsFormat) understands = nullptr;
  decltype(&OpenFilterInput) open = nullptr;
  decltype(&FilterGetFileSize) fileSize = nullptr;
  decltype(&FilterOptions) options = nullptr;
  decltype(&FilterOptionsString) optionsString = nullptr;
  decltype(&ReadFilterInput) read = nullptr;
  decltype(&CloseFilterInput) close = nullptr;
  decltype(&FilterGetFirstSpecialData) firstSpecial = nullptr;
  decltype(&FilterGetNextSpecialData) nextSpecial = nullptr;
};

inline std::string IniDir() {
  std::string dir = zebtest::ScratchPath("ini");
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir;
}

inline const InputExports& Filter() {
  static InputExports e = [] {
    InputExports x;
    x.module = zebtest::LoadFilterWithIniDir(IniDir());
    if (x.module == nullptr) return x;
    x.understands = zebtest::Export<decltype(x.understands)>(x.module, "FilterUnderstandsFormat");
    x.open = zebtest::Export<decltype(x.open)>(x.module, "OpenFilterInput");
    x.fileSize = zebtest::Export<decltype(x.fileSize)>(x.module, "FilterGetFileSize");
    x.options = zebtest::Export<decltype(x.options)>(x.module, "FilterOptions");
    x.optionsString = zebtest::Export<decltype(x.optionsString)>(x.module, "FilterOptionsString");
    x.read = zebtest::Export<decltype(x.read)>(x.module, "ReadFilterInput");
    x.close = zebtest::Export<decltype(x.close)>(x.module, "CloseFilterInput");
    x.firstSpecial = zebtest::Export<decltype(x.firstSpecial)>(x.module, "FilterGetFirstSpecialData");
    x.nextSpecial = zebtest::Export<decltype(x.nextSpecial)>(x.module, "FilterGetNextSpecialData");
    return x;
  }();
  return e;
}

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
    handle = Filter().open(path.c_str(), &rate, &bits, &channels, 0, &blockSize);
  }
  ~OpenInput() {
    if (handle != nullptr) Filter().close(handle);
  }
  OpenInput(const OpenInput&) = delete;
  OpenInput& operator=(const OpenInput&) = delete;

  std::vector<uint8_t> ReadAll(int32_t block) {
    std::vector<uint8_t> pcm;
    std::vector<uint8_t> buffer(static_cast<size_t>(block));
    for (;;) {
      int32_t n = Filter().read(handle, buffer.data(), block);
      if (n <= 0) break;
      pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + n);
      if (n < block) break;
    }
    return pcm;
  }
};

}  // namespace moduletest
