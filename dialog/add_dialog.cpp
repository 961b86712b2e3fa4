// Add Preset dialog. Not built yet: fails safely.
#include "filter/exports.h"

FILTER_EXPORT(INT_PTR) ADDMsgProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
