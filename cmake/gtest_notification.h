// GoogleTest's Notification needs std::mutex, which the win32 thread model of
// mingw-w64 lacks. Only GoogleTest's own thread tests use it, so a flag that
// is polled does.
#pragma once
namespace testing {
namespace internal {
class Notification {
 public:
  Notification() = default;
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;
  void Notify() { __atomic_store_n(&notified_, true, __ATOMIC_RELEASE); }
  void WaitForNotification() {
    while (!__atomic_load_n(&notified_, __ATOMIC_ACQUIRE)) {
    }
  }

 private:
  bool notified_ = false;
};
}  // namespace internal
}  // namespace testing
