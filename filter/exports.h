// The module's face towards the host: every export, its arguments and the
// host's records. Names and ordinals are fixed by exports.def.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// Names and ordinals come from exports.def alone, so nothing is marked dllexport.
#define FILTER_EXPORT(type) extern "C" type __stdcall

// Query record, filled by VozurUdudUderar. Its layout belongs to the host.
#pragma pack(push, 1)
struct QueryRecord {
  char shortName[24];
  char longName[80];
  uint16_t leadingWords[3];
  uint16_t firstGroup[5];
  uint16_t secondGroup[5];
  uint8_t hostBytes[2];  // left as the host put them
  uint32_t capabilities;
  char extension[4];
  uint32_t blockSize;
};
#pragma pack(pop)
static_assert(offsetof(QueryRecord, shortName) == 0 && offsetof(QueryRecord, longName) == 24 &&
                  offsetof(QueryRecord, leadingWords) == 104 && offsetof(QueryRecord, firstGroup) == 110 &&
                  offsetof(QueryRecord, secondGroup) == 120 && offsetof(QueryRecord, capabilities) == 132 &&
                  offsetof(QueryRecord, extension) == 136 && offsetof(QueryRecord, blockSize) == 140 &&
                  sizeof(QueryRecord) == 144,
              "query record as the host lays it out");

// Capability bits of the query record, as the host defines them.
constexpr uint32_t kCapabilityAnyRate = 0x001;         // takes any rate; GetSuggestedSampleType2 proposes one
constexpr uint32_t kCapabilitySaves = 0x002;
constexpr uint32_t kCapabilityOpens = 0x004;
constexpr uint32_t kCapabilityTagAfterAudio = 0x020;   // the host asks for the special data after the audio
constexpr uint32_t kCapabilityTagBeforeAudio = 0x040;  // the host hands over the special data before the audio
constexpr uint32_t kCapabilityOptionsDialog = 0x100;   // FilterGetOptions
constexpr uint32_t kCapabilityFloatInput = 0x800;      // saves 32-bit float samples besides 16-bit ones

// Special-data record: one RIFF text chunk per call, owned by the host.
struct SpecialDataRecord {
  int32_t cursor;
  uint32_t secondWord;
  uint32_t dataSize;
  uint32_t fourthWord;
  char listType[8];
  char chunkId[8];
  char* data;  // the host's buffer; at most kSpecialDataMax bytes are copied
};
constexpr size_t kSpecialDataMax = 35;
static_assert(offsetof(SpecialDataRecord, cursor) == 0 && offsetof(SpecialDataRecord, secondWord) == 4 &&
                  offsetof(SpecialDataRecord, dataSize) == 8 && offsetof(SpecialDataRecord, fourthWord) == 12 &&
                  offsetof(SpecialDataRecord, listType) == 16 && offsetof(SpecialDataRecord, chunkId) == 24,
              "special-data record");
#if defined(_WIN32) && !defined(_WIN64)
static_assert(offsetof(SpecialDataRecord, data) == 32 && sizeof(SpecialDataRecord) == 36, "special-data record");
#endif

FILTER_EXPORT(int32_t) VozurUdudUderar(QueryRecord* record);
FILTER_EXPORT(HGLOBAL) OpenFilterOutput(const char* fileName, int32_t sampleRate, int16_t bitsPerSample,
                                       int16_t channels, int32_t dataSize, int32_t* blockSize,
                                       int32_t settingsKey);
FILTER_EXPORT(void) CloseFilterOutput(HGLOBAL handle);
FILTER_EXPORT(int32_t) WriteFilterOutput(HGLOBAL handle, const uint8_t* block, int32_t length);
FILTER_EXPORT(HGLOBAL) OpenFilterInput(const char* fileName, int32_t* sampleRate, int16_t* bitsPerSample,
                                      int16_t* channels, int32_t unused, int32_t* blockSize);
FILTER_EXPORT(void) CloseFilterInput(HGLOBAL handle);
FILTER_EXPORT(int32_t) ReadFilterInput(HGLOBAL handle, uint8_t* buffer, int32_t count);
FILTER_EXPORT(int32_t) FilterUnderstandsFormat(const char* fileName);
FILTER_EXPORT(INT_PTR) ADDMsgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
FILTER_EXPORT(int32_t) FilterGetOptions(HWND owner, HINSTANCE instance, int32_t sampleRate, uint16_t channels,
                                       uint16_t bitsPerSample, int32_t settingsKey);
FILTER_EXPORT(int32_t) FilterOptions(HGLOBAL handle);
FILTER_EXPORT(int32_t) FilterGetFileSize(HGLOBAL handle);
FILTER_EXPORT(int32_t) FilterOptionsString(HGLOBAL handle, char* text);
FILTER_EXPORT(void) GetSuggestedSampleType2(int32_t* sampleRate, int16_t* bitsPerSample, int16_t* channels,
                                           int32_t settingsKey);
FILTER_EXPORT(INT_PTR) DIALOGMsgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
FILTER_EXPORT(int32_t) FilterGetFirstSpecialData(HGLOBAL handle, SpecialDataRecord* record);
FILTER_EXPORT(int32_t) FilterGetNextSpecialData(HGLOBAL handle, SpecialDataRecord* record);
FILTER_EXPORT(int32_t) FilterWriteSpecialData(HGLOBAL handle, const char* listType, const char* chunkId,
                                             const void* data, int32_t dataSize);
FILTER_EXPORT(HGLOBAL) OpenFilterUpdate(const char* fileName);

// The writing exports accept this value as a handle that does nothing.
#define PLACEHOLDER_OUTPUT_HANDLE (reinterpret_cast<HGLOBAL>(1))
