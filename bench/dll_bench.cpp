// Times the built module against its engines driven directly, in one process
// on the same file, and counts what the module allocates and reads while it
// streams. Each command prints result lines that scripts/bench_measure.py collects.
//
//   dll_bench decode <file.mp3> <rounds> [proposed block size]
//   dll_bench decode-into <file.mp3> <rounds> <out.wav> [proposed block size]
//   dll_bench encode <file.wav> <rounds> [VBR quality 1..100; constant bitrate without]
//   dll_bench encode-from <file.wav> <rounds> <out.mp3>
//   dll_bench open <file.mp3> <repeats>
//   dll_bench open-full-store <file.mp3> <repeats>   (998 other configurations stored)
//   dll_bench open-headerless <vbr.mp3> <repeats>    (its frames made into files of 1 MB and 1 GB)
//   dll_bench dialog <fresh|full> <refreshes>          (needs a display)
//   dll_bench mem-decode <file.mp3>
//   dll_bench mem-encode <file.wav> <loops>
//   dll_bench parallel-save <minutes> [VBR quality]  (bench/parallel_save.h)
//   dll_bench seams <seconds>
//
// ZEB_FILTER names the module; ZEB_TEST_TMP is the scratch folder (settings
// file and encoded output).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/call_counter.h"
#include "engines/library_quality.h"
#include "bench/parallel_save.h"
#include "export/mapping.h"
#include "filter/exports.h"
#include "formats/frame_header.h"
#include "formats/id3v2.h"
#include "formats/vbri.h"
#include "formats/xing.h"
#include "host/pcm_convert.h"
#include "host/wav_file.h"
#include "settings/config.h"
#include "tests/common/filter_loader.h"

