// The movable global-memory blocks that handles, their buffers and the
// options dialog's state live in, and the lock a handle is used under.
#pragma once

#include <windows.h>

// A handle's block, and the dialog's state: movable, zero-filled, shareable.
constexpr UINT kHandleBlockFlags = GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DDESHARE;
// A buffer that a handle owns: movable and zero-filled.
constexpr UINT kBufferBlockFlags = GMEM_MOVEABLE | GMEM_ZEROINIT;

// Allocates a block and locks it until FreeLockedBlock. Null when either step
// fails; *block then still holds what was allocated, for FreeLockedBlock.
void* AllocateLockedBlock(UINT flags, SIZE_T size, HGLOBAL* block);
// Unlocks and frees a block, if there is one.
void FreeLockedBlock(HGLOBAL block);

// A handle an open is still building: freed with its free function when the
// open leaves early, by a failure or by an exception, unless Keep hands it to
// the host. Declare it before any lock on the handle, so the lock ends first.
class PendingHandle {
 public:
  PendingHandle(HGLOBAL handle, void (*free)(HGLOBAL)) : handle_(handle), free_(free) {}
  ~PendingHandle() {
    if (handle_ != nullptr) free_(handle_);
  }
  PendingHandle(const PendingHandle&) = delete;
  PendingHandle& operator=(const PendingHandle&) = delete;
  HGLOBAL Keep() {
    HGLOBAL handle = handle_;
    handle_ = nullptr;
    return handle;
  }

 private:
  HGLOBAL handle_;
  void (*free_)(HGLOBAL);
};

// Locks a host's handle for the length of a call; a null handle, or one that
// cannot be locked, gives a null record.
template <typename Record>
class HandleLock {
 public:
  explicit HandleLock(HGLOBAL handle)
      : handle_(handle), record_(handle != nullptr ? static_cast<Record*>(GlobalLock(handle)) : nullptr) {}
  ~HandleLock() { Release(); }
  HandleLock(const HandleLock&) = delete;
  HandleLock& operator=(const HandleLock&) = delete;
  Record* operator->() const { return record_; }
  Record* get() const { return record_; }
  // Unlocks early, before the handle is freed.
  void Release() {
    if (record_ != nullptr) GlobalUnlock(handle_);
    record_ = nullptr;
  }

 private:
  HGLOBAL handle_;
  Record* record_;
};
