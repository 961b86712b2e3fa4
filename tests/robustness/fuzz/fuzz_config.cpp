// Configuration strings: any text parses without harm, and a complete one
// formats to a string that parses back to the same record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "settings/config.h"

namespace {

bool SameFields(const EncoderSettings& a, const EncoderSettings& b) {
  // settingsKey is not part of the string.
  return std::memcmp(&a, &b, offsetof(EncoderSettings, settingsKey)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ReadDecimal(text.c_str());
  EncoderSettings settings;
  if (!ParseConfiguration(text.c_str(), &settings)) return 0;
  char buffer[kConfigBufferSize + 1];
  std::memset(buffer, 0x7F, sizeof buffer);
  FormatConfiguration(settings, buffer);
  if (buffer[kConfigBufferSize] != 0x7F || std::strlen(buffer) >= kConfigBufferSize) std::abort();
  EncoderSettings again;
  if (!ParseConfiguration(buffer, &again) || !SameFields(settings, again)) std::abort();
  return 0;
}