namespace {

using zebbench::CallCounts;
using zebbench::Line;
using zebbench::Now;
using zebbench::RunDigest;

using Filter = zebtest::FilterExports;

// A settings store whose 998 entries all hold other configurations, so that
// registering a file's settings reads every entry and finds none.
void WriteFullStore() {
  // Each value begins with its own key number, as in Key7=7,2,15500 and so on, so no two entries
  // are alike.
  std::string text = "[Configurations]\r\n";
  for (int key = 1; key <= 998; ++key)
    text += "Key" + std::to_string(key) + "=" + std::to_string(key) + ",2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,44100,2\r\n";
  // CREATE_ALWAYS replaces any settings file left by an earlier run.
  HANDLE file = CreateFileA(zebtest::SettingsFileIn(zebtest::IniDir()).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  if (file != INVALID_HANDLE_VALUE) {
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
  }
}

// Puts the settings file into a known state before the module is loaded, so that nothing an
// earlier run stored can influence this one: either 998 entries or no file at all. The folder may
// already exist, so the result of creating it is ignored.
bool LoadFilter(Filter* f, bool fullStore) {
  CreateDirectoryA(zebtest::IniDir().c_str(), nullptr);
  if (fullStore)
    WriteFullStore();
  else
    DeleteFileA(zebtest::SettingsFileIn(zebtest::IniDir()).c_str());
  *f = zebtest::LoadFilterExports(zebtest::IniDir());
  if (f->module == nullptr) {
    std::fprintf(stderr, "cannot load the module named by ZEB_FILTER, or it lacks an export\n");
    return false;
  }
  return true;
}

// Accepts both kinds of separator; Z:\music\a.mp3 gives a.mp3, and a bare name comes back whole.
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reports a case that could not be measured as an ordinary result line. Callers join the words of
// the reason with underscores, because a space separates fields.
void PrintUnavailable(const char* kind, const std::string& file, const char* why) {
  Line(kind).Add("file", file).Add("unavailable", std::string(why)).Print();
}

// Builds the keys from the prefix, so "open" yields open_calls, open_allocations and so on. The
// number of calls is passed in because the counters see only what the module calls, not calls into
// the module.
void AddCounts(Line* line, const char* prefix, const CallCounts& c, int64_t calls) {
  const std::string p = prefix;
  line->Add((p + "_calls").c_str(), calls)
      .Add((p + "_allocations").c_str(), c.allocations)
      .Add((p + "_reads").c_str(), c.reads)
      .Add((p + "_read_bytes").c_str(), c.readBytes)
      .Add((p + "_writes").c_str(), c.writes)
      .Add((p + "_written_bytes").c_str(), c.writtenBytes)
      .Add((p + "_seeks").c_str(), c.seeks);
}

// Times of the filter's and the direct side's runs. The two take turns going
// first so that drift in the machine's speed cancels; the minimum is the
// figure least disturbed by other work on the machine, the median is shown beside it.
struct SideTimes {
  // All four are seconds; the first two are minimums.
  double filter;
  double direct;
  double filterMedian;
  double directMedian;
};

// Needs at least one round, since the minimum of an empty list cannot be read; main raises its
// count to 1 for this. Each callable must do one complete run, because everything between the two
// clock readings is charged to it.
template <typename FilterRun, typename DirectRun>
SideTimes TimeBothSides(int rounds, FilterRun filterRun, DirectRun directRun) {
  std::vector<double> filterTimes;
  std::vector<double> directTimes;
  for (int round = 0; round < rounds; ++round) {
    for (int side = 0; side < 2; ++side) {
      // True for the first side of even rounds and the second side of odd ones: round 0 runs
      // filter then direct, round 1 direct then filter.
      const bool filterTurn = (side == 0) == (round % 2 == 0);
      const double start = Now();
      if (filterTurn)
        filterRun();
      else
        directRun();
      (filterTurn ? filterTimes : directTimes).push_back(Now() - start);
    }
  }
  return {*std::min_element(filterTimes.begin(), filterTimes.end()),
          *std::min_element(directTimes.begin(), directTimes.end()), zebbench::Median(filterTimes),
          zebbench::Median(directTimes)};
}

// ---- decoding ----

struct FilterDecodeRun {
  // When this stays false, only blockSize and openCounts have been set by the run.
  bool opened = false;
  int32_t blockSize = 0;
  int32_t estimate = 0;
  // Includes the last call, the one that returned no data.
  int64_t readCalls = 0;
  CallCounts openCounts;
  CallCounts readCounts;
};

// Decodes the whole file through the module the way the host does. A runaway
// stream is cut off well past the estimate so that a fault cannot hang the run.
FilterDecodeRun DecodeWithFilter(const Filter& f, const std::string& path, int32_t proposedBlock,
                                 RunDigest* digest) {
  FilterDecodeRun run;
  int32_t rate = 0;
  int16_t bits = 0;
  int16_t channels = 0;
  // Goes in as the proposal and comes back as the size the module settled on, which sizes the
  // buffer and every read below.
  run.blockSize = proposedBlock;
  // The snapshots are taken on every run, but their differences stay zero until CountCallsOf has
  // hooked the module.
  const CallCounts before = zebbench::CurrentCounts();
  HGLOBAL handle = f.openInput(path.c_str(), &rate, &bits, &channels, 0, &run.blockSize);
  const CallCounts afterOpen = zebbench::CurrentCounts();
  run.openCounts = afterOpen - before;
  if (handle == nullptr) return run;
  run.opened = true;
  // This call falls after the afterOpen snapshot, so whatever the module does for the estimate is
  // counted under reading, not opening.
  run.estimate = f.fileSize(handle);
  // The fixed 64 MiB leaves room when the estimate is small or zero. An estimate of 10,000,000
  // bytes gives a limit of 107,108,864. Widening before the multiplication keeps four times a
  // large estimate from overflowing 32 bits.
  const int64_t limit = 4 * static_cast<int64_t>(run.estimate) + (64 << 20);
  std::vector<uint8_t> block(static_cast<size_t>(run.blockSize));
  int64_t total = 0;
  for (;;) {
    const int32_t got = f.readInput(handle, block.data(), run.blockSize);
    ++run.readCalls;
    // Zero and negative results both end the loop, so an error looks like the end of the stream
    // here and shows only in the byte count and hash.
    if (got <= 0) break;
    if (digest != nullptr) digest->Add(block.data(), static_cast<size_t>(got));
    total += got;
    if (total > limit) {
      std::fprintf(stderr, "%s: the module delivered more than four times its estimate, stopped\n", path.c_str());
      break;
    }
  }
  // Taken before closeInput so that clean-up work is not charged to reading.
  run.readCounts = zebbench::CurrentCounts() - afterOpen;
  f.closeInput(handle);
  return run;
}

// Works in three passes: one checked run on each side to compare the PCM, then the timed rounds,
// then one counted run. A module that refuses the file gives an unavailable line and exit code 0;
// a file the library cannot decode gives 1.
int CommandDecode(const Filter& f, const std::string& path, int rounds, int32_t proposedBlock) {
  const std::string name = BaseName(path);
  RunDigest filterDigest;
  RunDigest directDigest;
  const FilterDecodeRun check = DecodeWithFilter(f, path, proposedBlock, &filterDigest);
  if (!check.opened) {
    PrintUnavailable("decode", name, "OpenFilterInput_returned_null");
    return 0;
  }
  // Uses the block size the module chose, not the proposed one, so both sides hand out PCM in
  // equal portions.
  if (!zebbench::DecodeWithLibrary(path.c_str(), check.blockSize, &directDigest)) {
    PrintUnavailable("decode", name, "libmpg123_cannot_decode");
    return 1;
  }
  // The null digests keep hashing out of the measured time. Opening and closing are part of the
  // time on both sides.
  const SideTimes times = TimeBothSides(
      rounds, [&] { DecodeWithFilter(f, path, proposedBlock, nullptr); },
      [&] { zebbench::DecodeWithLibrary(path.c_str(), check.blockSize, nullptr); });
  const double filterTime = times.filter;
  const double directTime = times.direct;

  // Counting rewrites the module's imports, so it comes after the timing.
  zebbench::CountCallsOf(f.module);
  // A run of its own, whose time is discarded; only its counts are printed.
  const FilterDecodeRun counted = DecodeWithFilter(f, path, proposedBlock, nullptr);
  Line line("decode");
  line.Add("file", name)
      .Add("block", static_cast<int64_t>(check.blockSize))
      .Add("rounds", static_cast<int64_t>(rounds))
      .Add("filter_s", filterTime)
      .Add("direct_s", directTime)
      .Add("ratio", directTime > 0 ? filterTime / directTime : 0.0)
      .Add("filter_median_s", times.filterMedian)
      .Add("direct_median_s", times.directMedian)
      .Add("filter_bytes", static_cast<int64_t>(filterDigest.bytes))
      .Add("direct_bytes", static_cast<int64_t>(directDigest.bytes))
      .Add("same_pcm", static_cast<int64_t>(filterDigest.bytes == directDigest.bytes &&
                                            filterDigest.hash == directDigest.hash))
      .Add("estimate", static_cast<int64_t>(check.estimate));
  // Opening happens once per run, while the read counts are spread over all read calls, so a
  // reader can work out the cost per block.
  AddCounts(&line, "open", counted.openCounts, 1);
  AddCounts(&line, "read", counted.readCounts, counted.readCalls);
  line.Print();
  return 0;
}

// The whole decode that flthost does, in process: the blocks go one after
// another into batches of about a megabyte, each written to a new WAV file
// with flthost's own writer. Against flthost's whole process it leaves what
// the process adds: its start, the module's load, flthost's own loop.
constexpr size_t kWavBatch = 1 << 20;

bool DecodeIntoWav(const Filter& f, const std::string& path, int32_t proposedBlock, const std::string& out) {
  int32_t rate = 0;
  int16_t bits = 0;
  int16_t channels = 0;
  int32_t block = proposedBlock;
  if (f.understands(path.c_str()) == 0) return false;  // flthost asks first, as the editor does
  HGLOBAL handle = f.openInput(path.c_str(), &rate, &bits, &channels, 0, &block);
  if (handle == nullptr) return false;
  const int64_t limit = 4 * static_cast<int64_t>(f.fileSize(handle)) + (64 << 20);
  WavFormat format;
  format.formatTag = kWavPcm;
  format.channels = static_cast<uint16_t>(channels > 0 ? channels : 1);
  format.sampleRate = static_cast<uint32_t>(rate);
  format.bitsPerSample = 16;
  WavWriter writer;
  bool ok = block > 0 && writer.Create(out, format);
  const size_t blockBytes = block > 0 ? static_cast<size_t>(block) : 1;
  std::vector<uint8_t> batch((kWavBatch > blockBytes ? kWavBatch / blockBytes : 1) * blockBytes);
  size_t filled = 0;
  int64_t total = 0;
  while (ok) {
    if (filled + blockBytes > batch.size()) {
      ok = writer.Write(batch.data(), filled);
      filled = 0;
      if (!ok) break;
    }
    const int32_t got = f.readInput(handle, batch.data() + filled, block);
    if (got <= 0) break;
    filled += static_cast<size_t>(got);
    total += got;
    if (total > limit) ok = false;
  }
  if (ok && filled != 0) ok = writer.Write(batch.data(), filled);
  f.closeInput(handle);
  return writer.Finish() && ok;
}

// The rounds of a process: the first is the work a process does once, the
// module just loaded and its code cold, as in flthost; the best of the others
// is the same work warm.
void AddRoundTimes(Line* line, const std::vector<double>& times) {
  const double warm = times.size() > 1 ? *std::min_element(times.begin() + 1, times.end()) : times[0];
  line->Add("rounds", static_cast<int64_t>(times.size()))
      .Add("first_s", times[0])
      .Add("warm_s", warm)
      .Add("filter_s", *std::min_element(times.begin(), times.end()))
      .Add("filter_median_s", zebbench::Median(times));
}

// The last round's file stays, for comparing with flthost's.
int CommandDecodeInto(const std::string& path, int rounds, const std::string& out, int32_t proposedBlock,
                      const Filter& f) {
  const std::string name = BaseName(path);
  // Never deleted: the null device, which flthost is also given.
  const bool device = lstrcmpiA(out.c_str(), "NUL") == 0 || lstrcmpiA(out.c_str(), "Z:\\dev\\null") == 0;
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    // A new file each time, as flthost writes one: not timed.
    if (!device) DeleteFileA(out.c_str());
    const double start = Now();
    if (!DecodeIntoWav(f, path, proposedBlock, out)) {
      PrintUnavailable("decode-into", name, "decode_or_write_failed");
      return 1;
    }
    times.push_back(Now() - start);
  }
  Line line("decode-into");
  line.Add("file", name).Add("into", BaseName(out)).Add("block", static_cast<int64_t>(proposedBlock));
  AddRoundTimes(&line, times);
  line.Print();
  return 0;
}

// ---- encoding ----

// The library settings the module's default settings for this format come to.
// The mapping and the library's quality per codec mode are the module's own.
EncoderSettings SettingsToSave(int32_t rate, int16_t channels, int32_t vbrQuality) {
  // A quality of 0 keeps the constant bitrate of the default configuration; anything above 0
  // switches to VBR with that quality.
  EncoderSettings settings = DefaultConfiguration(rate, channels);
  if (vbrQuality > 0) {
    settings.vbr = 1;
    settings.vbrQuality = vbrQuality;
  }
  return settings;
}

zebbench::LameSettings LibrarySettingsFor(const EncoderSettings& settings, int32_t rate, int16_t channels) {
  const EncoderTargetFormat target = TargetFormatFor(settings, rate, channels);
  EncoderConfig config{};
  config.allowIntensity = 1;
  config.allowMidSide = 1;
  config.allowMono = 1;
  ApplySettings(settings, 16, target.sampleRate, &config);
  const int32_t mode = CodecModeFor(settings);
  zebbench::LameSettings s{};
  s.inputRate = rate;
  s.inputChannels = channels;
  s.outputRate = target.sampleRate;
  s.outputChannels = target.channels;
  s.bitrate = target.bitrate;
  s.vbrQuality = config.vbrQuality;
  s.quality = kLibraryCodecQuality[mode >= 0 && mode <= 2 ? mode : 0];
  s.lowpass = static_cast<int32_t>(config.bandwidth);
  s.jointStereo = config.allowMidSide != 0;
  s.crc = config.crc != 0;
  s.copyrightBit = config.copyrightBit != 0;
  s.originalBit = config.originalBit != 0;
  s.privateBit = config.privateBit != 0;
  return s;
}

// Writing and closing are counted apart, so work done once at the end does not blur the cost per
// block.
struct FilterEncodeRun {
  bool opened = false;
  int32_t blockSize = 0;
  int64_t writeCalls = 0;
  CallCounts writeCounts;
  CallCounts closeCounts;
};

// Feeds the same PCM to the module loops times as one continuous output file. The caller owns the
// WAV data, which is only read, and a settingsKey of 0 selects the default configuration.
FilterEncodeRun EncodeWithFilter(const Filter& f, const zebbench::WavData& wav, const std::string& outPath,
                                 int loops, int32_t settingsKey = 0) {
  FilterEncodeRun run;
  const int64_t total = static_cast<int64_t>(wav.pcm.size()) * loops;
  // The announced length is a 32-bit value, so longer totals are capped: 100,000,000 bytes looped
  // 30 times announces 2,147,483,647, yet all 3,000,000,000 bytes are written.
  const int32_t announced = total > 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(total);
  HGLOBAL handle =
      f.openOutput(outPath.c_str(), wav.sampleRate, 16, wav.channels, announced, &run.blockSize, settingsKey);
  if (handle == nullptr || run.blockSize <= 0) return run;
  run.opened = true;
  const size_t frameBytes = 2 * static_cast<size_t>(wav.channels);
  // Rounds down to whole sample frames so that no write splits a sample or a channel pair. In
  // 16-bit stereo a frame is 4 bytes, so a block size of 8190 becomes 8188.
  const size_t block = static_cast<size_t>(run.blockSize) / frameBytes * frameBytes;
  const CallCounts before = zebbench::CurrentCounts();
  for (int loop = 0; loop < loops; ++loop) {
    for (size_t at = 0; at < wav.pcm.size(); at += block) {
      // The last block of each loop may be short: 10,000 bytes in blocks of 4096 go out as 4096,
      // 4096 and 1808.
      const size_t take = std::min(block, wav.pcm.size() - at);
      f.writeOutput(handle, wav.pcm.data() + at, static_cast<int32_t>(take));
      ++run.writeCalls;
    }
  }
  // Serves as the end of the write phase and the start of the close phase, so no call is counted
  // twice or lost.
  const CallCounts afterWrites = zebbench::CurrentCounts();
  run.writeCounts = afterWrites - before;
  f.closeOutput(handle);
  run.closeCounts = zebbench::CurrentCounts() - afterWrites;
  return run;
}

// The whole save that flthost does, in process: the WAV read from its file
// and handed over with flthost's own reader and converter (16-bit at its own
// rate: passed through), each write offering the next block from where the
// filter stopped taking. Saved with the default configuration, which the
// settings flthost is given come to.
bool EncodeFromWav(const Filter& f, const std::string& path, const std::string& out) {
  WavReader reader;
  if (reader.Open(path) != WavStatus::Ok || reader.format().FrameBytes() == 0) return false;
  const WavFormat& wav = reader.format();
  int32_t suggestedRate = static_cast<int32_t>(wav.sampleRate);
  int16_t suggestedBits = 16;
  int16_t suggestedChannels = static_cast<int16_t>(wav.channels);
  // Asked as flthost asks; the save keeps the WAV's rate, as the configuration flthost stores makes it.
  f.suggest(&suggestedRate, &suggestedBits, &suggestedChannels, 0);
  PcmConverter pcm(wav, reader.dataBytes() / wav.FrameBytes(), wav.sampleRate, 16, SourceOf(&reader), 4096);
  const uint64_t total = pcm.outputBytes();
  int32_t block = 0;
  HGLOBAL handle = f.openOutput(out.c_str(), static_cast<int32_t>(wav.sampleRate), 16, static_cast<int16_t>(wav.channels),
                                total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total), &block, 0);
  if (handle == nullptr) return false;
  const size_t frame = pcm.outputFrameBytes();
  const size_t step = block > 0 && static_cast<size_t>(block) >= frame ? static_cast<size_t>(block) / frame * frame : frame;
  std::vector<uint8_t> window(step);
  size_t held = pcm.Read(window.data(), window.size());
  bool ok = true;
  while (held > 0) {
    const int32_t took = f.writeOutput(handle, window.data(), static_cast<int32_t>(held));
    if (took <= 0 || static_cast<size_t>(took) > held) {
      ok = false;
      break;
    }
    held -= static_cast<size_t>(took);
    std::memmove(window.data(), window.data() + took, held);
    held += pcm.Read(window.data() + held, window.size() - held);
  }
  f.closeOutput(handle);
  return ok && !pcm.inputEndedEarly();
}

