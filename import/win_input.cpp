/*
 * Gives the reading logic its file access on a Windows handle and takes an input record apart at
 * the end. A failed read returns 0 just as the end of the file does, so callers treat both as no
 * more input.
 */
#include "import/win_input.h"

namespace {

uint32_t ReadFromHandle(void* file, uint8_t* buffer, uint32_t count) {
  DWORD got = 0;
  if (count == 0 || !ReadFile(static_cast<HANDLE>(file), buffer, count, &got, nullptr)) return 0;
  return got;
}

void PutBackOnHandle(void* file, uint32_t count) {
  // After a read of 10240 bytes of which 4096 were accepted, this steps back 6144, so the next
  // read begins at the first byte not taken.
  SetFilePointer(static_cast<HANDLE>(file), -static_cast<LONG>(count), nullptr, FILE_CURRENT);
}

void SeekOnHandle(void* file, uint32_t offset) {
  // Offsets of 2 GiB and more need the high half as well.
  LONG high = 0;
  SetFilePointer(static_cast<HANDLE>(file), static_cast<LONG>(offset), &high, FILE_BEGIN);
}

void ReleaseInput(InputRecord* record) {
  if (record->decoder != nullptr) DecoderDestroy(record->decoder);
  record->decoder = nullptr;
  FreeLockedBlock(static_cast<HGLOBAL>(record->readBlock));
  FreeLockedBlock(static_cast<HGLOBAL>(record->stagingBlock));
  record->readBlock = record->stagingBlock = nullptr;
  record->readBuffer = record->stagingBuffer = nullptr;
  if (record->file != INVALID_HANDLE_VALUE && record->file != nullptr) CloseHandle(static_cast<HANDLE>(record->file));
  record->file = INVALID_HANDLE_VALUE;
}

}  // namespace

const InputFileOps kWindowsFileOps = {ReadFromHandle, PutBackOnHandle, SeekOnHandle};

void FreeInputHandle(HGLOBAL handle) {
  {
    // The inner scope ends the lock before FreeBlock gets the handle.
    InputLock record(handle);
    if (record.get() == nullptr) return;
    ReleaseInput(record.get());
  }
  FreeBlock(handle);
}
