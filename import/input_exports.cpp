// Questions about an open input handle. None of them changes the reading state.
#include <cstring>

#include "filter/exports.h"
#include "import/win_input.h"

FILTER_EXPORT(int32_t) FilterGetFileSize(HGLOBAL handle) {
  return WithLockedInput(handle, [](InputRecord* record) { return record->pcmLength; });
}

FILTER_EXPORT(int32_t) FilterOptions(HGLOBAL handle) {
  return WithLockedInput(handle, [](InputRecord* record) { return record->settingsKey; });
}

FILTER_EXPORT(int32_t) FilterOptionsString(HGLOBAL handle, char* text) {
  return WithLockedInput(handle, [text](InputRecord* record) {
    if (text != nullptr) {
      char description[kOptionsTextMax];
      FormatOptionsText(record->layer, record->vbrQuality, record->vbrKilobits, record->averageBitrate,
                        record->mode, record->modeExtension, description);
      std::strcpy(text, description);
    }
    return record->settingsKey;
  });
}