// The last round's file stays, for comparing with flthost's.
int CommandEncodeFrom(const Filter& f, const std::string& path, int rounds, const std::string& out) {
  const std::string name = BaseName(path);
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    DeleteFileA(out.c_str());  // a new file each time, as flthost writes one: not timed
    const double start = Now();
    if (!EncodeFromWav(f, path, out)) {
      PrintUnavailable("encode-from", name, "read_or_save_failed");
      return 1;
    }
    times.push_back(Now() - start);
  }
  Line line("encode-from");
  line.Add("file", name);
  AddRoundTimes(&line, times);
  line.Print();
  return 0;
}

// Follows the same order as CommandDecode, but compares finished files instead of digests. One
// EncoderSettings value feeds both sides: as a stored entry or default for the module, and through
// LibrarySettingsFor for the library.
int CommandEncode(const Filter& f, const std::string& path, int rounds, int32_t vbrQuality) {
  const std::string name = BaseName(path);
  zebbench::WavData wav;
  if (!zebbench::ReadWav(path.c_str(), &wav)) return 1;
  const std::string filterOut = zebtest::ScratchPath("encode-filter.mp3");
  const std::string directOut = zebtest::ScratchPath("encode-direct.mp3");
  const EncoderSettings saved = SettingsToSave(wav.sampleRate, wav.channels, vbrQuality);
  // Key 0 saves with the default configuration; VBR needs a stored entry.
  char configuration[kConfigBufferSize];
  FormatConfiguration(saved, configuration);
  int32_t key = 0;
  if (vbrQuality > 0) {
    // The entry is written under Key1, and the matching key 1 is what EncodeWithFilter later
    // passes to openOutput. Both must change together.
    WritePrivateProfileStringA("Configurations", "Key1", configuration,
                               zebtest::SettingsFileIn(zebtest::IniDir()).c_str());
    key = 1;
  }
  const zebbench::LameSettings settings = LibrarySettingsFor(saved, wav.sampleRate, wav.channels);
  const FilterEncodeRun check = EncodeWithFilter(f, wav, filterOut, 1, key);
  if (!check.opened) {
    PrintUnavailable("encode", name, "OpenFilterOutput_returned_null");
    return 0;
  }
  const int32_t block = check.blockSize;
  // The block size comes from the module's answer, so the library is fed in the same steps.
  if (!zebbench::EncodeWithLibrary(settings, wav.pcm.data(), wav.pcm.size(), block, directOut.c_str())) {
    PrintUnavailable("encode", name, "libmp3lame_refused_the_settings");
    return 1;
  }
  // A VBR file starts with the header frame; the audio frames follow it.
  const size_t header = vbrQuality > 0 ? VbriHeaderFrameLength(wav.sampleRate) : 0;
  uint64_t filterBytes = 0;
  uint64_t directBytes = 0;
  // Has to happen before the timing, whose runs overwrite both files. The header is skipped on the
  // module's side only, because the direct output is expected to hold just the audio frames.
  const bool same =
      zebbench::SameFileBytes(filterOut.c_str(), header, directOut.c_str(), &filterBytes, &directBytes);

  // Every run includes opening, encoding, writing and closing the output file on both sides.
  const SideTimes times = TimeBothSides(
      rounds, [&] { EncodeWithFilter(f, wav, filterOut, 1, key); },
      [&] { zebbench::EncodeWithLibrary(settings, wav.pcm.data(), wav.pcm.size(), block, directOut.c_str()); });
  const double filterTime = times.filter;
  const double directTime = times.direct;

  // Hooking waits until the timed rounds are over, so the wrappers add nothing to the filter's
  // times.
  zebbench::CountCallsOf(f.module);
  const FilterEncodeRun counted = EncodeWithFilter(f, wav, filterOut, 1, key);
  Line line("encode");
  line.Add("file", name)
      .Add("mode", vbrQuality > 0 ? "vbr" + std::to_string(vbrQuality) : std::string("cbr"))
      .Add("configuration", std::string(configuration))  // what flthost saves the same way with
      .Add("block", static_cast<int64_t>(block))
      .Add("rounds", static_cast<int64_t>(rounds))
      .Add("filter_s", filterTime)
      .Add("direct_s", directTime)
      .Add("ratio", directTime > 0 ? filterTime / directTime : 0.0)
      .Add("filter_median_s", times.filterMedian)
      .Add("direct_median_s", times.directMedian)
      .Add("filter_bytes", static_cast<int64_t>(filterBytes))
      .Add("direct_bytes", static_cast<int64_t>(directBytes))
      .Add("same_mp3", static_cast<int64_t>(same))
      .Add("lame_quality", static_cast<int64_t>(settings.quality))
      .Add("bitrate", static_cast<int64_t>(settings.bitrate));
  // The byte counts here cover the module's own file writes while streaming; what it writes on
  // closing appears under the close keys.
  AddCounts(&line, "write", counted.writeCounts, counted.writeCalls);
  AddCounts(&line, "close", counted.closeCounts, 1);
  line.Print();
  DeleteFileA(filterOut.c_str());
  DeleteFileA(directOut.c_str());
  return 0;
}

