// The twelve presets installed into a fresh settings file, numbers 1 to 12.
#pragma once

#include <cstddef>
#include <string>

struct FactoryPreset {
  const char* name;
  const char* configuration;
  const char* description;
};

constexpr size_t kFactoryPresetCount = 12;
extern const FactoryPreset kFactoryPresets[kFactoryPresetCount];

// The stored entry: configuration, section sign, name, section sign,
// description. The factory texts need no escaping.
std::string FactoryPresetEntry(const FactoryPreset& preset);
