/*
 * Provides a mutex, a counting semaphore, a joinable thread and a processor count, once over the
 * Windows API and once over pthreads; one half is compiled. Start first asks the shared test
 * counters whether to refuse, then stores entry and argument in the Thread object, from which Run
 * reads them on the new thread. The object must therefore outlive its thread, which the
 * destructor's Join ensures.
 */
#include "engines/threads.h"

#include <atomic>

#ifndef _WIN32
#include <sched.h>
#include <unistd.h>
#endif

namespace zebthreads {

namespace {
// Test-only: a count of starts to let through, then of starts to refuse.
std::atomic<int32_t> g_startsAllowed{0};
std::atomic<int32_t> g_startsRefused{0};

// Each call uses up one count, allowed starts first. After RefuseThreadStartsForTest(3, 2) the
// counters hold 2 and 2: starts one and two pass, three and four are refused, five passes. A
// failed exchange reloads the local value, so two threads cannot use up the same count.
bool StartRefused() {
  if (g_startsRefused.load() == 0) return false;
  int32_t allowed = g_startsAllowed.load();
  while (allowed > 0)
    if (g_startsAllowed.compare_exchange_weak(allowed, allowed - 1)) return false;
  int32_t refused = g_startsRefused.load();
  while (refused > 0)
    if (g_startsRefused.compare_exchange_weak(refused, refused - 1)) return true;
  return false;
}
}  // namespace

void RefuseThreadStartsForTest(int32_t after, int32_t count) {
  // Stored before the refusals: while those are 0, StartRefused returns early and does not look at
  // this counter.
  g_startsAllowed.store(after > 0 ? after - 1 : 0);
  g_startsRefused.store(count);
}

#ifdef _WIN32

Mutex::Mutex() { InitializeCriticalSection(&section_); }
Mutex::~Mutex() { DeleteCriticalSection(&section_); }
void Mutex::lock() { EnterCriticalSection(&section_); }
void Mutex::unlock() { LeaveCriticalSection(&section_); }

// The A form: the module's entry point tracks the runtime's own W semaphores.
Semaphore::Semaphore(int32_t initial) : handle_(CreateSemaphoreA(nullptr, initial, 0x7FFFFFFF, nullptr)) {}
Semaphore::~Semaphore() {
  if (handle_ != nullptr) CloseHandle(handle_);
}
bool Semaphore::Ok() const { return handle_ != nullptr; }
void Semaphore::Wait() { WaitForSingleObject(handle_, INFINITE); }
void Semaphore::Post(int32_t count) { ReleaseSemaphore(handle_, count, nullptr); }

// Each thread holds a reference to the module it runs in, taken before it
// starts and given back as it ends (FreeLibraryAndExitThread): a host that
// frees the module while a save is open cannot unload code that a thread is
// still inside.
DWORD WINAPI Thread::Run(void* self) {
  Thread* t = static_cast<Thread*>(self);
  HMODULE module = t->module_;
  t->entry_(t->argument_);
  // Does not return. A plain FreeLibrary could unmap the very code it would return to.
  if (module != nullptr) FreeLibraryAndExitThread(module, 0);
  return 0;
}

bool Thread::Start(Entry entry, void* argument) {
  // The handle is tested first, so starting a running thread again uses up no test count.
  if (handle_ != nullptr || StartRefused()) return false;
  entry_ = entry;
  argument_ = argument;
  module_ = nullptr;
  // The address of Run identifies the module, whatever its file is called, and the call raises its
  // reference count.
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&Thread::Run),
                          &module_))
    return false;
  handle_ = CreateThread(nullptr, 0, &Thread::Run, this, 0, nullptr);
  if (handle_ == nullptr) {
    // No thread exists to give the reference back, so it is returned here.
    FreeLibrary(module_);
    module_ = nullptr;
  }
  return handle_ != nullptr;
}

void Thread::Join() {
  if (handle_ == nullptr) return;
  WaitForSingleObject(handle_, INFINITE);
  CloseHandle(handle_);
  // Lets the destructor's Join return at once and the object be started again.
  handle_ = nullptr;
}

int32_t AvailableProcessors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  int32_t count = 0;
  // Each step clears the lowest set bit: 1011, 1010, 1000, 0 counts three processors.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
    for (; process != 0; process &= process - 1) ++count;
  if (count == 0) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    count = static_cast<int32_t>(info.dwNumberOfProcessors);
  }
  return count < 1 ? 1 : count;
}

#else

Mutex::Mutex() { pthread_mutex_init(&mutex_, nullptr); }
Mutex::~Mutex() { pthread_mutex_destroy(&mutex_); }
void Mutex::lock() { pthread_mutex_lock(&mutex_); }
void Mutex::unlock() { pthread_mutex_unlock(&mutex_); }

Semaphore::Semaphore(int32_t initial) : count_(initial) {
  ok_ = pthread_mutex_init(&mutex_, nullptr) == 0;
  ok_ = pthread_cond_init(&cond_, nullptr) == 0 && ok_;
}
Semaphore::~Semaphore() {
  pthread_cond_destroy(&cond_);
  pthread_mutex_destroy(&mutex_);
}
bool Semaphore::Ok() const { return ok_; }
// The count is tested again after each wake-up, since Post wakes all waiters: after Post(1) one
// takes the count back to 0 and the others sleep on.
void Semaphore::Wait() {
  pthread_mutex_lock(&mutex_);
  while (count_ == 0) pthread_cond_wait(&cond_, &mutex_);
  --count_;
  pthread_mutex_unlock(&mutex_);
}
void Semaphore::Post(int32_t count) {
  pthread_mutex_lock(&mutex_);
  count_ += count;
  pthread_cond_broadcast(&cond_);
  pthread_mutex_unlock(&mutex_);
}

void* Thread::Run(void* self) {
  Thread* t = static_cast<Thread*>(self);
  t->entry_(t->argument_);
  return nullptr;
}

bool Thread::Start(Entry entry, void* argument) {
  if (started_ || StartRefused()) return false;
  entry_ = entry;
  argument_ = argument;
  started_ = pthread_create(&thread_, nullptr, &Thread::Run, this) == 0;
  return started_;
}

void Thread::Join() {
  if (!started_) return;
  pthread_join(thread_, nullptr);
  started_ = false;
}

int32_t AvailableProcessors() {
  cpu_set_t set;
  // Counts the processors in the affinity mask; a failed call, or an empty set, falls through to
  // the number online.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online < 1 ? 1 : static_cast<int32_t>(online);
}

#endif

}  // namespace zebthreads
