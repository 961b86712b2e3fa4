// Reading exports. Not built yet: each fails safely.
#include "filter/exports.h"

FILTER_EXPORT(int32_t) FilterUnderstandsFormat(const char*) { return 0; }
FILTER_EXPORT(HGLOBAL) OpenFilterInput(const char*, int32_t*, int16_t*, int16_t*, int32_t, int32_t*) { return nullptr; }
FILTER_EXPORT(int32_t) FilterGetFileSize(HGLOBAL) { return 0; }
FILTER_EXPORT(int32_t) FilterOptions(HGLOBAL) { return 0; }
FILTER_EXPORT(int32_t) FilterOptionsString(HGLOBAL, char*) { return 0; }
FILTER_EXPORT(int32_t) ReadFilterInput(HGLOBAL, uint8_t*, int32_t) { return 0; }
FILTER_EXPORT(void) CloseFilterInput(HGLOBAL) {}
