// The module's one kind of lock. It lives in someone else's process and must
// load on Windows XP: no SRW lock or one-time initialisation there, and a
// critical section would need setting up at attach and deleting at detach.
// This one is constant-initialised and needs neither. It is held for short
// work only (a list walk, a library's set-up, one settings operation).
#pragma once

#include <atomic>

#include "engines/scoped_lock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

class SpinLock {
 public:
  constexpr SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  void lock() {
    for (unsigned attempt = 0; held_.exchange(1, std::memory_order_acquire) != 0; ++attempt) {
      // Read before trying again, so a waiting core does not keep the line busy.
      while (held_.load(std::memory_order_relaxed) != 0) Pause(attempt++);
    }
  }
  void unlock() { held_.store(0, std::memory_order_release); }

 private:
  // A holder that the scheduler preempted is let run: after a short spin the
  // waiter gives up its slice, and after long waits it sleeps, so that a
  // holder of lower priority is not starved by the waiters.
  static void Pause(unsigned attempt) {
#ifdef _WIN32
    if (attempt < 64)
      YieldProcessor();
    else if (attempt < 256)
      SwitchToThread();
    else
      Sleep(1);
#else
    if (attempt >= 64) sched_yield();
#endif
  }

  std::atomic<int> held_{0};
};

using SpinGuard = ScopedLock<SpinLock>;
