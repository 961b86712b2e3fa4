// The settings store: settings keys, presets and last-used choices in the
// settings file, read and written key by key through the private-profile API.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "settings/config.h"

constexpr int32_t kMaxSettingsKey = 998;
constexpr int32_t kMaxPresetNumber = 127;
constexpr size_t kPresetEntryBuffer = 767;  // readers take at most 766 characters

// Fills settings; true when the key has a stored entry (SettingsKey = key),
// else the default configuration for rate and channels (SettingsKey 0).
bool SettingsForKey(int32_t key, int32_t sampleRate, int32_t channels, EncoderSettings* settings);
// Key of an equal stored configuration, or of a new entry; 0 when the store is full.
int32_t RegisterSettings(const EncoderSettings& settings);

struct PresetListing {
  std::string name;  // as stored, between the two section signs
  int32_t number;
};
std::vector<PresetListing> ListPresets(int32_t sampleRate, int32_t channels);
int32_t PresetSettingsKey(int32_t number);
int32_t FindPresetForKey(int32_t key, int32_t sampleRate, int32_t channels);
int32_t AddPreset(const char* name, const char* description, int32_t key, int32_t sampleRate, int32_t channels);
int32_t DeletePreset(int32_t number, HWND owner, const char* caption);
void InstallFactoryPresets();
// The raw preset entry (at most 766 characters); false when empty.
bool ReadPresetEntry(int32_t number, char* buffer, size_t capacity);

// Section "MP3 Filter": last-used choices of the options dialog.
int32_t ReadFilterChoice(const char* key, int32_t fallback);
void WriteFilterChoice(const char* key, int32_t value);
