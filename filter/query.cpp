// The capability query.
#include <cstring>

#include "filter/export_guard.h"
#include "filter/exports.h"
#include "filter/module.h"
#include "filter/version_number.h"

namespace {

constexpr int32_t kQueryCurrent = 1155;
constexpr int32_t kQueryOldHost = 1154;
constexpr double kFirstCurrentHostVersion = 1.1;
constexpr uint32_t kCapabilities = kCapabilityAnyRate | kCapabilitySaves | kCapabilityOpens | kCapabilityTagAfterAudio |
                                   kCapabilityTagBeforeAudio | kCapabilityOptionsDialog | kCapabilityFloatInput;
constexpr uint32_t kBlockSize = 16384;

// Lowered at most once, by the first query from an old host, and read by
// queries on any thread. A fresh load starts at the current answer again.
LONG volatile g_queryResult = kQueryCurrent;

// Clears the whole field first, so no old bytes stay behind the text, then copies at most width -
// 1 characters to keep a terminator. width must be at least 1, since width - 1 would wrap at 0.
void CopyText(char* field, size_t width, const char* text) {
  std::memset(field, 0, width);
  std::memcpy(field, text, strnlen(text, width - 1));
}

void FillFormatGroup(uint16_t group[5]) {
  group[0] = 0;  // group[1] stays the host's
  group[2] = 255;
  group[3] = 0;
  group[4] = 255;
}

// The host's version text as a number. Reading it builds a std::string,
// which throws when memory runs short.
double HostVersion() {
  constexpr UINT kHostVersionStringId = 106;
  constexpr int kHostVersionMax = 30;
  char exePath[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, exePath, sizeof exePath);
  char version[kHostVersionMax + 1] = {};
  HMODULE host = GetModuleHandleA(exePath);
  if (host == nullptr || LoadStringA(host, kHostVersionStringId, version, sizeof version) <= 0) version[0] = '\0';
  return ReadVersionNumber(version);
}

int32_t Query(QueryRecord* record) {
  if (HostVersion() < kFirstCurrentHostVersion) InterlockedCompareExchange(&g_queryResult, kQueryOldHost, kQueryCurrent);
  const int32_t result = g_queryResult;

  if (record == nullptr) return result;
  CopyText(record->shortName, sizeof record->shortName, "MPEG 3 (Qor)");
  CopyText(record->longName, sizeof record->longName, "MPEG-3 - Trevalle");
  record->leadingWords[0] = record->leadingWords[1] = record->leadingWords[2] = 0;
  FillFormatGroup(record->firstGroup);
  FillFormatGroup(record->secondGroup);
  record->capabilities = kCapabilities;
  CopyText(record->extension, sizeof record->extension, "MP3");
  record->blockSize = kBlockSize;
  return result;
}

}  // namespace

FILTER_EXPORT(int32_t) VozurUdudUderar(QueryRecord* record) {
  return Guarded<int32_t>(0, [&] { return Query(record); });
}
