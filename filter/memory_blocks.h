// The movable global-memory blocks that handles, their buffers and the
// options dialog's state live in, and the lock a handle is used under.
#pragma once

#include <windows.h>

// A handle's block, and the dialog's state: movable, zero-filled, shareable.
constexpr UINT kHandleBlockFlags = GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DDESHARE;
// A buffer that a handle owns: movable and zero-filled.
constexpr UINT kBufferBlockFlags = GMEM_MOVEABLE | GMEM_ZEROINIT;

// Every global-memory block and every heap scratch buffer of the module comes
// from these four, so that a test linking the filter's code can count them
// and make any one of them fail.
HGLOBAL AllocateBlock(UINT flags, SIZE_T size);
void FreeBlock(HGLOBAL block);
// Zero-filled, from the process heap; null when the heap has no room.
void* AllocateScratch(SIZE_T size);
void FreeScratch(void* scratch);

// What the four call. The module uses Windows' own throughout.
struct BlockAllocator {
  HGLOBAL (*allocateBlock)(UINT flags, SIZE_T size);
  void (*freeBlock)(HGLOBAL block);
  void* (*allocateScratch)(SIZE_T size);
  void (*freeScratch)(void* scratch);
};
// For tests that link the filter's code directly, before any other thread
// uses it; null puts Windows' own back.
void SetBlockAllocator(const BlockAllocator* allocator);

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

// Locks a host's handle for the length of a call; a null handle, one that
// cannot be locked, or one another call is using gives a null record.
//
// Two threads on one handle at once are a host error, but the module lives in
// the host's process: two calls interleaving on one engine, file and buffer
// would corrupt the heap that every other handle lives in, or crash. The
// record's busy flag, taken on entry and cleared on exit, turns the second
// caller away at once with its call's failure value. A call that needs the
// record twice (a close that frees it) releases its first lock before.
template <typename Record>
class HandleLock {
 public:
  explicit HandleLock(HGLOBAL handle) : handle_(handle), record_(Take(handle)) {}
  ~HandleLock() { Release(); }
  HandleLock(const HandleLock&) = delete;
  HandleLock& operator=(const HandleLock&) = delete;
  Record* operator->() const { return record_; }
  Record* get() const { return record_; }
  // Ends the use early, before the handle is freed.
  void Release() {
    if (record_ == nullptr) return;
    InterlockedExchange(&record_->busy, 0);
    GlobalUnlock(handle_);
    record_ = nullptr;
  }

 private:
  static Record* Take(HGLOBAL handle) {
    if (handle == nullptr) return nullptr;
    auto* record = static_cast<Record*>(GlobalLock(handle));
    if (record == nullptr) return nullptr;
    if (InterlockedCompareExchange(&record->busy, 1, 0) != 0) {
      GlobalUnlock(handle);
      return nullptr;
    }
    return record;
  }

  HGLOBAL handle_;
  Record* record_;
};
