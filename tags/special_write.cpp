// Tag from the host, and tag-only update. Not built yet: fails safely.
#include "filter/exports.h"

FILTER_EXPORT(int32_t) FilterWriteSpecialData(HGLOBAL, const char*, const char*, const void*, int32_t) { return 0; }
FILTER_EXPORT(HGLOBAL) OpenFilterUpdate(const char*) { return nullptr; }
