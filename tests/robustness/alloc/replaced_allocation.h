// The whole program's malloc, calloc, realloc and operator new replaced, for
// the native allocation sweeps under AddressSanitizer: each asks the test's
// RefuseAllocation() first, then calls the sanitizer's own. Included by one
// file of a program.
#pragma once

#include <cstdlib>
#include <new>

// The sanitizer's own allocation functions, behind the ones replaced here.
extern "C" void* __interceptor_malloc(size_t size);
extern "C" void* __interceptor_calloc(size_t count, size_t size);
extern "C" void* __interceptor_realloc(void* block, size_t size);

// Defined by the test. It runs before the sanitizer has mapped its shadow
// memory, so it and all it calls must not be instrumented.
bool RefuseAllocation();

extern "C" __attribute__((no_sanitize_address)) void* malloc(size_t size) {
  return RefuseAllocation() ? nullptr : __interceptor_malloc(size);
}
extern "C" __attribute__((no_sanitize_address)) void* calloc(size_t count, size_t size) {
  return RefuseAllocation() ? nullptr : __interceptor_calloc(count, size);
}
extern "C" __attribute__((no_sanitize_address)) void* realloc(void* block, size_t size) {
  return RefuseAllocation() ? nullptr : __interceptor_realloc(block, size);
}

namespace allocsweep {
inline void* NewObject(size_t size) {
  void* object = std::malloc(size != 0 ? size : 1);
  if (object == nullptr) throw std::bad_alloc();
  return object;
}
}  // namespace allocsweep

// Objects come from the malloc above and go back to free, in every form, so
// that none of them is paired with the sanitizer's own operator delete.
void* operator new(size_t size) { return allocsweep::NewObject(size); }
void* operator new[](size_t size) { return allocsweep::NewObject(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }
void operator delete(void* object) noexcept { std::free(object); }
void operator delete[](void* object) noexcept { std::free(object); }
void operator delete(void* object, size_t) noexcept { std::free(object); }
void operator delete[](void* object, size_t) noexcept { std::free(object); }
void operator delete(void* object, const std::nothrow_t&) noexcept { std::free(object); }
void operator delete[](void* object, const std::nothrow_t&) noexcept { std::free(object); }
