/*
 * Swaps entries in a module's import table for wrappers that add to one shared set of totals and
 * then forward to the real function. CountCallsOf finds each slot by its imported name in the hook
 * table, saves the old address where the wrapper will look for it, and installs the wrapper. From
 * then on the module's calls through those slots are counted, while the benchmark's own calls are
 * not. Totals only grow, so a caller takes CurrentCounts before and after a stretch of work and
 * subtracts.
 */
#include "bench/call_counter.h"

#include <cstring>

namespace zebbench {

namespace {

// Running totals for the whole process. Nothing sets them back to zero, which is why measurements
// are differences between two snapshots.
CallCounts counts;

using HeapAllocFn = LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T);
using HeapReAllocFn = LPVOID(WINAPI*)(HANDLE, DWORD, LPVOID, SIZE_T);
using GlobalAllocFn = HGLOBAL(WINAPI*)(UINT, SIZE_T);
using GlobalReAllocFn = HGLOBAL(WINAPI*)(HGLOBAL, SIZE_T, UINT);
using LocalAllocFn = HLOCAL(WINAPI*)(UINT, SIZE_T);
using VirtualAllocFn = LPVOID(WINAPI*)(LPVOID, SIZE_T, DWORD, DWORD);
using ReadFileFn = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
using WriteFileFn = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
using SetFilePointerFn = DWORD(WINAPI*)(HANDLE, LONG, PLONG, DWORD);
using SetFilePointerExFn = BOOL(WINAPI*)(HANDLE, LARGE_INTEGER, PLARGE_INTEGER, DWORD);
using MallocFn = void*(__cdecl*)(size_t);
using CallocFn = void*(__cdecl*)(size_t, size_t);
using ReallocFn = void*(__cdecl*)(void*, size_t);

// These stay null until CountCallsOf meets an import of that name. A wrapper is reached only
// through a slot rewritten after its pointer was filled, so it can forward without a null test.
HeapAllocFn realHeapAlloc;
HeapReAllocFn realHeapReAlloc;
GlobalAllocFn realGlobalAlloc;
GlobalReAllocFn realGlobalReAlloc;
LocalAllocFn realLocalAlloc;
VirtualAllocFn realVirtualAlloc;
ReadFileFn realReadFile;
WriteFileFn realWriteFile;
SetFilePointerFn realSetFilePointer;
SetFilePointerExFn realSetFilePointerEx;
MallocFn realMalloc;
CallocFn realCalloc;
ReallocFn realRealloc;

// The count goes up before forwarding, so a failed allocation is counted too. Nothing runs after
// the real call, which leaves its result and last-error value untouched for the module. The other
// allocation wrappers work the same way.
LPVOID WINAPI CountedHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
  ++counts.allocations;
  return realHeapAlloc(heap, flags, size);
}
LPVOID WINAPI CountedHeapReAlloc(HANDLE heap, DWORD flags, LPVOID memory, SIZE_T size) {
  ++counts.allocations;
  return realHeapReAlloc(heap, flags, memory, size);
}
HGLOBAL WINAPI CountedGlobalAlloc(UINT flags, SIZE_T size) {
  ++counts.allocations;
  return realGlobalAlloc(flags, size);
}
HGLOBAL WINAPI CountedGlobalReAlloc(HGLOBAL memory, SIZE_T size, UINT flags) {
  ++counts.allocations;
  return realGlobalReAlloc(memory, size, flags);
}
HLOCAL WINAPI CountedLocalAlloc(UINT flags, SIZE_T size) {
  ++counts.allocations;
  return realLocalAlloc(flags, size);
}
LPVOID WINAPI CountedVirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
  ++counts.allocations;
  return realVirtualAlloc(address, size, type, protect);
}
// Counts the call whether or not it succeeds, and adds the bytes actually transferred rather than
// the bytes asked for: a request for 4096 near the end of a file that yields 100 adds 100.
BOOL WINAPI CountedReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped) {
  DWORD local = 0;
  if (got == nullptr) got = &local;
  const BOOL ok = realReadFile(file, buffer, size, got, overlapped);
  ++counts.reads;
  counts.readBytes += *got;
  return ok;
}
// Mirrors CountedReadFile, including the local count for a null pointer.
BOOL WINAPI CountedWriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
  DWORD local = 0;
  if (written == nullptr) written = &local;
  const BOOL ok = realWriteFile(file, buffer, size, written, overlapped);
  ++counts.writes;
  counts.writtenBytes += *written;
  return ok;
}
// Moves of distance zero, the usual way to ask for the current position, count as seeks too.
DWORD WINAPI CountedSetFilePointer(HANDLE file, LONG distance, PLONG high, DWORD method) {
  ++counts.seeks;
  return realSetFilePointer(file, distance, high, method);
}
BOOL WINAPI CountedSetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER position, DWORD method) {
  ++counts.seeks;
  return realSetFilePointerEx(file, distance, position, method);
}
void* __cdecl CountedMalloc(size_t size) {
  ++counts.allocations;
  return realMalloc(size);
}
void* __cdecl CountedCalloc(size_t count, size_t size) {
  ++counts.allocations;
  return realCalloc(count, size);
}
// Each call is one allocation, even when the block shrinks or stays in place, so the figure
// measures calls to the allocator and not growth in memory.
void* __cdecl CountedRealloc(void* memory, size_t size) {
  ++counts.allocations;
  return realRealloc(memory, size);
}

