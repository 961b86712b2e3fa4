#include "import/win_input.h"

namespace {

uint32_t ReadFromHandle(void* file, uint8_t* buffer, uint32_t count) {
  DWORD got = 0;
  if (count == 0 || !ReadFile(static_cast<HANDLE>(file), buffer, count, &got, nullptr)) return 0;
  return got;
}

void PutBackOnHandle(void* file, uint32_t count) {
  SetFilePointer(static_cast<HANDLE>(file), -static_cast<LONG>(count), nullptr, FILE_CURRENT);
}

void SeekOnHandle(void* file, uint32_t offset) {
  // Offsets of 2 GiB and more need the high half as well.
  LONG high = 0;
  SetFilePointer(static_cast<HANDLE>(file), static_cast<LONG>(offset), &high, FILE_BEGIN);
}

}  // namespace

const InputFileOps kWindowsFileOps = {ReadFromHandle, PutBackOnHandle, SeekOnHandle};

InputRecord* LockInput(HGLOBAL handle) {
  if (handle == nullptr) return nullptr;
  return static_cast<InputRecord*>(GlobalLock(handle));
}

void FreeBufferBlock(HGLOBAL block) {
  if (block == nullptr) return;
  GlobalUnlock(block);
  GlobalFree(block);
}

void ReleaseInput(InputRecord* record) {
  if (record->decoder != nullptr) DecoderDestroy(record->decoder);
  record->decoder = nullptr;
  FreeBufferBlock(static_cast<HGLOBAL>(record->readBlock));
  FreeBufferBlock(static_cast<HGLOBAL>(record->stagingBlock));
  record->readBlock = record->stagingBlock = nullptr;
  record->readBuffer = record->stagingBuffer = nullptr;
  if (record->file != INVALID_HANDLE_VALUE && record->file != nullptr) CloseHandle(static_cast<HANDLE>(record->file));
  record->file = INVALID_HANDLE_VALUE;
}
