/*
 * Sends block and scratch allocations through a replaceable table of four functions. Locking goes
 * straight to Windows, so a replacement must still hand out blocks that GlobalLock accepts.
 */
#include "filter/memory_blocks.h"

namespace {

// These wrappers give the Windows functions the signatures and calling convention the table's
// pointers need.
HGLOBAL GlobalBlock(UINT flags, SIZE_T size) { return GlobalAlloc(flags, size); }
void FreeGlobalBlock(HGLOBAL block) { GlobalFree(block); }
void* HeapScratch(SIZE_T size) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size); }
void FreeHeapScratch(void* scratch) { HeapFree(GetProcessHeap(), 0, scratch); }

const BlockAllocator kWindowsAllocator = {GlobalBlock, FreeGlobalBlock, HeapScratch, FreeHeapScratch};
// Written only by a test before it starts threads; read by every allocation.
const BlockAllocator* allocator = &kWindowsAllocator;

}  // namespace

void SetBlockAllocator(const BlockAllocator* replacement) {
  allocator = replacement != nullptr ? replacement : &kWindowsAllocator;
}

HGLOBAL AllocateBlock(UINT flags, SIZE_T size) { return allocator->allocateBlock(flags, size); }

void FreeBlock(HGLOBAL block) {
  if (block != nullptr) allocator->freeBlock(block);
}

void* AllocateScratch(SIZE_T size) { return allocator->allocateScratch(size); }

void FreeScratch(void* scratch) {
  if (scratch != nullptr) allocator->freeScratch(scratch);
}

void* AllocateLockedBlock(UINT flags, SIZE_T size, HGLOBAL* block) {
  *block = AllocateBlock(flags, size);
  // If locking fails, the block stays in *block and the caller still has to free it.
  return *block != nullptr ? GlobalLock(*block) : nullptr;
}

void FreeLockedBlock(HGLOBAL block) {
  if (block == nullptr) return;
  // For a block whose locking failed, GlobalUnlock finds no lock to end and the block is freed all
  // the same.
  GlobalUnlock(block);
  FreeBlock(block);
}
