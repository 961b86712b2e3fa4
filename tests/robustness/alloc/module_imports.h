// The built module's imports pointed at the test's own functions: its C
// runtime's malloc, calloc and realloc refuse the N-th call of a flow, and
// every block the module takes on the counting thread or on a thread the
// module started (those three, and Windows' global, local and heap blocks)
// is kept until it is given back. The module's CreateThread is seen too: the
// threads it starts are marked, kept so that a test can see they have all
// ended, and the N-th start of a run can be refused.
#pragma once

#include <windows.h>

#include <cstring>
#include <new>
#include <set>
#include <vector>

namespace allocsweep {

// Points the module's import of name from dll at replacement; returns what
// it pointed at, or null when the module does not import it.
inline void* RedirectImport(HMODULE module, const char* dll, const char* name, void* replacement) {
  auto* base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       entry->Name != 0; ++entry) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) continue;
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0) continue;
      DWORD protection = 0;
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection);
      void* previous = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
      return previous;
    }
  }
  return nullptr;
}

// Marks the threads the module starts (a thread-local slot set at their
// start), so that the counter knows them.
inline DWORD ModuleThreadMark() {
  static const DWORD index = TlsAlloc();
  return index;
}
inline bool OnModuleThread() { return TlsGetValue(ModuleThreadMark()) != nullptr; }

// The counting thread (the one the module's code of the flow runs on) counts
// while armed, during the flow's export calls; the module's own threads run
// between those calls too, so they count for the whole run (while tracking).
// Workers allocate and free while the counting thread does: the count and
// the refusal are interlocked and the set of blocks is locked. failAt,
// armed and tracking change only while no thread of the module runs (a
// save's workers live from its open to its close). The set lives in this
// program's heap, whose allocations do not pass through the module's imports.
struct Counter {
  DWORD thread = GetCurrentThreadId();
  bool armed = false;     // runtime allocations are counted towards failAt
  bool tracking = false;  // blocks taken are kept in live
  long failAt = 0;
  volatile LONG seen = 0;
  volatile LONG refused = 0;
  std::set<void*> live;
  CRITICAL_SECTION liveLock;

  Counter() { InitializeCriticalSection(&liveLock); }
  Counter(const Counter&) = delete;
  Counter& operator=(const Counter&) = delete;

  bool OnThread() const { return GetCurrentThreadId() == thread || OnModuleThread(); }
  bool Counting() const { return GetCurrentThreadId() == thread ? armed : tracking && OnModuleThread(); }
  bool Refuse() {
    if (!Counting()) return false;
    if (InterlockedIncrement(&seen) != failAt) return false;
    InterlockedExchange(&refused, 1);
    return true;
  }
  void Took(void* block) {
    if (block == nullptr || !tracking || !OnThread()) return;
    EnterCriticalSection(&liveLock);
    live.insert(block);
    LeaveCriticalSection(&liveLock);
  }
  void Gave(void* block) {
    if (block == nullptr || !tracking || !OnThread()) return;
    EnterCriticalSection(&liveLock);
    live.erase(block);
    LeaveCriticalSection(&liveLock);
  }
  // Before a run: the N-th runtime allocation fails (0: none), nothing kept yet.
  void Start(long n) {
    live.clear();
    failAt = n;
    seen = 0;
    refused = 0;
    tracking = true;
  }
};

inline Counter& TheCounter() {
  static Counter counter;
  return counter;
}

// The module's thread starts: counted from the last Reset, the from-th and
// the count - 1 after it refused (as the system refuses one without the
// memory for its stack), and a handle kept of each thread started.
struct ThreadStarts {
  HANDLE(WINAPI* real)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD) = nullptr;
  volatile LONG starts = 0;
  LONG refuseFrom = 0;
  LONG refuseCount = 0;
  std::vector<HANDLE> started;
  CRITICAL_SECTION lock;

  ThreadStarts() { InitializeCriticalSection(&lock); }
  ThreadStarts(const ThreadStarts&) = delete;
  ThreadStarts& operator=(const ThreadStarts&) = delete;

  // Only while no thread of the module is being started.
  void Reset(LONG from = 0, LONG count = 0) {
    for (HANDLE h : started) CloseHandle(h);
    started.clear();
    starts = 0;
    refuseFrom = from;
    refuseCount = count;
  }
  // Threads started since Reset that are still running.
  int Running() {
    EnterCriticalSection(&lock);
    int running = 0;
    for (HANDLE h : started) running += WaitForSingleObject(h, 0) != WAIT_OBJECT_0;
    LeaveCriticalSection(&lock);
    return running;
  }
  int Started() {
    EnterCriticalSection(&lock);
    const int count = static_cast<int>(started.size());
    LeaveCriticalSection(&lock);
    return count;
  }
};

inline ThreadStarts& TheThreadStarts() {
  static ThreadStarts starts;
  return starts;
}

struct MarkedLaunch {
  LPTHREAD_START_ROUTINE start;
  LPVOID argument;
};

inline DWORD WINAPI MarkedThreadStart(LPVOID param) {
  const MarkedLaunch launch = *static_cast<MarkedLaunch*>(param);
  delete static_cast<MarkedLaunch*>(param);
  TlsSetValue(ModuleThreadMark(), reinterpret_cast<LPVOID>(1));
  return launch.start(launch.argument);
}

