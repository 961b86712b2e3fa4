// Runs one function on many threads at once and waits for all of them. The
// cross compiler's thread model has no std::thread, so Windows threads are
// made directly there. The threads are released together, so that their
// calls overlap from the start.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <thread>
#endif

namespace zebtest {

namespace threads_detail {

struct Start {
  const std::function<void(int)>* fn;
  int index;
  std::atomic<int>* ready;
  std::atomic<bool>* go;
  std::atomic<int>* finished;
};

inline void GiveWay() {
#ifdef _WIN32
  SwitchToThread();
#else
  std::this_thread::yield();
#endif
}

inline void Body(Start* s) {
  s->ready->fetch_add(1);
  while (!s->go->load()) GiveWay();
  (*s->fn)(s->index);
  s->finished->fetch_add(1);
}

#ifdef _WIN32
inline DWORD WINAPI ThreadEntry(LPVOID start) {
  Body(static_cast<Start*>(start));
  return 0;
}
#endif

}  // namespace threads_detail

enum class ThreadsResult { kAllDone, kNotStarted, kHung };

// fn(index) for index 0 .. count - 1, each on its own thread. kNotStarted
// when a thread could not be made (the others still run and are waited
// for); kHung when they have not all returned within the time limit. The
// threads of a hung run are left as they are, with their state, so the
// caller must end the process then.
inline ThreadsResult RunThreads(int count, const std::function<void(int)>& fn,
                                std::chrono::seconds limit = std::chrono::seconds(600)) {
  using threads_detail::Start;
  // Static: a hung thread may still reach them after this call has returned.
  static std::atomic<int> ready, finished;
  static std::atomic<bool> go;
  ready = 0;
  finished = 0;
  go = false;
  auto* starts = new std::vector<Start>(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) (*starts)[static_cast<size_t>(i)] = {&fn, i, &ready, &go, &finished};
  int started = 0;
#ifdef _WIN32
  std::vector<HANDLE> threads;
  for (Start& s : *starts) {
    HANDLE h = CreateThread(nullptr, 0, threads_detail::ThreadEntry, &s, 0, nullptr);
    if (h != nullptr) threads.push_back(h);
  }
  started = static_cast<int>(threads.size());
#else
  std::vector<std::thread> threads;
  for (Start& s : *starts) threads.emplace_back(threads_detail::Body, &s);
  started = count;
#endif
  while (ready.load() < started) threads_detail::GiveWay();
  go = true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (finished.load() < started && std::chrono::steady_clock::now() < deadline) {
#ifdef _WIN32
    Sleep(1);
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
#endif
  }
  const bool hung = finished.load() < started;
#ifdef _WIN32
  for (HANDLE h : threads) {
    if (!hung) WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
#else
  for (std::thread& t : threads) {
    if (hung)
      t.detach();
    else
      t.join();
  }
#endif
  if (hung) return ThreadsResult::kHung;
  delete starts;
  return started == count ? ThreadsResult::kAllDone : ThreadsResult::kNotStarted;
}

// Ends the test program after a hung run: its threads cannot be stopped,
// and waiting for them would only hold the suite until its time limit.
[[noreturn]] inline void EndHungRun(const char* what) {
  std::fprintf(stderr, "%s: threads still running after the time limit, a hang\n", what);
  std::fflush(stdout);
  std::fflush(stderr);
#ifdef _WIN32
  TerminateProcess(GetCurrentProcess(), 3);
#endif
  std::_Exit(3);
}

}  // namespace zebtest
