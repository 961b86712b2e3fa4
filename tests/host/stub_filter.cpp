// A filter module with the real export table whose exports either all fail
// safely (the state of a filter still being built) or, with
// ZEB_STUB_MODE=misbehave, break the calling conventions in the ways flthost
// must catch: writing past buffers, delivering more than asked, a chunk
// sequence without end, blocks not consumed. With ZEB_STUB_MODE=endless a
// file opens and delivers whole blocks of silence that never end; with
// ZEB_STUB_MODE=crash it opens and the first read crashes.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "filter/exports.h"

namespace {

bool InMode(const char* name) {
  const char* mode = std::getenv("ZEB_STUB_MODE");
  return mode != nullptr && std::strcmp(mode, name) == 0;
}
bool Misbehave() { return InMode("misbehave"); }
bool Endless() { return InMode("endless"); }
bool Crash() { return InMode("crash"); }

// Never dereferenced by a host: handles are opaque.
HGLOBAL FakeHandle() { return reinterpret_cast<HGLOBAL>(0x5A5A0000); }

}  // namespace

FILTER_EXPORT(int32_t) VozurUdudUderar(QueryRecord*) { return 0; }
FILTER_EXPORT(HGLOBAL) OpenFilterOutput(const char*, int32_t, int16_t, int16_t, int32_t, int32_t* blockSize, int32_t) {
  if (!Misbehave()) return nullptr;
  *blockSize = 0;  // asks for no block size at all
  return FakeHandle();
}
FILTER_EXPORT(void) CloseFilterOutput(HGLOBAL) {}
FILTER_EXPORT(int32_t) WriteFilterOutput(HGLOBAL, const uint8_t*, int32_t) { return 0; }
FILTER_EXPORT(HGLOBAL) OpenFilterInput(const char*, int32_t* rate, int16_t* bits, int16_t* channels, int32_t,
                                      int32_t* blockSize) {
  if (!Misbehave() && !Endless() && !Crash()) return nullptr;
  *rate = 44100;
  *bits = 16;
  *channels = 2;
  if (Misbehave()) *blockSize = 32768;  // endless takes the block proposed
  return FakeHandle();
}
FILTER_EXPORT(void) CloseFilterInput(HGLOBAL) {}
FILTER_EXPORT(int32_t) ReadFilterInput(HGLOBAL, uint8_t* buffer, int32_t count) {
  if (Endless()) {
    std::memset(buffer, 0, static_cast<size_t>(count));
    return count;
  }
  if (Crash()) *static_cast<volatile int32_t*>(nullptr) = count;
  return Misbehave() ? count + 1 : 0;
}
FILTER_EXPORT(int32_t) FilterUnderstandsFormat(const char*) { return Misbehave() || Endless() || Crash() ? 1 : 0; }
FILTER_EXPORT(INT_PTR) ADDMsgProc(HWND, UINT, WPARAM, LPARAM) { return 0; }
FILTER_EXPORT(int32_t) FilterGetOptions(HWND, HINSTANCE, int32_t, uint16_t, uint16_t, int32_t) { return 0; }
FILTER_EXPORT(int32_t) FilterOptions(HGLOBAL) { return 0; }
FILTER_EXPORT(int32_t) FilterGetFileSize(HGLOBAL) { return 0; }
FILTER_EXPORT(int32_t) FilterOptionsString(HGLOBAL, char* text) {
  if (Misbehave()) std::memset(text, 'x', 300);  // the host's buffer holds 256
  return 0;
}
FILTER_EXPORT(void) GetSuggestedSampleType2(int32_t*, int16_t*, int16_t*, int32_t) {}
FILTER_EXPORT(INT_PTR) DIALOGMsgProc(HWND, UINT, WPARAM, LPARAM) { return 0; }
FILTER_EXPORT(int32_t) FilterGetFirstSpecialData(HGLOBAL, SpecialDataRecord* record) {
  if (!Misbehave()) return 0;
  record->dataSize = 4;
  std::memcpy(record->data, "abc", 4);
  std::memcpy(record->listType, "INFO", 5);
  std::memcpy(record->chunkId, "IART", 5);
  return 1;
}
FILTER_EXPORT(int32_t) FilterGetNextSpecialData(HGLOBAL handle, SpecialDataRecord* record) {
  return FilterGetFirstSpecialData(handle, record);  // never ends
}
FILTER_EXPORT(int32_t) FilterWriteSpecialData(HGLOBAL, const char*, const char*, const void*, int32_t) { return 0; }
FILTER_EXPORT(HGLOBAL) OpenFilterUpdate(const char*) { return nullptr; }
