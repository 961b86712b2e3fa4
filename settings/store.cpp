#include "settings/store.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "engines/spin_lock.h"
#include "filter/memory_blocks.h"
#include "filter/module.h"
#include "settings/escape.h"
#include "settings/factory_presets.h"

namespace {

// Operations that read the file and then write what they read decide on
// (the first empty entry, the first free preset number, the Init value) are
// one at a time in the process: two threads saving at once would otherwise
// both write the same new entry, and one of the two would be lost or
// answered with the other's key. The file is still read afresh in each
// call; another process writing it meanwhile is not guarded against.
SpinLock g_storeLock;

constexpr size_t kKeyNameSize = 16;
constexpr size_t kSectionNameSize = 32;

// Before attach there is no settings file; that reads as an empty store and
// writes nothing, rather than letting Windows pick a file of its own.
bool HaveSettingsFile() { return SettingsFilePath()[0] != '\0'; }

// One value of the settings file, cut to capacity - 1 characters; an
// unreadable file or a missing key gives an empty text. Returns its length.
size_t ReadValue(const char* section, const char* key, char* buffer, size_t capacity) {
  if (capacity == 0) return 0;
  buffer[0] = '\0';
  if (!HaveSettingsFile()) return 0;
  GetPrivateProfileStringA(section, key, "", buffer, static_cast<DWORD>(capacity), SettingsFilePath());
  buffer[capacity - 1] = '\0';
  return std::strlen(buffer);
}

// A null value removes the key.
void WriteValue(const char* section, const char* key, const char* value) {
  if (HaveSettingsFile()) WritePrivateProfileStringA(section, key, value, SettingsFilePath());
}

int32_t ReadInteger(const char* section, const char* key, int32_t fallback) {
  if (!HaveSettingsFile()) return fallback;
  return static_cast<int32_t>(GetPrivateProfileIntA(section, key, fallback, SettingsFilePath()));
}

bool IsSettingsKey(int32_t key) { return key >= 1 && key <= kMaxSettingsKey; }
bool IsPresetNumber(int32_t number) { return number >= 1 && number <= kMaxPresetNumber; }

constexpr char kConfigurationPrefix[] = "Key";
constexpr char kPresetPrefix[] = "Item";

void KeyName(const char* prefix, int32_t number, char* name) {
  std::snprintf(name, kKeyNameSize, "%s%d", prefix, number);
}

size_t ReadConfiguration(int32_t key, char* buffer) {
  char name[kKeyNameSize];
  KeyName(kConfigurationPrefix, key, name);
  return ReadValue(kConfigurationsSection, name, buffer, kConfigBufferSize);
}

void WritePresetEntry(int32_t number, const char* entry) {
  char name[kKeyNameSize];
  KeyName(kPresetPrefix, number, name);
  WriteValue(kPresetsSection, name, entry);
}

// The section is sized from the file, which it cannot outgrow; the file may
// still grow under another process's write, so a read that fills the buffer
// is tried again larger, a few times, before the keys are read one by one.
constexpr DWORD kSmallestSection = 4096;  // characters
constexpr DWORD kLargestSection = 1u << 26;
constexpr int kSectionAttempts = 4;

DWORD SectionCapacityFor(const char* path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data) || data.nFileSizeHigh != 0 ||
      data.nFileSizeLow > kLargestSection - 2)
    return kSmallestSection;
  return data.nFileSizeLow + 2 > kSmallestSection ? data.nFileSizeLow + 2 : kSmallestSection;
}

// The whole section, double-NUL terminated, or null. Wide, because the
// single-key reader compares names before they are turned into bytes: a
// name that the conversion would make ASCII must not match.
ScratchHolder<wchar_t> ReadWholeSection(const char* section) {
  wchar_t sectionName[kSectionNameSize];
  wchar_t path[kSettingsPathSize];
  if (MultiByteToWideChar(CP_ACP, 0, section, -1, sectionName, kSectionNameSize) == 0 ||
      MultiByteToWideChar(CP_ACP, 0, SettingsFilePath(), -1, path, kSettingsPathSize) == 0)
    return nullptr;
  DWORD capacity = SectionCapacityFor(SettingsFilePath());
  for (int attempt = 0; attempt < kSectionAttempts && capacity <= kLargestSection; ++attempt, capacity *= 2) {
    ScratchHolder<wchar_t> text(static_cast<wchar_t*>(AllocateScratch(capacity * sizeof(wchar_t))));
    if (text == nullptr) return nullptr;
    // A full buffer answers capacity - 2 whether or not the section fitted.
    if (GetPrivateProfileSectionW(sectionName, text.get(), capacity, path) + 2 < capacity) return text;
  }
  return nullptr;
}

// The preset's record, fitted to the source's channels.
void ParseFittedPreset(const char* entry, int32_t channels, EncoderSettings* settings) {
  ParseConfiguration(entry, settings);
  FitPresetToChannels(settings, channels);
}

bool PresetSuits(const EncoderSettings& preset, int32_t sampleRate, int32_t channels) {
  return (sampleRate == preset.inputRate || sampleRate == preset.outputRate) &&
         (channels == preset.inputChannels || channels == preset.outputChannels);
}

