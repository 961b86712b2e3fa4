// FilterUnderstandsFormat: a file is MP3 when a frame decodes from its first bytes.
#include "filter/exports.h"
#include "import/win_input.h"

FILTER_EXPORT(int32_t) FilterUnderstandsFormat(const char* fileName) {
  if (fileName == nullptr) return 0;
  HANDLE file = CreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  HGLOBAL readBlock = nullptr;
  HGLOBAL pcmBlock = nullptr;
  auto* readBuffer = static_cast<uint8_t*>(AllocateLockedBlock(kBufferBlockFlags, kReadUnit, &readBlock));
  auto* pcm = static_cast<uint8_t*>(AllocateLockedBlock(kBufferBlockFlags, kStagingSize, &pcmBlock));
  bool understood = readBuffer != nullptr && pcm != nullptr && ProbeStream(file, kWindowsFileOps, readBuffer, pcm);
  FreeLockedBlock(readBlock);
  FreeLockedBlock(pcmBlock);
  CloseHandle(file);
  return understood ? 1 : 0;
}