// ---- open time ----

// Opens the file repeats times: the time of each open, the calls of the last
// one and its estimate. False when the module does not open it. The module's
// calls are counted once CountCallsOf has routed them.
bool TimeOpens(const Filter& f, const std::string& path, int repeats, std::vector<double>* times, CallCounts* counts,
               int32_t* estimate) {
  for (int i = 0; i < repeats; ++i) {
    int32_t rate = 0;
    int16_t bits = 0;
    int16_t channels = 0;
    int32_t blockSize = 0;
    const CallCounts before = zebbench::CurrentCounts();
    const double start = Now();
    HGLOBAL handle = f.openInput(path.c_str(), &rate, &bits, &channels, 0, &blockSize);
    times->push_back(Now() - start);
    *counts = zebbench::CurrentCounts() - before;
    if (handle == nullptr) return false;
    *estimate = f.fileSize(handle);
    f.closeInput(handle);
  }
  return true;
}

int CommandOpen(const Filter& f, const std::string& path, int repeats, bool fullStore) {
  const std::string name = BaseName(path);
  zebbench::CountCallsOf(f.module);  // a handful of counted calls cost nothing next to an open
  std::vector<double> times;
  CallCounts counts;
  int32_t estimate = 0;
  if (!TimeOpens(f, path, repeats, &times, &counts, &estimate)) {
    PrintUnavailable("open", name, "OpenFilterInput_returned_null");
    return 0;
  }
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  const DWORD size = file != INVALID_HANDLE_VALUE ? GetFileSize(file, nullptr) : 0;
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  Line line("open");
  line.Add("file", name)
      .Add("store", std::string(fullStore ? "full" : "fresh"))
      .Add("file_bytes", static_cast<int64_t>(size))
      .Add("repeats", static_cast<int64_t>(repeats))
      .Add("median_s", zebbench::Median(times))
      .Add("first_s", times.front())
      .Add("estimate", static_cast<int64_t>(estimate));
  AddCounts(&line, "open", counts, 1);
  line.Print();
  return 0;
}

