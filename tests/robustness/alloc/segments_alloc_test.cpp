// Allocation failure along a segmented save, natively under AddressSanitizer:
// malloc, calloc, realloc and operator new of the whole program are replaced,
// and the N-th call from the choice of segments on fails, on whichever
// thread makes it (the save's own or a worker, which also makes the
// workers' thread starts fail), for N = 1, 2, ... while the save makes
// at least N calls. Each time the save either falls back to one instance or
// goes through: the file is the normal one, byte for byte; or a call
// reports a failure status. Nothing hangs, and LeakSanitizer finds nothing
// left behind when the program ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "engines/encoder.h"
#include "tests/common/test_signal.h"
#include "tests/robustness/alloc/replaced_allocation.h"


namespace {

// Plain fields and the compiler's atomic built-ins: the first calls come
// before the sanitizer has mapped its shadow memory, so nothing here may be
// an instrumented function (std::atomic's members are, unoptimised).
constexpr int kThreadSetUpCalls = 4;

struct AllocationCounter {
  bool armed = false;
  long failAt = 0;
  long seen = 0;
  bool refused = false;

  __attribute__((no_sanitize_address)) bool Refuse() {
    // A new thread's first allocations are the sanitizer's own set-up of
    // it, which cannot take a refusal: those are left alone.
    static __thread int callsOfThread;
    if (callsOfThread < kThreadSetUpCalls) {
      ++callsOfThread;
      return false;
    }
    if (!__atomic_load_n(&armed, __ATOMIC_RELAXED)) return false;
    if (__atomic_add_fetch(&seen, 1, __ATOMIC_SEQ_CST) != __atomic_load_n(&failAt, __ATOMIC_SEQ_CST)) return false;
    __atomic_store_n(&refused, true, __ATOMIC_SEQ_CST);
    return true;
  }
  void Arm(bool on) { __atomic_store_n(&armed, on, __ATOMIC_SEQ_CST); }
  void Start(long n) {
    __atomic_store_n(&seen, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&refused, false, __ATOMIC_SEQ_CST);
    __atomic_store_n(&failAt, n, __ATOMIC_SEQ_CST);
  }
  bool Refused() { return __atomic_load_n(&refused, __ATOMIC_SEQ_CST); }
};

AllocationCounter counter;


}  // namespace

__attribute__((no_sanitize_address)) bool RefuseAllocation() { return counter.Refuse(); }

namespace {

constexpr long kMostAllocations = 20000;

struct Trace {
  bool refused = false;
  std::string got;
};

// A save of a second of PCM announced as an hour: one segment on two
// workers, armed from the choice of segments to the last frame. A
// std::bad_alloc out of a call counts as its failure, as at the module's
// export boundary.
Trace Save(bool armed) {
  Trace trace;
  Encoder* e = nullptr;
  if (EncoderCreate(&e, 44100, 2, 0) != kEncoderOk) return {true, ""};
  static const std::vector<uint8_t> pcm = zebtest::TestPcm(44100, 2, 16, 44100);
  std::vector<uint8_t> out(1 << 16);
  trace.got.reserve(1 << 20);
  counter.Arm(armed);
  try {
    int32_t workers = 0;
    if (EncoderUseSegments(e, 635040000ull, 2, &workers) != kEncoderOk) trace.refused = true;
    if (!armed && workers != 2) trace.refused = true;  // the normal save must be a segmented one
    for (size_t at = 0; at < pcm.size() && !trace.refused;) {
      int32_t consumed = 0, written = 0;
      const int32_t n = static_cast<int32_t>(std::min<size_t>(16384, pcm.size() - at));
      if (EncoderEncode(e, pcm.data() + at, n, &consumed, out.data(), 1 << 16, &written) != kEncoderOk) {
        trace.refused = true;
        break;
      }
      at += static_cast<size_t>(consumed);
      trace.got.append(out.begin(), out.begin() + written);
    }
    for (int calls = 0; !trace.refused && calls < 1000; ++calls) {
      int32_t consumed = 0, written = 0;
      if (EncoderEncode(e, nullptr, 0, &consumed, out.data(), 1 << 16, &written) != kEncoderOk) {
        trace.refused = true;
        break;
      }
      if (written == 0) break;
      trace.got.append(out.begin(), out.begin() + written);
    }
  } catch (const std::bad_alloc&) {
    trace.refused = true;
  }
  counter.Arm(false);
  EncoderDestroy(e);
  return trace;
}

TEST(SegmentsAllocation, EveryAllocationOfASegmentedSaveFailsCleanly) {
  const Trace normal = Save(false);
  ASSERT_FALSE(normal.refused);
  ASSERT_FALSE(normal.got.empty());
  long n = 1;
  for (; n <= kMostAllocations; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    counter.Start(n);
    const Trace trace = Save(true);
    if (!counter.Refused()) {
      EXPECT_FALSE(trace.refused);
      EXPECT_TRUE(trace.got == normal.got) << "no allocation failed, yet the result differs";
      break;
    }
    EXPECT_TRUE(trace.refused || trace.got == normal.got) << "no failure status, yet the result differs";
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_LE(n, kMostAllocations);
}

}  // namespace
