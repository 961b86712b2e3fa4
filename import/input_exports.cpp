// Questions about an open input handle. None of them changes the reading state.
#include <cstring>

#include "filter/export_guard.h"
#include "filter/exports.h"
#include "import/win_input.h"

FILTER_EXPORT(int32_t) FilterGetFileSize(HGLOBAL handle) {
  return Guarded<int32_t>(0, [&] {
    InputLock record(handle);
    // The answer is the PCM length settled when the input was opened, not the size of the file on
    // disk.
    return record.get() != nullptr ? record->pcmLength : 0;
  });
}

FILTER_EXPORT(int32_t) FilterOptions(HGLOBAL handle) {
  return Guarded<int32_t>(0, [&] {
    InputLock record(handle);
    return record.get() != nullptr ? record->settingsKey : 0;
  });
}

FILTER_EXPORT(int32_t) FilterOptionsString(HGLOBAL handle, char* text) {
  return Guarded<int32_t>(0, [&] {
    InputLock record(handle);
    // Text is left untouched here, so a caller that gets 0 must not read it.
    if (record.get() == nullptr) return 0;
    if (text != nullptr) {
      char description[kOptionsTextMax];
      FormatOptionsText(record->layer, record->vbrQuality, record->vbrKilobits, record->averageBitrate,
                        record->mode, record->modeExtension, description);
      // Only the text and its terminator reach the host's buffer, which must have room for both.
      std::strcpy(text, description);
    }
    return record->settingsKey;
  });
}
