// Runs one function on many threads at once and waits for all of them. The
// cross compiler's thread model has no std::thread, so Windows threads are
// made directly there. The threads are released together, so that their
// calls overlap from the start.
#pragma once

#include <atomic>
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
}

#ifdef _WIN32
inline DWORD WINAPI ThreadEntry(LPVOID start) {
  Body(static_cast<Start*>(start));
  return 0;
}
#endif

}  // namespace threads_detail

// fn(index) for index 0 .. count - 1, each on its own thread. False when a
// thread could not be started (the others still run and are waited for).
inline bool RunThreads(int count, const std::function<void(int)>& fn) {
  using threads_detail::Start;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<Start> starts(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) starts[static_cast<size_t>(i)] = {&fn, i, &ready, &go};
  int started = 0;
#ifdef _WIN32
  std::vector<HANDLE> threads;
  for (Start& s : starts) {
    HANDLE h = CreateThread(nullptr, 0, threads_detail::ThreadEntry, &s, 0, nullptr);
    if (h != nullptr) threads.push_back(h);
  }
  started = static_cast<int>(threads.size());
#else
  std::vector<std::thread> threads;
  for (Start& s : starts) threads.emplace_back(threads_detail::Body, &s);
  started = count;
#endif
  while (ready.load() < started) threads_detail::GiveWay();
  go.store(true);
#ifdef _WIN32
  for (HANDLE h : threads) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
#else
  for (std::thread& t : threads) t.join();
#endif
  return started == count;
}

}  // namespace zebtest
