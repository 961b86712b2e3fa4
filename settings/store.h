// The settings store: settings keys, presets and last-used choices in the
// settings file, read through the private-profile API a section or a key at
// a time, written key by key.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "settings/config.h"
#include "settings/profile_section.h"

constexpr int32_t kMaxSettingsKey = 998;
constexpr int32_t kMaxPresetNumber = 127;
constexpr size_t kPresetEntryBuffer = 767;  // readers take at most 766 characters

constexpr char kConfigurationsSection[] = "Configurations";
constexpr char kPresetsSection[] = "Presets2";
constexpr char kPresetsInitKey[] = "Init";
constexpr int32_t kFactoryPresetsInstalled = 3;  // value of Init once installed

// Fills settings; true when the key has a stored entry (settingsKey = key),
// else the default configuration for rate and channels (settingsKey 0).
bool SettingsForKey(int32_t key, int32_t sampleRate, int32_t channels, EncoderSettings* settings);
// Key of an equal stored configuration, or of a new entry; 0 when the store is full.
int32_t RegisterSettings(const EncoderSettings& settings);

struct PresetListing {
  std::string name;  // as stored, between the two section signs
  int32_t number;
};
std::vector<PresetListing> ListPresets(int32_t sampleRate, int32_t channels);
// The configuration of a preset entry, as stored; false when the entry is empty.
bool PresetSettings(int32_t number, EncoderSettings* settings);
// Settings key of the preset's configuration; 0 when the store is full or the
// preset entry is empty.
int32_t PresetSettingsKey(int32_t number);
int32_t FindPresetForKey(int32_t key, int32_t sampleRate, int32_t channels);
// Number of the new entry; 0, with nothing written, when all preset numbers
// are in use, the key has no stored entry, or the escaped entry would be
// longer than a reader takes (766 characters).
int32_t AddPreset(const char* name, const char* description, int32_t key, int32_t sampleRate, int32_t channels);
// The same for settings that need no key. A preset number given as replacing
// counts as free, and its entry goes only once the new one is written (which
// may take that number): a refused preset leaves the old one in place.
int32_t AddPresetFor(const EncoderSettings& settings, const char* name, const char* description,
                     int32_t replacing = 0);
// Removes the preset's entry: 1, or 0 when the number holds none.
int32_t DeletePreset(int32_t number);
void InstallFactoryPresets();
// The raw preset entry (at most 766 characters); false when empty.
bool ReadPresetEntry(int32_t number, char* buffer, size_t capacity);

// A scratch block of the store's (a section's text and its index), given back
// when its holder goes.
struct ScratchRelease {
  void operator()(void* block) const;
};
template <typename T>
using ScratchHolder = std::unique_ptr<T, ScratchRelease>;

// One call's reading of a section of numbered keys (Key1..Key998 of
// Configurations, Item1..Item127 of Presets2): the section comes from the
// file in one read, and each number then reads exactly as
// GetPrivateProfileStringA of its key would. Make one per call and no more:
// another process may write the file between two calls.
class NumberedSection {
 public:
  NumberedSection(const char* section, const char* prefix, int32_t count);

  // The value of key prefix + number, cut to capacity - 1 characters, empty
  // for a number outside 1..count; returns its length.
  size_t Read(int32_t number, char* buffer, size_t capacity) const;
  // False when the section could not be taken whole (no memory, a name
  // beyond ASCII) and every Read asks for its own key.
  bool whole() const { return values_ != nullptr; }

 private:
  const char* section_;
  const char* prefix_;
  int32_t count_;
  ScratchHolder<wchar_t> text_;         // the section as the system hands it out
  ScratchHolder<SectionValue> values_;  // where each number's value lies in text_
};

// The adaptation of a constant-bitrate preset to the source's channel count
// before it is compared with a format.
void FitPresetToChannels(EncoderSettings* settings, int32_t channels);

// Section "MP3 Filter": last-used choices of the options dialog.
constexpr char kFilterChoicesSection[] = "MP3 Filter";
constexpr char kChoiceAdvanced[] = "Advanced";
constexpr char kChoicePadding[] = "Padding";
constexpr char kChoiceAllowMidSide[] = "AllowMidSide";
constexpr char kChoiceAllowIntensity[] = "AllowIntensity";
// The codec list's row; stored files know it by this key.
constexpr char kChoiceCodec[] = "CBRQuality";

int32_t ReadFilterChoice(const char* key, int32_t fallback);
void WriteFilterChoice(const char* key, int32_t value);

// One call's reading of the last-used choices: the section comes from the
// file in one read, and each choice then reads exactly as ReadFilterChoice
// would. Make one per call, as a NumberedSection.
class FilterChoices {
 public:
  FilterChoices();
  int32_t Read(const char* key, int32_t fallback) const;
  // False when the section could not be taken whole and every Read asks
  // for its own key.
  bool whole() const { return text_ != nullptr; }

 private:
  ScratchHolder<wchar_t> text_;
};
