// Preset descriptions: escaping keeps any text on one line and decodes back
// to itself; decoding and splitting take any stored text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "settings/escape.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string escaped = EscapeDescription(text);
  for (char c : escaped)
    if (static_cast<unsigned char>(c) < 0x20) std::abort();
  if (DecodeDescription(escaped) != text) std::abort();
  DecodeDescription(text);
  std::string name, description;
  if (!SplitPresetEntry(text, &name, &description) && (!name.empty() || !description.empty())) std::abort();
  return 0;
}
