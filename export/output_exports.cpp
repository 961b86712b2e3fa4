// Writing exports. Not built yet: each fails safely.
#include "filter/exports.h"

FILTER_EXPORT(void) GetSuggestedSampleType2(int32_t*, int16_t*, int16_t*, int32_t) {}
FILTER_EXPORT(HGLOBAL) OpenFilterOutput(const char*, int32_t, int16_t, int16_t, int32_t, int32_t*, int32_t) { return nullptr; }
FILTER_EXPORT(int32_t) WriteFilterOutput(HGLOBAL, const uint8_t*, int32_t) { return 0; }
FILTER_EXPORT(void) CloseFilterOutput(HGLOBAL) {}
