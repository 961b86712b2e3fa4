// The module's entry point: attach, and the release at unload.
//
// Hosts load the filter when they need it and free it afterwards, hundreds of
// times in one process. The static C++ runtime takes things on first use that
// it never gives back, since for it unload means process exit: the exception
// emergency pool, and semaphores for its locks (the unwinder's frame list,
// static-initialisation guards) and emulated-TLS slots. Its calls to
// CreateSemaphoreW, CloseHandle, TlsAlloc and TlsFree are routed through this
// file at link time (--wrap on the import symbols), so that what is still
// open after the runtime's own teardown is released here.
//
// At process exit the system has already ended the other threads, which may
// have held any lock: then nothing is touched, not even the runtime's teardown.
#include <windows.h>

#include "filter/module.h"

namespace __gnu_cxx {
void __freeres() noexcept;  // libstdc++: frees the exception emergency pool
}

extern "C" BOOL WINAPI DllMainCRTStartup(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {

// The runtime makes a handful of each; more than fit are left to the process.
constexpr int kTrackedSlots = 32;
HANDLE volatile g_semaphores[kTrackedSlots];
LONG volatile g_tlsSlots[kTrackedSlots];  // TLS index + 1; 0 is a free entry

void TrackSemaphore(HANDLE semaphore) {
  for (HANDLE volatile& slot : g_semaphores)
    if (InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(&slot), semaphore, nullptr) == nullptr)
      return;
}

void ForgetSemaphore(HANDLE handle) {
  for (HANDLE volatile& slot : g_semaphores)
    if (InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(&slot), nullptr, handle) == handle) return;
}

void TrackTls(DWORD index) {
  const LONG entry = static_cast<LONG>(index) + 1;
  for (LONG volatile& slot : g_tlsSlots)
    if (InterlockedCompareExchange(&slot, entry, 0) == 0) return;
}

void ForgetTls(DWORD index) {
  const LONG entry = static_cast<LONG>(index) + 1;
  for (LONG volatile& slot : g_tlsSlots)
    if (InterlockedCompareExchange(&slot, 0, entry) == entry) return;
}

}  // namespace

// The import slots as the linker sees them: every reference to
// __imp__CreateSemaphoreW@16 in the module becomes one to the __wrap_ slot
// below, and the __real_ slot is the system's.
extern "C" {
extern decltype(&CreateSemaphoreW) RealCreateSemaphoreW __asm__("___real__imp__CreateSemaphoreW@16");
extern decltype(&CloseHandle) RealCloseHandle __asm__("___real__imp__CloseHandle@4");
extern decltype(&TlsAlloc) RealTlsAlloc __asm__("___real__imp__TlsAlloc@0");
extern decltype(&TlsFree) RealTlsFree __asm__("___real__imp__TlsFree@4");
}

namespace {

HANDLE WINAPI TrackedCreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initial, LONG maximum, LPCWSTR name) {
  HANDLE semaphore = RealCreateSemaphoreW(attributes, initial, maximum, name);
  if (semaphore != nullptr) TrackSemaphore(semaphore);
  return semaphore;
}

BOOL WINAPI TrackedCloseHandle(HANDLE handle) {
  ForgetSemaphore(handle);
  return RealCloseHandle(handle);
}

DWORD WINAPI TrackedTlsAlloc() {
  const DWORD index = RealTlsAlloc();
  if (index != TLS_OUT_OF_INDEXES) TrackTls(index);
  return index;
}

BOOL WINAPI TrackedTlsFree(DWORD index) {
  ForgetTls(index);
  return RealTlsFree(index);
}

// After the runtime's teardown (static destructors, frame deregistration):
// whatever it still holds goes back.
void ReleaseRuntime() {
  __gnu_cxx::__freeres();
  for (HANDLE volatile& slot : g_semaphores) {
    HANDLE semaphore = InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&slot), nullptr);
    if (semaphore != nullptr) RealCloseHandle(semaphore);
  }
  for (LONG volatile& slot : g_tlsSlots) {
    const LONG entry = InterlockedExchange(&slot, 0);
    if (entry != 0) RealTlsFree(static_cast<DWORD>(entry - 1));
  }
}

}  // namespace

extern "C" {
decltype(&CreateSemaphoreW) WrapCreateSemaphoreW __asm__("___wrap__imp__CreateSemaphoreW@16") =
    &TrackedCreateSemaphoreW;
decltype(&CloseHandle) WrapCloseHandle __asm__("___wrap__imp__CloseHandle@4") = &TrackedCloseHandle;
decltype(&TlsAlloc) WrapTlsAlloc __asm__("___wrap__imp__TlsAlloc@0") = &TrackedTlsAlloc;
decltype(&TlsFree) WrapTlsFree __asm__("___wrap__imp__TlsFree@4") = &TrackedTlsFree;

// The entry point in place of the C runtime's, which it calls.
BOOL WINAPI ModuleEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) return TRUE;
  const BOOL ok = DllMainCRTStartup(instance, reason, reserved);
  if (reason == DLL_PROCESS_ATTACH && ok) AttachModule(instance);
  if (reason == DLL_PROCESS_DETACH) ReleaseRuntime();
  return ok;
}
}
