// Windows side of the input handle: the file functions over a file handle and
// the movable blocks the handle and its buffers live in.
#pragma once

#include <windows.h>

#include "import/input_record.h"
#include "import/stream.h"

// ReadFile and SetFilePointer on the HANDLE kept in InputRecord::file.
extern const InputFileOps kWindowsFileOps;

// The flags of every handle block: movable, zero-filled, shareable.
constexpr UINT kHandleBlockFlags = GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DDESHARE;
constexpr UINT kBufferBlockFlags = GMEM_MOVEABLE | GMEM_ZEROINIT;

// Locks a host's input handle; null for a null handle or one that cannot be locked.
InputRecord* LockInput(HGLOBAL handle);

// Runs use on the locked record of a host's input handle and returns its
// answer; 0 for a null handle, which touches nothing.
template <typename Use>
int32_t WithLockedInput(HGLOBAL handle, Use use) {
  InputRecord* record = LockInput(handle);
  if (record == nullptr) return 0;
  int32_t answer = use(record);
  GlobalUnlock(handle);
  return answer;
}

// Unlocks and frees a buffer block, if there is one.
void FreeBufferBlock(HGLOBAL block);

// Destroys the engine, frees both buffers and closes the file: all the record owns.
void ReleaseInput(InputRecord* record);
