#include "filter/memory_blocks.h"

void* AllocateLockedBlock(UINT flags, SIZE_T size, HGLOBAL* block) {
  *block = GlobalAlloc(flags, size);
  return *block != nullptr ? GlobalLock(*block) : nullptr;
}

void FreeLockedBlock(HGLOBAL block) {
  if (block == nullptr) return;
  GlobalUnlock(block);
  GlobalFree(block);
}
