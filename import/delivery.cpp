// ReadFilterInput and CloseFilterInput.
#include "filter/exports.h"
#include "import/win_input.h"

FILTER_EXPORT(int32_t) ReadFilterInput(HGLOBAL handle, uint8_t* buffer, int32_t count) {
  return WithLockedInput(handle, [buffer, count](InputRecord* record) {
    return buffer != nullptr ? DeliverPcm(record, kWindowsFileOps, buffer, count) : 0;
  });
}

FILTER_EXPORT(void) CloseFilterInput(HGLOBAL handle) {
  InputRecord* record = LockInput(handle);
  if (record == nullptr) return;
  ReleaseInput(record);
  GlobalUnlock(handle);
  GlobalFree(handle);
}