// Hands each stored preset, in number order, to visit(number, entry, fitted)
// with its record fitted to the source's channels, until visit answers true:
// the number it stopped at, or 0.
template <typename Visit>
int32_t WalkFittedPresets(int32_t channels, Visit visit) {
  const NumberedSection presets(kPresetsSection, kPresetPrefix, kMaxPresetNumber);
  char entry[kPresetEntryBuffer];
  for (int32_t number = 1; number <= kMaxPresetNumber; ++number) {
    if (presets.Read(number, entry, sizeof entry) == 0) continue;
    EncoderSettings preset;
    ParseFittedPreset(entry, channels, &preset);
    if (visit(number, entry, preset)) return number;
  }
  return 0;
}

}  // namespace

void ScratchRelease::operator()(void* block) const { FreeScratch(block); }

NumberedSection::NumberedSection(const char* section, const char* prefix, int32_t count)
    : section_(section), prefix_(prefix), count_(count) {
  if (!HaveSettingsFile() || count <= 0) return;
  text_ = ReadWholeSection(section);
  if (text_ == nullptr) return;
  values_.reset(static_cast<SectionValue*>(AllocateScratch(static_cast<size_t>(count) * sizeof(SectionValue))));
  if (values_ != nullptr && !FindNumberedValues(text_.get(), prefix, values_.get(), count)) values_.reset();
}

size_t NumberedSection::Read(int32_t number, char* buffer, size_t capacity) const {
  if (capacity == 0) return 0;
  buffer[0] = '\0';
  if (number < 1 || number > count_) return 0;
  char name[kKeyNameSize];
  KeyName(prefix_, number, name);
  if (values_ == nullptr) return ReadValue(section_, name, buffer, capacity);
  const SectionValue& value = values_.get()[number - 1];
  if (value.kind == SectionValue::kAbsent) return 0;
  if (value.kind == SectionValue::kText) {
    // As the single-key reader turns its wide value into bytes: at most
    // capacity - 1 characters into capacity - 1 bytes.
    const size_t take = value.length < capacity - 1 ? value.length : capacity - 1;
    if (take == 0) return 0;
    const int made = WideCharToMultiByte(CP_ACP, 0, text_.get() + value.offset, static_cast<int>(take), buffer,
                                         static_cast<int>(capacity - 1), nullptr, nullptr);
    if (made > 0) {
      buffer[made] = '\0';
      return std::strlen(buffer);
    }
  }
  return ReadValue(section_, name, buffer, capacity);
}

bool SettingsForKey(int32_t key, int32_t sampleRate, int32_t channels, EncoderSettings* settings) {
  char text[kConfigBufferSize];
  if (IsSettingsKey(key) && ReadConfiguration(key, text) != 0) {
    ParseConfiguration(text, settings);
    settings->settingsKey = key;
    return true;
  }
  *settings = DefaultConfiguration(sampleRate, channels);
  settings->settingsKey = 0;
  return false;
}

int32_t RegisterSettings(const EncoderSettings& settings) {
  SpinGuard hold(g_storeLock);
  char wanted[kConfigBufferSize];
  FormatConfiguration(settings, wanted);
  const NumberedSection configurations(kConfigurationsSection, kConfigurationPrefix, kMaxSettingsKey);
  char stored[kConfigBufferSize];
  if (configurations.Read(settings.settingsKey, stored, sizeof stored) != 0 && std::strcmp(stored, wanted) == 0)
    return settings.settingsKey;
  // The first empty entry ends the scan: entries are never removed, so a gap
  // exists only in a hand-edited file.
  for (int32_t key = 1; key <= kMaxSettingsKey; ++key) {
    if (configurations.Read(key, stored, sizeof stored) == 0) {
      char name[kKeyNameSize];
      KeyName(kConfigurationPrefix, key, name);
      WriteValue(kConfigurationsSection, name, wanted);
      return key;
    }
    if (std::strcmp(stored, wanted) == 0) return key;
  }
  return 0;
}

bool ReadPresetEntry(int32_t number, char* buffer, size_t capacity) {
  if (capacity == 0) return false;
  buffer[0] = '\0';
  if (!IsPresetNumber(number)) return false;
  char name[kKeyNameSize];
  KeyName(kPresetPrefix, number, name);
  const size_t bounded = capacity < kPresetEntryBuffer ? capacity : kPresetEntryBuffer;
  return ReadValue(kPresetsSection, name, buffer, bounded) != 0;
}

void FitPresetToChannels(EncoderSettings* settings, int32_t channels) {
  if (settings->vbr != 0) return;
  bool convert = false;
  if (channels == 1)
    convert = settings->monoConversion != 0 && settings->inputChannels == 2;
  else if (channels == 2)
    convert = settings->inputChannels == 1;
  if (!convert) return;
  settings->inputChannels = channels;
  settings->monoConversion = 1;
  settings->allowMidSide = 0;
  settings->allowIntensity = 0;
}