// ---- open of VBR files without a header ----

// The frames of an MP3 file without its leading ID3v2 tags and its Xing or
// VBRI frame: a VBR stream whose length only its frames tell. The length of
// each frame goes to frames.
bool HeaderlessStream(const std::string& path, std::vector<uint8_t>* stream, std::vector<uint32_t>* frames) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  uint8_t chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) stream->insert(stream->end(), chunk, chunk + n);
  std::fclose(in);
  uint64_t tag = 0;
  while (ReadId3v2Header(stream->data(), stream->size(), &tag) == ParseResult::Ok && tag <= stream->size())
    stream->erase(stream->begin(), stream->begin() + static_cast<std::ptrdiff_t>(tag));
  XingInfo xing;
  VbriInfo vbri;
  FrameHeader h{};
  if ((ReadXingHeader(stream->data(), stream->size(), &xing) == ParseResult::Ok ||
       ReadVbriHeader(stream->data(), stream->size(), &vbri) == ParseResult::Ok) &&
      ParseFrameHeader(stream->data(), stream->size(), &h) == ParseResult::Ok)
    stream->erase(stream->begin(), stream->begin() + h.frameLength);
  size_t at = 0;
  while (ParseFrameHeader(stream->data() + at, stream->size() - at, &h) == ParseResult::Ok &&
         h.frameLength <= stream->size() - at) {
    frames->push_back(h.frameLength);
    at += h.frameLength;
  }
  stream->resize(at);
  return frames->size() > 1;
}

