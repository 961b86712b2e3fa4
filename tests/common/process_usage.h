// What a test reads of its own process to see leaks: heap, private memory
// and handles.
#pragma once

#include <windows.h>
// psapi.h needs the types of windows.h
#include <psapi.h>

#include <algorithm>
#include <cstdint>

namespace zebtest {

// Busy bytes on every heap of the process: the global blocks, the engines' and
// the runtime's allocations all live there.
inline int64_t HeapBusyBytes() {
  HANDLE heaps[64];
  const DWORD count = std::min<DWORD>(GetProcessHeaps(64, heaps), 64);
  int64_t busy = 0;
  for (DWORD i = 0; i < count; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heaps[i], &entry))
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += entry.cbData;
    HeapUnlock(heaps[i]);
  }
  return busy;
}

// Committed private memory: catches what the heap walk cannot see (blocks the
// heap takes straight from virtual memory).
inline int64_t PrivateBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)
             ? static_cast<int64_t>(counters.PagefileUsage)
             : 0;
}

// The handle count where the system gives it; otherwise the value of a fresh
// handle, which takes the lowest free slot and so climbs when handles leak.
inline DWORD HandleCount() {
  DWORD n = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &n) && n != 0) return n;
  HANDLE probe = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (probe == nullptr) return 0;
  CloseHandle(probe);
  return static_cast<DWORD>(reinterpret_cast<uintptr_t>(probe) / 4);
}

}  // namespace zebtest
