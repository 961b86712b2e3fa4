// What a module that leaks across loads leaves behind in the process: private
// memory, kernel handles, GDI and USER objects, read before and after a run of
// cycles and turned into growth per cycle.
#pragma once

#include <windows.h>
// psapi.h needs the types of windows.h
#include <psapi.h>

#include <cstdint>
#include <cstdio>

#include "tests/common/process_usage.h"

namespace zebtest {

struct Counters {
  int64_t privateUsage;  // the system's figure
  int64_t committed;     // committed private pages, walked
  int64_t heapBusy;      // busy bytes on every heap
  int64_t handles;
  int64_t gdiObjects;
  int64_t userObjects;
};

// Wine keeps the system's private-usage figure coarse; the walk over the
// address space sees every committed private page, heap growth included.
inline int64_t CommittedPrivateBytes() {
  int64_t total = 0;
  MEMORY_BASIC_INFORMATION info{};
  for (auto* at = static_cast<char*>(nullptr);
       VirtualQuery(at, &info, sizeof info) == sizeof info && info.RegionSize != 0;
       at = static_cast<char*>(info.BaseAddress) + info.RegionSize) {
    if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += static_cast<int64_t>(info.RegionSize);
    if (static_cast<char*>(info.BaseAddress) + info.RegionSize < at) break;  // wrapped at the top
  }
  return total;
}

// Wine answers GetProcessHandleCount and GetGuiResources with 0. There the
// counts come from probing: every valid kernel handle value, every live GDI
// object (wine takes a handle's low word alone as its table index), and the
// windows of this process as its USER objects.
inline int64_t ProbedHandles() {
  constexpr uintptr_t kStep = 4;
  constexpr uintptr_t kGapEnd = 4096;  // this many free values after the last used one end the probe
  int64_t count = 0;
  uintptr_t last = 0;
  for (uintptr_t value = kStep; value - last <= kGapEnd * kStep; value += kStep) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++count;
      last = value;
    }
  }
  return count;
}

inline int64_t ProbedGdiObjects() {
  constexpr uintptr_t kFirst = 0x20;
  constexpr uintptr_t kEnd = 0x10000;
  int64_t count = 0;
  for (uintptr_t value = kFirst; value < kEnd; ++value)
    if (GetObjectType(reinterpret_cast<HGDIOBJ>(value)) != 0) ++count;
  return count;
}

inline BOOL CALLBACK CountChild(HWND, LPARAM param) {
  ++*reinterpret_cast<int64_t*>(param);
  return TRUE;
}

inline BOOL CALLBACK CountOwnWindow(HWND window, LPARAM param) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != GetCurrentProcessId()) return TRUE;
  ++*reinterpret_cast<int64_t*>(param);
  EnumChildWindows(window, &CountChild, param);
  return TRUE;
}

inline int64_t OwnWindows() {
  int64_t count = 0;
  EnumWindows(&CountOwnWindow, reinterpret_cast<LPARAM>(&count));
  return count;
}

inline Counters ReadCounters() {
  Counters c{};
  // Wine gives no private-usage figure; committed stands in for it there.
  PROCESS_MEMORY_COUNTERS_EX memory{};
  memory.cb = sizeof memory;
  if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory))
    c.privateUsage = static_cast<int64_t>(memory.PrivateUsage);
  c.committed = CommittedPrivateBytes();
  if (c.privateUsage == 0) c.privateUsage = c.committed;
  c.heapBusy = HeapBusyBytes();
  DWORD handles = 0;
  c.handles = GetProcessHandleCount(GetCurrentProcess(), &handles) && handles != 0 ? handles : ProbedHandles();
  c.gdiObjects = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  if (c.gdiObjects == 0) c.gdiObjects = ProbedGdiObjects();
  c.userObjects = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
  if (c.userObjects == 0) c.userObjects = OwnWindows();
  return c;
}

// The higher of each count.
inline Counters Highest(const Counters& a, const Counters& b) {
  auto high = [](int64_t x, int64_t y) { return x > y ? x : y; };
  return Counters{high(a.privateUsage, b.privateUsage), high(a.committed, b.committed),
                  high(a.heapBusy, b.heapBusy),         high(a.handles, b.handles),
                  high(a.gdiObjects, b.gdiObjects),     high(a.userObjects, b.userObjects)};
}

// Growth per cycle between two readings taken cycles apart.
struct Growth {
  double privateUsage, committed, heapBusy, handles, gdiObjects, userObjects;
};

inline Growth PerCycle(const Counters& from, const Counters& to, int cycles) {
  const double n = cycles > 0 ? cycles : 1;
  return Growth{(to.privateUsage - from.privateUsage) / n, (to.committed - from.committed) / n,
                (to.heapBusy - from.heapBusy) / n,         (to.handles - from.handles) / n,
                (to.gdiObjects - from.gdiObjects) / n,     (to.userObjects - from.userObjects) / n};
}

inline void Print(const char* label, const Counters& before, const Counters& first, const Counters& from,
                  const Counters& to, int cycles) {
  const Growth g = PerCycle(from, to, cycles);
  std::printf("%s: first cycle: private %+lld B, committed %+lld B, heap %+lld B, handles %+lld, GDI %+lld, USER %+lld\n",
              label, static_cast<long long>(first.privateUsage - before.privateUsage),
              static_cast<long long>(first.committed - before.committed),
              static_cast<long long>(first.heapBusy - before.heapBusy),
              static_cast<long long>(first.handles - before.handles),
              static_cast<long long>(first.gdiObjects - before.gdiObjects),
              static_cast<long long>(first.userObjects - before.userObjects));
  std::printf("%s: last %d cycles, per cycle: private %+.1f B, committed %+.1f B, heap %+.1f B, handles %+.3f, "
              "GDI %+.3f, USER %+.3f (handles %lld -> %lld, GDI %lld -> %lld, USER %lld -> %lld)\n",
              label, cycles, g.privateUsage, g.committed, g.heapBusy, g.handles, g.gdiObjects, g.userObjects,
              static_cast<long long>(from.handles), static_cast<long long>(to.handles),
              static_cast<long long>(from.gdiObjects), static_cast<long long>(to.gdiObjects),
              static_cast<long long>(from.userObjects), static_cast<long long>(to.userObjects));
  std::fflush(stdout);
}

}  // namespace zebtest