inline HANDLE WINAPI CountedCreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                                         LPVOID argument, DWORD flags, LPDWORD id) {
  ThreadStarts& starts = TheThreadStarts();
  const LONG n = InterlockedIncrement(&starts.starts);
  if (n >= starts.refuseFrom && n < starts.refuseFrom + starts.refuseCount) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* launch = new (std::nothrow) MarkedLaunch{start, argument};
  if (launch == nullptr) return nullptr;
  HANDLE thread = starts.real(security, stack, &MarkedThreadStart, launch, flags, id);
  if (thread == nullptr) {
    delete launch;
    return nullptr;
  }
  HANDLE kept = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &kept, SYNCHRONIZE, FALSE, 0)) {
    EnterCriticalSection(&starts.lock);
    starts.started.push_back(kept);
    LeaveCriticalSection(&starts.lock);
  }
  return thread;
}

struct RealFunctions {
  void*(__cdecl* malloc)(size_t) = nullptr;
  void*(__cdecl* calloc)(size_t, size_t) = nullptr;
  void*(__cdecl* realloc)(void*, size_t) = nullptr;
  void(__cdecl* free)(void*) = nullptr;
  HGLOBAL(WINAPI* globalAlloc)(UINT, SIZE_T) = nullptr;
  HGLOBAL(WINAPI* globalFree)(HGLOBAL) = nullptr;
  HLOCAL(WINAPI* localAlloc)(UINT, SIZE_T) = nullptr;
  HLOCAL(WINAPI* localFree)(HLOCAL) = nullptr;
  LPVOID(WINAPI* heapAlloc)(HANDLE, DWORD, SIZE_T) = nullptr;
  BOOL(WINAPI* heapFree)(HANDLE, DWORD, LPVOID) = nullptr;
};

inline RealFunctions& Real() {
  static RealFunctions real;
  return real;
}

inline void* __cdecl CountedMalloc(size_t size) {
  if (TheCounter().Refuse()) return nullptr;
  void* block = Real().malloc(size);
  TheCounter().Took(block);
  return block;
}
inline void* __cdecl CountedCalloc(size_t count, size_t size) {
  if (TheCounter().Refuse()) return nullptr;
  void* block = Real().calloc(count, size);
  TheCounter().Took(block);
  return block;
}
inline void* __cdecl CountedRealloc(void* block, size_t size) {
  if (TheCounter().Refuse()) return nullptr;
  void* moved = Real().realloc(block, size);
  if (moved != nullptr || size == 0) TheCounter().Gave(block);
  TheCounter().Took(moved);
  return moved;
}
inline void __cdecl CountedFree(void* block) {
  TheCounter().Gave(block);
  Real().free(block);
}
inline HGLOBAL WINAPI CountedGlobalAlloc(UINT flags, SIZE_T size) {
  HGLOBAL block = Real().globalAlloc(flags, size);
  TheCounter().Took(block);
  return block;
}
inline HGLOBAL WINAPI CountedGlobalFree(HGLOBAL block) {
  TheCounter().Gave(block);
  return Real().globalFree(block);
}
inline HLOCAL WINAPI CountedLocalAlloc(UINT flags, SIZE_T size) {
  HLOCAL block = Real().localAlloc(flags, size);
  TheCounter().Took(block);
  return block;
}
inline HLOCAL WINAPI CountedLocalFree(HLOCAL block) {
  TheCounter().Gave(block);
  return Real().localFree(block);
}
inline LPVOID WINAPI CountedHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
  void* block = Real().heapAlloc(heap, flags, size);
  TheCounter().Took(block);
  return block;
}
inline BOOL WINAPI CountedHeapFree(HANDLE heap, DWORD flags, LPVOID block) {
  TheCounter().Gave(block);
  return Real().heapFree(heap, flags, block);
}

// Redirects all of them, and CreateThread; false when the module lacks one of
// the runtime's four.
inline bool CountModuleAllocations(HMODULE module) {
  RealFunctions& real = Real();
  auto redirect = [&](const char* dll, const char* name, auto replacement, auto* slot) {
    *slot = reinterpret_cast<decltype(+*slot)>(RedirectImport(module, dll, name, reinterpret_cast<void*>(replacement)));
  };
  redirect("msvcrt.dll", "malloc", &CountedMalloc, &real.malloc);
  redirect("msvcrt.dll", "calloc", &CountedCalloc, &real.calloc);
  redirect("msvcrt.dll", "realloc", &CountedRealloc, &real.realloc);
  redirect("msvcrt.dll", "free", &CountedFree, &real.free);
  redirect("kernel32.dll", "GlobalAlloc", &CountedGlobalAlloc, &real.globalAlloc);
  redirect("kernel32.dll", "GlobalFree", &CountedGlobalFree, &real.globalFree);
  redirect("kernel32.dll", "LocalAlloc", &CountedLocalAlloc, &real.localAlloc);
  redirect("kernel32.dll", "LocalFree", &CountedLocalFree, &real.localFree);
  redirect("kernel32.dll", "HeapAlloc", &CountedHeapAlloc, &real.heapAlloc);
  redirect("kernel32.dll", "HeapFree", &CountedHeapFree, &real.heapFree);
  ModuleThreadMark();
  redirect("kernel32.dll", "CreateThread", &CountedCreateThread, &TheThreadStarts().real);
  return real.malloc != nullptr && real.calloc != nullptr && real.realloc != nullptr && real.free != nullptr;
}

}  // namespace allocsweep
