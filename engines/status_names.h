// The engines' statuses by name, so that a failing test or a log prints
// kDecoderNeedMoreInput rather than 0x81010003.
#pragma once

#include <cstdio>
#include <string>

#include "engines/decoder.h"
#include "engines/encoder.h"
#include "engines/status.h"

struct EngineStatusName {
  EngineStatus status;
  const char* name;
};

// Every status once; those both engines share go by their engine-wide names.
constexpr EngineStatusName kEngineStatusNames[] = {
    {kEngineOk, "kEngineOk"},
    {kEngineOutOfMemory, "kEngineOutOfMemory"},
    {kEngineInvalidInstance, "kEngineInvalidInstance"},
    {kEngineFailure, "kEngineFailure"},
    {kDecoderFrameRepaired, "kDecoderFrameRepaired"},
    {kDecoderNeedMoreInput, "kDecoderNeedMoreInput"},
    {kDecoderEndOfStream, "kDecoderEndOfStream"},
    {kDecoderBadStream, "kDecoderBadStream"},
    {kEncoderFormatRefused, "kEncoderFormatRefused"},
    {kEncoderConfigurationRefused, "kEncoderConfigurationRefused"},
    {kEncoderFlushed, "kEncoderFlushed"},
};

// The status's name, or its value in hex when it has none.
inline std::string EngineStatusText(EngineStatus status) {
  for (const EngineStatusName& entry : kEngineStatusNames)
    if (entry.status == status) return entry.name;
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(status));
  return hex;
}