// The stream's frames over and over, written as they come, as many whole
// frames as bytes holds; the frames written and their bytes.
uint64_t WriteFrames(const std::string& path, const std::vector<uint8_t>& stream, const std::vector<uint32_t>& frames,
                     uint64_t bytes, uint64_t* written) {
  HANDLE out = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  *written = 0;
  if (out == INVALID_HANDLE_VALUE) return 0;
  uint64_t count = 0;
  for (bool room = true; room;) {
    // A whole copy when it fits, else the frames of one that do.
    size_t take = 0, taken = 0;
    while (taken < frames.size() && *written + take + frames[taken] <= bytes) take += frames[taken++];
    DWORD n = 0;
    room = taken == frames.size();
    if (take == 0 || !WriteFile(out, stream.data(), static_cast<DWORD>(take), &n, nullptr) || n != take) break;
    *written += take;
    count += taken;
  }
  CloseHandle(out);
  return count;
}

// The open of a VBR file without a header, made at run time from the given
// file's frames, of 1 MB and of 1 GB: the open costs the same few reads
// whatever the size. The true length is the frames' (the delivery of such a
// stream is all of its frames).
int CommandOpenHeaderless(const Filter& f, const std::string& path, int repeats) {
  std::vector<uint8_t> stream;
  std::vector<uint32_t> frames;
  FrameHeader first{};
  if (!HeaderlessStream(path, &stream, &frames) ||
      ParseFrameHeader(stream.data(), stream.size(), &first) != ParseResult::Ok) {
    PrintUnavailable("open_headerless", BaseName(path), "no_frames");
    return 0;
  }
  zebbench::CountCallsOf(f.module);
  for (uint64_t target : {uint64_t{1} << 20, uint64_t{1} << 30}) {
    const std::string made = zebtest::ScratchPath("open_headerless.mp3");
    uint64_t bytes = 0;
    const uint64_t count = WriteFrames(made, stream, frames, target, &bytes);
    std::vector<double> times;
    CallCounts counts;
    int32_t estimate = 0;
    const bool opened = TimeOpens(f, made, repeats, &times, &counts, &estimate);
    DeleteFileA(made.c_str());
    if (!opened) {
      PrintUnavailable("open_headerless", BaseName(path), "OpenFilterInput_returned_null");
      return 0;
    }
    const uint64_t pcm = count * static_cast<uint64_t>(first.samplesPerFrame * first.channels * 2);
    Line line("open_headerless");
    line.Add("file", BaseName(path))
        .Add("file_bytes", static_cast<int64_t>(bytes))
        .Add("repeats", static_cast<int64_t>(repeats))
        .Add("median_s", zebbench::Median(times))
        .Add("first_s", times.front())
        .Add("estimate", static_cast<int64_t>(estimate))
        .Add("frames_pcm", static_cast<int64_t>(pcm));
    AddCounts(&line, "open", counts, 1);
    line.Print();
  }
  return 0;
}

