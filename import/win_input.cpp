/*
 * Backs the stream code's file operations with Win32 calls on a handle passed as void*, and tears
 * down an input record. A failed read or size query comes back as 0, just as the end of a file or
 * an empty one does. Teardown first releases what the record owns, then the block holding the
 * record.
 */
#include "import/win_input.h"

namespace {

uint32_t ReadFromHandle(void* file, uint8_t* buffer, uint32_t count) {
  DWORD got = 0;
  if (count == 0 || !ReadFile(static_cast<HANDLE>(file), buffer, count, &got, nullptr)) return 0;
  return got;
}

void PutBackOnHandle(void* file, uint32_t count) {
  // Moves back relative to where the last read left the pointer; count must fit a positive LONG.
  SetFilePointer(static_cast<HANDLE>(file), -static_cast<LONG>(count), nullptr, FILE_CURRENT);
}

void SeekOnHandle(void* file, uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  SetFilePointerEx(static_cast<HANDLE>(file), to, nullptr, FILE_BEGIN);
}

uint64_t SizeOfHandle(void* file) {
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(static_cast<HANDLE>(file), &size) || size.QuadPart < 0) return 0;
  return static_cast<uint64_t>(size.QuadPart);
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

const InputFileOps kWindowsFileOps = {ReadFromHandle, PutBackOnHandle, SeekOnHandle, SizeOfHandle};

void FreeInputHandle(HGLOBAL handle) {
  {
    // The inner scope ends the lock before FreeBlock gets the handle.
    InputLock record(handle);
    if (record.get() == nullptr) return;
    ReleaseInput(record.get());
  }
  FreeBlock(handle);
}