std::vector<PresetListing> ListPresets(int32_t sampleRate, int32_t channels) {
  std::vector<PresetListing> listing;
  WalkFittedPresets(channels, [&](int32_t number, const char* entry, const EncoderSettings& preset) {
    if (!PresetSuits(preset, sampleRate, channels)) return false;
    std::string name, description;
    if (SplitPresetEntry(entry, &name, &description)) listing.push_back({name, number});
    return false;
  });
  return listing;
}

bool PresetSettings(int32_t number, EncoderSettings* settings) {
  char entry[kPresetEntryBuffer];
  if (!ReadPresetEntry(number, entry, sizeof entry)) return false;
  ParseConfiguration(entry, settings);
  return true;
}

int32_t PresetSettingsKey(int32_t number) {
  // An empty number holds no configuration; registering its all-zero parse
  // would only fill the store.
  EncoderSettings settings;
  if (!PresetSettings(number, &settings)) return 0;
  return RegisterSettings(settings);
}

int32_t FindPresetForKey(int32_t key, int32_t sampleRate, int32_t channels) {
  EncoderSettings wanted;
  if (!SettingsForKey(key, sampleRate, channels, &wanted)) return 0;
  FitPresetToChannels(&wanted, channels);
  char wantedText[kConfigBufferSize];
  FormatConfiguration(wanted, wantedText);
  return WalkFittedPresets(channels, [&](int32_t, const char*, const EncoderSettings& preset) {
    char presetText[kConfigBufferSize];
    FormatConfiguration(preset, presetText);
    // Whole strings are compared: a prefix test would match a preset whose
    // last number merely begins with the wanted one (22 for 2).
    return std::strcmp(presetText, wantedText) == 0;
  });
}

int32_t AddPreset(const char* name, const char* description, int32_t key, int32_t sampleRate, int32_t channels) {
  EncoderSettings settings;
  if (!SettingsForKey(key, sampleRate, channels, &settings)) return 0;
  return AddPresetFor(settings, name, description);
}

int32_t AddPresetFor(const EncoderSettings& settings, const char* name, const char* description,
                     int32_t replacing) {
  SpinGuard hold(g_storeLock);
  const NumberedSection presets(kPresetsSection, kPresetPrefix, kMaxPresetNumber);
  char entry[kPresetEntryBuffer];
  int32_t number = 1;
  while (number <= kMaxPresetNumber && number != replacing && presets.Read(number, entry, sizeof entry) != 0)
    ++number;
  if (number > kMaxPresetNumber) return 0;
  char configuration[kConfigBufferSize];
  FormatConfiguration(settings, configuration);
  std::string text;
  text += kSectionSign;
  text += name != nullptr ? name : "";
  text += kSectionSign;
  text += description != nullptr ? description : "";
  const std::string stored = configuration + EscapeDescription(text);
  // An entry longer than a reader takes would come back cut; refuse it whole.
  if (stored.size() > kPresetEntryBuffer - 1) return 0;
  WritePresetEntry(number, stored.c_str());
  if (IsPresetNumber(replacing) && replacing != number) WritePresetEntry(replacing, nullptr);
  return number;
}

int32_t DeletePreset(int32_t number) {
  SpinGuard hold(g_storeLock);
  char entry[kPresetEntryBuffer];
  if (!ReadPresetEntry(number, entry, sizeof entry)) return 0;
  WritePresetEntry(number, nullptr);
  return 1;
}

void InstallFactoryPresets() {
  SpinGuard hold(g_storeLock);
  if (ReadInteger(kPresetsSection, kPresetsInitKey, 0) >= kFactoryPresetsInstalled) return;
  for (size_t i = 0; i < kFactoryPresetCount; ++i)
    WritePresetEntry(static_cast<int32_t>(i + 1), FactoryPresetEntry(kFactoryPresets[i]).c_str());
  char value[kKeyNameSize];
  std::snprintf(value, sizeof value, "%d", kFactoryPresetsInstalled);
  WriteValue(kPresetsSection, kPresetsInitKey, value);
}

int32_t ReadFilterChoice(const char* key, int32_t fallback) {
  return ReadInteger(kFilterChoicesSection, key, fallback);
}

void WriteFilterChoice(const char* key, int32_t value) {
  char text[kKeyNameSize];
  std::snprintf(text, sizeof text, "%d", value);
  WriteValue(kFilterChoicesSection, key, text);
}

FilterChoices::FilterChoices() {
  if (!HaveSettingsFile()) return;
  text_ = ReadWholeSection(kFilterChoicesSection);
  if (text_ != nullptr && !FindNamedValues(text_.get(), nullptr, nullptr, 0)) text_.reset();
}

int32_t FilterChoices::Read(const char* key, int32_t fallback) const {
  if (text_ == nullptr) return ReadFilterChoice(key, fallback);
  SectionValue value;
  FindNamedValues(text_.get(), &key, &value, 1);
  if (value.kind == SectionValue::kAbsent) return fallback;
  int32_t number = 0;
  if (value.kind == SectionValue::kText && PlainDecimal(text_.get() + value.offset, value.length, &number))
    return number;
  return ReadFilterChoice(key, fallback);
}