// ---- peak memory ----

void PrintMemory(const char* kind, const std::string& name, const zebbench::MemoryPeak& before,
                 const zebbench::MemoryPeak& after, int64_t pcmBytes) {
  // A process's peaks never fall, so the "before" figures show what loading and preparation had
  // already reached, and the rise above them is what the run added. A run that stays below the
  // earlier peak shows no rise.
  Line(kind)
      .Add("file", name)
      .Add("pcm_bytes", pcmBytes)
      .Add("peak_working_set_before", static_cast<int64_t>(before.workingSet))
      .Add("peak_working_set", static_cast<int64_t>(after.workingSet))
      .Add("peak_committed_before", static_cast<int64_t>(before.committed))
      .Add("peak_committed", static_cast<int64_t>(after.committed))
      .Print();
}

int CommandMemDecode(const Filter& f, const std::string& path) {
  const std::string name = BaseName(path);
  const zebbench::MemoryPeak before = zebbench::ProcessMemoryPeak();
  RunDigest digest;
  // The digest is here for its byte total; the PCM itself passes through one block buffer and is
  // not kept, so the peak does not grow with the benchmark's own storage.
  const FilterDecodeRun run = DecodeWithFilter(f, path, 32768, &digest);
  if (!run.opened) {
    PrintUnavailable("mem-decode", name, "OpenFilterInput_returned_null");
    return 0;
  }
  PrintMemory("mem-decode", name, before, zebbench::ProcessMemoryPeak(), static_cast<int64_t>(digest.bytes));
  return 0;
}

int CommandMemEncode(const Filter& f, const std::string& path, int loops) {
  const std::string name = BaseName(path);
  zebbench::WavData wav;
  // The WAV is loaded before the first snapshot, so its memory is already in the "before" figures
  // and is not charged to the encoder.
  if (!zebbench::ReadWav(path.c_str(), &wav)) return 1;
  const std::string out = zebtest::ScratchPath("mem-encode.mp3");
  const zebbench::MemoryPeak before = zebbench::ProcessMemoryPeak();
  // Looping lengthens the stream without enlarging the input buffer: a 10 MB file looped 20 times
  // streams 200 MB, which shows whether memory grows with length.
  const FilterEncodeRun run = EncodeWithFilter(f, wav, out, loops);
  // Taken straight after the run, before the clean-up and printing that follow.
  const zebbench::MemoryPeak after = zebbench::ProcessMemoryPeak();
  DeleteFileA(out.c_str());
  if (!run.opened) {
    PrintUnavailable("mem-encode", name, "OpenFilterOutput_returned_null");
    return 0;
  }
  PrintMemory("mem-encode", name, before, after, static_cast<int64_t>(wav.pcm.size()) * loops);
  return 0;
}

// ---- options dialog ----

// The dialog runs modally on the main thread; this thread finds it, times
// the refreshes it asks for, and ends it with Cancel.
struct DialogTiming {
  // The structure lives on CommandDialog's stack and is shared by both threads. The main thread
  // fills in the request, the driver writes shown, found and refreshes, and the main thread reads
  // those only after the driver has ended.
  DWORD mainThread = 0;
  double called = 0;
  double shown = 0;
  int repeats = 0;
  std::vector<double> refreshes;
  bool found = false;
  volatile LONG returned = 0;  // set once FilterGetOptions is back
};

