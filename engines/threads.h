// The few thread primitives the segment encoder needs, over the Windows API
// of the XP era in the module (critical sections, semaphores, events,
// CreateThread) and over POSIX natively, so that the logic above them runs
// under ThreadSanitizer. None of them is process-wide: each belongs to the
// object that made it. Creation can fail (Ok() false); nothing here throws.
#pragma once

#include <cstdint>

#include "engines/scoped_lock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace zebthreads {

class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void lock();
  void unlock();

 private:
#ifdef _WIN32
  CRITICAL_SECTION section_;
#else
  pthread_mutex_t mutex_;
#endif
};

using MutexGuard = ScopedLock<Mutex>;

// A counting semaphore.
class Semaphore {
 public:
  explicit Semaphore(int32_t initial);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;
  bool Ok() const;
  void Wait();
  void Post(int32_t count = 1);

 private:
#ifdef _WIN32
  HANDLE handle_;
#else
  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
  int32_t count_;
  bool ok_;
#endif
};

// A thread running entry(argument). Join waits for it to return; a thread
// never joined is joined by the destructor.
class Thread {
 public:
  using Entry = void (*)(void* argument);
  Thread() = default;
  ~Thread() { Join(); }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // False when the system refuses the thread (or a test refuses it).
  bool Start(Entry entry, void* argument);
  void Join();

 private:
  Entry entry_ = nullptr;
  void* argument_ = nullptr;
#ifdef _WIN32
  static DWORD WINAPI Run(void* self);
  HANDLE handle_ = nullptr;
  HMODULE module_ = nullptr;
#else
  static void* Run(void* self);
  pthread_t thread_{};
  bool started_ = false;
#endif
};

// The processors this process may run on, at least 1.
int32_t AvailableProcessors();

// For the fault-injection tests: of the thread starts from now on, the
// after-th and the count - 1 after it fail; (0, 0) ends that.
void RefuseThreadStartsForTest(int32_t after, int32_t count);

}  // namespace zebthreads