struct Hook {
  const char* name;
  void* replacement;
  void** original;
};

// To count another function, add a typed pointer, a wrapper with exactly the same signature and
// calling convention, and a row here. The name must match the import table's spelling, including
// case.
const Hook kHooks[] = {
    {"HeapAlloc", reinterpret_cast<void*>(CountedHeapAlloc), reinterpret_cast<void**>(&realHeapAlloc)},
    {"HeapReAlloc", reinterpret_cast<void*>(CountedHeapReAlloc), reinterpret_cast<void**>(&realHeapReAlloc)},
    {"GlobalAlloc", reinterpret_cast<void*>(CountedGlobalAlloc), reinterpret_cast<void**>(&realGlobalAlloc)},
    {"GlobalReAlloc", reinterpret_cast<void*>(CountedGlobalReAlloc), reinterpret_cast<void**>(&realGlobalReAlloc)},
    {"LocalAlloc", reinterpret_cast<void*>(CountedLocalAlloc), reinterpret_cast<void**>(&realLocalAlloc)},
    {"VirtualAlloc", reinterpret_cast<void*>(CountedVirtualAlloc), reinterpret_cast<void**>(&realVirtualAlloc)},
    {"ReadFile", reinterpret_cast<void*>(CountedReadFile), reinterpret_cast<void**>(&realReadFile)},
    {"WriteFile", reinterpret_cast<void*>(CountedWriteFile), reinterpret_cast<void**>(&realWriteFile)},
    {"SetFilePointer", reinterpret_cast<void*>(CountedSetFilePointer), reinterpret_cast<void**>(&realSetFilePointer)},
    {"SetFilePointerEx", reinterpret_cast<void*>(CountedSetFilePointerEx),
     reinterpret_cast<void**>(&realSetFilePointerEx)},
    {"malloc", reinterpret_cast<void*>(CountedMalloc), reinterpret_cast<void**>(&realMalloc)},
    {"calloc", reinterpret_cast<void*>(CountedCalloc), reinterpret_cast<void**>(&realCalloc)},
    {"realloc", reinterpret_cast<void*>(CountedRealloc), reinterpret_cast<void**>(&realRealloc)},
};

// A linear search is enough, since it runs once per named import while hooking and never while the
// module streams.
const Hook* HookNamed(const char* name) {
  for (const Hook& hook : kHooks)
    if (std::strcmp(hook.name, name) == 0) return &hook;
  return nullptr;
}

}  // namespace

// Meant as later minus earlier; each field is subtracted on its own.
CallCounts operator-(const CallCounts& a, const CallCounts& b) {
  CallCounts d;
  d.allocations = a.allocations - b.allocations;
  d.reads = a.reads - b.reads;
  d.readBytes = a.readBytes - b.readBytes;
  d.writes = a.writes - b.writes;
  d.writtenBytes = a.writtenBytes - b.writtenBytes;
  d.seeks = a.seeks - b.seeks;
  return d;
}

// Walks the loaded image's headers to its import descriptors, one per imported DLL, and patches
// the matching slots. Functions the module looks up at run time with GetProcAddress are not in
// this table and stay uncounted. Run it once per module: a second pass would save the wrapper as
// its own original, and the wrapper would then call itself without end.
int CountCallsOf(HMODULE module) {
  auto* base = reinterpret_cast<uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  // A zero address means the image has no import table to walk.
  if (directory.VirtualAddress == 0) return 0;
  int rewritten = 0;
  for (auto* descriptor = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       descriptor->Name != 0; ++descriptor) {
    if (descriptor->OriginalFirstThunk == 0) continue;  // no name table to match against
    // The two arrays run in parallel: entry i of the first still names the function, while the
    // loader has overwritten entry i of the second with its address. Both pointers must therefore
    // advance together.
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal has no name, so its value must not be followed as an address.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      const Hook* hook = HookNamed(reinterpret_cast<const char*>(byName->Name));
      if (hook == nullptr) continue;
      DWORD oldProtect = 0;
      // The slot's page may be read-only after loading, so it is opened for this one write and its
      // former protection put back afterwards.
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &oldProtect);
      *hook->original = reinterpret_cast<void*>(slots->u1.Function);
      // The original address has to be saved before this store, because the wrapper may be called
      // as soon as the slot points to it.
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(hook->replacement);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, oldProtect, &oldProtect);
      ++rewritten;
    }
  }
  return rewritten;
}

// Returns a copy, so a snapshot stays fixed while counting goes on.
CallCounts CurrentCounts() { return counts; }

}  // namespace zebbench