// Called for each top-level window of the main thread. Returning TRUE continues the search and
// FALSE stops it at the first match. "#32770" is the Windows class name for standard dialogs, and
// the visibility test skips one that is created but not yet shown.
BOOL CALLBACK FindDialog(HWND window, LPARAM found) {
  char name[16] = {};
  GetClassNameA(window, name, sizeof name);
  if (std::strcmp(name, "#32770") != 0 || !IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

// Runs beside the modal call in three stages: poll until the dialog is visible, time the
// refreshes, then press Cancel so that the main thread gets control back.
DWORD WINAPI DriveDialog(LPVOID parameter) {
  auto* t = static_cast<DialogTiming*>(parameter);
  HWND dialog = nullptr;
  // Generous: a dialog that never shows must not hold the run.
  for (int i = 0; i < 12000 && dialog == nullptr; ++i) {
    EnumThreadWindows(t->mainThread, FindDialog, reinterpret_cast<LPARAM>(&dialog));
    // Exchanging 0 for 0 changes nothing and serves as an atomic read of the flag. It ends the
    // polling early when the options call came back without showing a dialog.
    if (dialog != nullptr || InterlockedCompareExchange(&t->returned, 0, 0) != 0) break;
    // 12,000 passes of 5 ms make a wait of at least 60 seconds.
    Sleep(5);
  }
  if (dialog == nullptr && InterlockedCompareExchange(&t->returned, 0, 0) != 0) return 0;  // never shown
  if (dialog == nullptr) {
    std::fprintf(stderr, "the options dialog did not appear\n");
    std::fflush(stderr);
    // The main thread may still be inside the options call and cannot be asked to stop, so the
    // whole process ends here with code 3.
    ExitProcess(3);
  }
  // The main thread sets called before it asks for the dialog, so the value is ready by the time a
  // dialog is visible. Polling can add about one sleep interval to this figure.
  t->shown = Now() - t->called;
  t->found = true;
  // The codec list's notification re-reads the controls, looks their
  // settings up and refills the format list: the dialog's refresh.
  constexpr int kCodecList = 1038;
  HWND codec = GetDlgItem(dialog, kCodecList);
  for (int i = 0; i < t->repeats; ++i) {
    const double start = Now();
    // SendMessage returns only after the dialog's thread has handled the message, so the elapsed
    // time covers the whole refresh. The packed control id and notification code imitate a user's
    // choice in the list.
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(kCodecList, CBN_SELCHANGE), reinterpret_cast<LPARAM>(codec));
    t->refreshes.push_back(Now() - start);
  }
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
  return 0;
}

// Starts the driver thread first, because getOptions blocks this thread for as long as the dialog
// is open and nothing else would close it.
int CommandDialog(const Filter& f, int repeats, bool fullStore) {
  DialogTiming timing;
  // The driver searches this thread's windows, so the id must be that of the thread that makes the
  // options call.
  timing.mainThread = GetCurrentThreadId();
  timing.repeats = repeats;
  HANDLE driver = CreateThread(nullptr, 0, DriveDialog, &timing, 0, nullptr);
  timing.called = Now();
  const int32_t result = f.getOptions(nullptr, f.module, 44100, 2, 16, 0);
  // Tells a driver that is still polling to give up; without it, a call that shows no dialog would
  // cost the full wait.
  InterlockedExchange(&timing.returned, 1);
  // The driver still holds a pointer to the local timing structure, so this function must not read
  // its results or return before the thread ends.
  WaitForSingleObject(driver, INFINITE);
  CloseHandle(driver);
  // The options call's result goes into the reason, so the output tells why no dialog was seen.
  if (!timing.found) {
    PrintUnavailable("dialog", "-", ("dialog_not_shown_FilterGetOptions_gave_" + std::to_string(result)).c_str());
    return 0;
  }
  Line("dialog")
      .Add("store", std::string(fullStore ? "full" : "fresh"))
      .Add("result", static_cast<int64_t>(result))
      .Add("open_s", timing.shown)
      .Add("repeats", static_cast<int64_t>(repeats))
      .Add("refresh_s", zebbench::Median(timing.refreshes))
      .Print();
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: dll_bench decode <mp3> <rounds> [block] | decode-into <mp3> <rounds> <wav> [block] |\n"
               "       encode <wav> <rounds> [vbr] | encode-from <wav> <rounds> <mp3> | open <mp3> <repeats> |\n"
               "       open-full-store <mp3> <repeats> | open-headerless <vbr mp3> <repeats> |\n"
               "       dialog <fresh|full> <refreshes> |\n"
               "       mem-decode <mp3> | mem-encode <wav> <loops> | parallel-save <minutes> [vbr] |\n"
               "       seams <seconds>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  const std::string path = zebbench::WindowsPath(argv[2]);
  const int count = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  const bool fullStore = command == "open-full-store" || (command == "dialog" && std::strcmp(argv[2], "full") == 0);
  Filter filter;
  if (!LoadFilter(&filter, fullStore)) return 1;
  if (command == "decode") return CommandDecode(filter, path, count, argc > 4 ? std::atoi(argv[4]) : 32768);
  if (command == "decode-into") {
    if (argc < 5) return Usage();
    return CommandDecodeInto(path, count, zebbench::WindowsPath(argv[4]), argc > 5 ? std::atoi(argv[5]) : 16384, filter);
  }
  if (command == "encode-from") {
    if (argc < 5) return Usage();
    return CommandEncodeFrom(filter, path, count, zebbench::WindowsPath(argv[4]));
  }
  if (command == "encode") return CommandEncode(filter, path, count, argc > 4 ? std::atoi(argv[4]) : 0);
  if (command == "dialog") return CommandDialog(filter, count, fullStore);
  if (command == "open" || command == "open-full-store") return CommandOpen(filter, path, count, fullStore);
  if (command == "open-headerless") return CommandOpenHeaderless(filter, path, count);
  if (command == "mem-decode") return CommandMemDecode(filter, path);
  if (command == "mem-encode") return CommandMemEncode(filter, path, count);
  if (command == "parallel-save") return CommandParallelSave(filter, std::atoi(argv[2]), argc > 3 ? std::atoi(argv[3]) : 0);
  if (command == "seams") return CommandSeams(std::atoi(argv[2]));
  return Usage();
}
