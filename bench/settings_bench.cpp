// Time of RegisterSettings on a store holding all 998 entries. The worst
// case is a record that is not stored: every entry is read and none matches.
// The store is an hour old but for the first two lines.
// Usage: settings_bench [folder] (default: the current folder).
#include <windows.h>

#include <cstdio>
#include <string>

#include "filter/module.h"
#include "settings/store.h"
#include "tests/common/file_age.h"

namespace {

double Now() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::string Entry(int n) { return std::to_string(n) + ",2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,44100,2"; }

// A store in use is old; one just written costs a parse of the file per
// call (tests/common/file_age.h).
void WriteFullStore(const std::string& path, bool hourOld) {
  std::string file = "[Configurations]\r\n";
  for (int key = 1; key <= kMaxSettingsKey; ++key) file += "Key" + std::to_string(key) + "=" + Entry(key) + "\r\n";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  if (hourOld) zebtest::MakeHourOld(path);
}

EncoderSettings Parsed(const std::string& text) {
  EncoderSettings settings;
  ParseConfiguration(text.c_str(), &settings);
  return settings;
}

void Measure(const char* label, const EncoderSettings& settings, int32_t expected, int rounds) {
  int32_t key = -1;
  double best = 1e9, total = 0;
  for (int i = 0; i < rounds; ++i) {
    const double start = Now();
    key = RegisterSettings(settings);
    const double elapsed = Now() - start;
    total += elapsed;
    if (elapsed < best) best = elapsed;
  }
  std::printf("%-40s key %4d (expected %4d)  mean %8.3f ms  best %8.3f ms  (%d rounds)\n", label, key, expected,
              1000 * total / rounds, 1000 * best, rounds);
}

// One key read, for comparison with the scans above.
void MeasureLookup(const char* label, int32_t key, int rounds) {
  EncoderSettings settings;
  bool stored = false;
  const double start = Now();
  for (int i = 0; i < rounds; ++i) stored = SettingsForKey(key, 44100, 2, &settings);
  std::printf("%-40s stored %d  mean %8.3f ms  (%d rounds)\n", label, stored ? 1 : 0, 1000 * (Now() - start) / rounds,
              rounds);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : ".";
  const std::string path = folder + "\\settings_bench.ini";
  SetSettingsFilePath(path.c_str());
  const int rounds = 20;
  WriteFullStore(path, false);
  Measure("not stored, store just written", Parsed(Entry(0)), 0, rounds);
  MeasureLookup("SettingsForKey(1), store just written", 1, 1000);

  WriteFullStore(path, true);
  Measure("not stored (all 998 entries read)", Parsed(Entry(0)), 0, rounds);
  Measure("stored as entry 998", Parsed(Entry(998)), 998, rounds);
  Measure("stored as entry 499", Parsed(Entry(499)), 499, rounds);
  Measure("stored as entry 1", Parsed(Entry(1)), 1, rounds);
  EncoderSettings keyed = Parsed(Entry(998));
  keyed.settingsKey = 998;
  Measure("entry 998 with its own key", keyed, 998, rounds);
  MeasureLookup("SettingsForKey(998), 998 entries", 998, 1000);
  MeasureLookup("SettingsForKey(1), 998 entries", 1, 1000);

  DeleteFileA(path.c_str());
  SetSettingsFilePath(path.c_str());
  RegisterSettings(Parsed(Entry(1)));
  MeasureLookup("SettingsForKey(1), 1 entry", 1, 1000);
  DeleteFileA(path.c_str());
  return 0;
}
