// Options dialog. Not built yet: fails safely.
#include "filter/exports.h"

FILTER_EXPORT(int32_t) FilterGetOptions(HWND, HINSTANCE, int32_t, uint16_t, uint16_t, int32_t) { return 0; }
FILTER_EXPORT(INT_PTR) DIALOGMsgProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
