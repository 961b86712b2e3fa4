// Answers the message boxes a test provokes, so that no test waits on a
// window: a thread looks for dialog windows of this process, notes caption
// and text, and presses OK.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zebtest {

struct SeenDialog {
  std::string caption;
  std::string text;
};

class DialogAnswerer {
 public:
  DialogAnswerer() {
    InitializeCriticalSection(&lock_);
    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, &DialogAnswerer::Run, this, 0, nullptr);
  }
  ~DialogAnswerer() {
    SetEvent(stop_);
    WaitForSingleObject(thread_, 5000);
    CloseHandle(thread_);
    CloseHandle(stop_);
    DeleteCriticalSection(&lock_);
  }
  DialogAnswerer(const DialogAnswerer&) = delete;
  DialogAnswerer& operator=(const DialogAnswerer&) = delete;

  // The dialogs answered since the last call, oldest first.
  std::vector<SeenDialog> Take() {
    EnterCriticalSection(&lock_);
    std::vector<SeenDialog> seen;
    seen.swap(seen_);
    LeaveCriticalSection(&lock_);
    return seen;
  }

 private:
  static std::string WindowText(HWND window) {
    char text[2048] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
  }

  static BOOL CALLBACK CollectStatic(HWND child, LPARAM param) {
    char cls[32] = {};
    GetClassNameA(child, cls, sizeof cls);
    if (lstrcmpiA(cls, "Static") == 0) {
      std::string text = WindowText(child);
      auto* out = reinterpret_cast<std::string*>(param);
      if (!text.empty()) *out += text;
    }
    return TRUE;
  }

  static BOOL CALLBACK Visit(HWND window, LPARAM param) {
    auto* self = reinterpret_cast<DialogAnswerer*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    char cls[32] = {};
    GetClassNameA(window, cls, sizeof cls);
    if (pid != GetCurrentProcessId() || lstrcmpA(cls, "#32770") != 0 || !IsWindowVisible(window)) return TRUE;
    if (std::find(self->answered_.begin(), self->answered_.end(), window) != self->answered_.end()) return TRUE;
    SeenDialog seen{WindowText(window), {}};
    EnumChildWindows(window, &DialogAnswerer::CollectStatic, reinterpret_cast<LPARAM>(&seen.text));
    self->answered_.push_back(window);
    EnterCriticalSection(&self->lock_);
    self->seen_.push_back(seen);
    LeaveCriticalSection(&self->lock_);
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return TRUE;
  }

  static DWORD WINAPI Run(LPVOID param) {
    auto* self = static_cast<DialogAnswerer*>(param);
    while (WaitForSingleObject(self->stop_, 20) == WAIT_TIMEOUT) {
      EnumWindows(&DialogAnswerer::Visit, reinterpret_cast<LPARAM>(param));
      // A closed window's handle may come back for a new dialog later.
      self->answered_.erase(std::remove_if(self->answered_.begin(), self->answered_.end(),
                                           [](HWND w) { return !IsWindow(w); }),
                            self->answered_.end());
    }
    return 0;
  }

  CRITICAL_SECTION lock_;
  HANDLE stop_;
  HANDLE thread_;
  std::vector<HWND> answered_;  // touched by the thread only
  std::vector<SeenDialog> seen_;
};

}  // namespace zebtest
