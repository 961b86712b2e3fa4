// Tag to the host as special data. Not built yet: fails safely.
#include "filter/exports.h"

FILTER_EXPORT(int32_t) FilterGetFirstSpecialData(HGLOBAL, SpecialDataRecord*) { return 0; }
FILTER_EXPORT(int32_t) FilterGetNextSpecialData(HGLOBAL, SpecialDataRecord*) { return 0; }
