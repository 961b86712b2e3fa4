// The line no exception crosses. The module runs inside the host's process:
// an exception leaving an export would unwind through frames that know
// nothing of it and end the process, and with it the user's unsaved work.
// Every export runs its body through one of these and answers an exception
// as it answers any other failure. Whatever the body took is released by
// the body's own RAII before the catch is reached.
#pragma once

#include <utility>

// The body's result, or failure when it throws.
template <typename Result, typename Body>
Result Guarded(Result failure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return failure;
  }
}

// For a body without a result: false when it threw.
template <typename Body>
bool GuardedCall(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
    return true;
  } catch (...) {
    return false;
  }
}
