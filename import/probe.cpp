// FilterUnderstandsFormat: a file is MP3 when a frame decodes from its first bytes.
#include "filter/exports.h"
#include "import/win_input.h"

namespace {

// Zero-filled movable block, locked; null pointer when either step fails.
uint8_t* LockNewBlock(HGLOBAL* block, SIZE_T size) {
  *block = GlobalAlloc(kBufferBlockFlags, size);
  return *block != nullptr ? static_cast<uint8_t*>(GlobalLock(*block)) : nullptr;
}

}  // namespace

FILTER_EXPORT(int32_t) FilterUnderstandsFormat(const char* fileName) {
  if (fileName == nullptr) return 0;
  HANDLE file = CreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  HGLOBAL readBlock = nullptr;
  HGLOBAL pcmBlock = nullptr;
  uint8_t* readBuffer = LockNewBlock(&readBlock, kReadUnit);
  uint8_t* pcm = LockNewBlock(&pcmBlock, kStagingSize);
  bool understood = readBuffer != nullptr && pcm != nullptr && ProbeStream(file, kWindowsFileOps, readBuffer, pcm);
  FreeBufferBlock(readBlock);
  FreeBufferBlock(pcmBlock);
  CloseHandle(file);
  return understood ? 1 : 0;
}
