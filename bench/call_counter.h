// Counts the memory and file calls a loaded module makes, by rewriting its
// import address table. This is how the benchmark sees an allocation per
// block or a file read more than the streaming needs.
#pragma once

#include <windows.h>

#include <cstdint>

namespace zebbench {

struct CallCounts {
  int64_t allocations = 0;  // heap, global, local, virtual and C runtime allocations
  int64_t reads = 0;
  int64_t readBytes = 0;
  int64_t writes = 0;
  int64_t writtenBytes = 0;
  int64_t seeks = 0;
};

CallCounts operator-(const CallCounts& a, const CallCounts& b);

// Routes the module's imports through the counters; returns how many import
// slots were rewritten (0 when the module imports none of them).
int CountCallsOf(HMODULE module);
CallCounts CurrentCounts();

}  // namespace zebbench
