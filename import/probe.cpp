// FilterUnderstandsFormat: a file is MP3 when a frame decodes from its first bytes.
#include "filter/export_guard.h"
#include "filter/exports.h"
#include "import/win_input.h"

namespace {

// The probe's file and buffers, released however the probe ends.
struct ProbeResources {
  HANDLE file = INVALID_HANDLE_VALUE;
  HGLOBAL readBlock = nullptr;
  HGLOBAL pcmBlock = nullptr;
  ~ProbeResources() {
    FreeLockedBlock(readBlock);
    FreeLockedBlock(pcmBlock);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
};

}  // namespace

FILTER_EXPORT(int32_t) FilterUnderstandsFormat(const char* fileName) {
  return Guarded<int32_t>(0, [&] {
    if (fileName == nullptr) return 0;
    ProbeResources taken;
    taken.file = CreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (taken.file == INVALID_HANDLE_VALUE) return 0;
    auto* readBuffer = static_cast<uint8_t*>(AllocateLockedBlock(kBufferBlockFlags, kReadUnit, &taken.readBlock));
    auto* pcm = static_cast<uint8_t*>(AllocateLockedBlock(kBufferBlockFlags, kStagingSize, &taken.pcmBlock));
    const bool understood =
        readBuffer != nullptr && pcm != nullptr && ProbeStream(taken.file, kWindowsFileOps, readBuffer, pcm);
    return understood ? 1 : 0;
  });
}
