// ReadFilterInput and CloseFilterInput.
#include "filter/export_guard.h"
#include "filter/exports.h"
#include "import/win_input.h"

FILTER_EXPORT(int32_t) ReadFilterInput(HGLOBAL handle, uint8_t* buffer, int32_t count) {
  return Guarded<int32_t>(0, [&] {
    // The InputLock lives until the lambda returns, so it spans the whole DeliverPcm call. Without
    // a record or a buffer the result is 0 bytes.
    InputLock record(handle);
    if (record.get() == nullptr || buffer == nullptr) return 0;
    return DeliverPcm(record.get(), kWindowsFileOps, buffer, count);
  });
}

FILTER_EXPORT(void) CloseFilterInput(HGLOBAL handle) {
  GuardedCall([&] { FreeInputHandle(handle); });
}
