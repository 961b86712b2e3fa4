/*
 * Times long saves through the filter module on a growing number of processors, and measures how
 * saves made in segments differ in quality from saves made in one piece. The first command encodes
 * one generated minute over and over, once through the library directly and then through the
 * module's open, write and close exports, and compares times and bytes. It narrows the affinity of
 * the whole process as it goes, so the original mask is fetched first and put back on both ways
 * out. The second command needs no module: it saves, decodes and compares through the seamtest
 * helpers.
 */
#include "bench/parallel_save.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "export/mapping.h"
#include "settings/config.h"
#include "tests/engines/seam_judge.h"

namespace {

using zebbench::Line;
using zebbench::Now;

constexpr int32_t kRate = 44100;
constexpr int16_t kChannels = 2;
constexpr int kUnitSeconds = 60;  // the music repeats each minute; the coding's cost does not

// The process held to its first `count` processors; false when it has fewer.
bool HoldToProcessors(DWORD_PTR all, int count) {
  // Collects the lowest set bits of all: with all = 1101 in binary and count = 2 the mask is 0101.
  // The caller must pass the original mask, not the current one, or a process once held to one
  // processor could not be widened again. With too few processors the affinity is left as it was.
  DWORD_PTR mask = 0;
  int taken = 0;
  for (DWORD_PTR bit = 1; bit != 0 && taken < count; bit <<= 1)
    if (all & bit) {
      mask |= bit;
      ++taken;
    }
  return taken == count && SetProcessAffinityMask(GetCurrentProcess(), mask);
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // An empty result stands for a file that could not be opened or read as well as for an empty
  // one; the caller counts both as not matching.
  if (file == INVALID_HANDLE_VALUE) return bytes;
  bytes.resize(GetFileSize(file, nullptr));
  DWORD got = 0;
  if (!bytes.empty() && !ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) bytes.clear();
  CloseHandle(file);
  return bytes;
}

// The save as the host makes it, the unit repeated; false when the open refused.
bool SaveThroughModule(const zebtest::FilterExports& f, const std::vector<uint8_t>& unit, int loops,
                       const std::string& path, int32_t key) {
  // Worked out in 64 bits because one minute is 10,584,000 bytes, so 203 loops already pass
  // INT32_MAX. The clamp affects just the size announced to openOutput; the loops below still
  // write the whole length.
  const int64_t total = static_cast<int64_t>(unit.size()) * loops;
  int32_t block = 0;
  HGLOBAL h = f.openOutput(path.c_str(), kRate, 16, kChannels, total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total),
                           &block, key);
  // The write loop advances by block, so a block of 0 would keep it from ending.
  if (h == nullptr || block <= 0) return false;
  for (int loop = 0; loop < loops; ++loop)
    for (size_t at = 0; at < unit.size(); at += static_cast<size_t>(block)) {
      const int32_t n = static_cast<int32_t>(std::min(unit.size() - at, static_cast<size_t>(block)));
      f.writeOutput(h, unit.data() + at, n);
    }
  f.closeOutput(h);
  return true;
}

// A result line's values are single words.
std::string Word(std::string text) {
  for (char& c : text)
    if (c == ' ') c = '_';
  return text;
}

}  // namespace

int CommandParallelSave(const zebtest::FilterExports& f, int minutes, int vbrQuality) {
  const seamtest::Pcm music = seamtest::Music(kRate, kChannels, static_cast<int64_t>(kUnitSeconds) * kRate, 12);
  const std::vector<uint8_t> unit(reinterpret_cast<const uint8_t*>(music.data()),
                                  reinterpret_cast<const uint8_t*>(music.data() + music.size()));
  EncoderSettings settings = DefaultConfiguration(kRate, kChannels);
  int32_t key = 0;
  // A VBR save needs its settings in the ini file before the module opens the output, and key 1
  // matches the entry name Key1. Without VBR nothing is written and key 0 is passed.
  if (vbrQuality > 0) {
    settings.vbr = 1;
    settings.vbrQuality = vbrQuality;
    char configuration[kConfigBufferSize];
    FormatConfiguration(settings, configuration);
    WritePrivateProfileStringA("Configurations", "Key1", configuration,
                               zebtest::SettingsFileIn(zebtest::IniDir()).c_str());
    key = 1;
  }
  DWORD_PTR process = 0, system = 0;
  GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
  const std::string mode = vbrQuality > 0 ? "vbr" + std::to_string(vbrQuality) : std::string("cbr128");

  // The anchor: the library itself on one processor, the same settings.
  zebbench::LameSettings library{};
  library.inputRate = kRate;
  library.inputChannels = kChannels;
  library.outputRate = kRate;
  library.outputChannels = kChannels;
  library.bitrate = vbrQuality > 0 ? EngineVbrBitrate(kRate, kChannels) : settings.bitrate;
  library.vbrQuality = vbrQuality;
  library.quality = 7;
  library.jointStereo = settings.allowMidSide != 0;
  // Picks the lowest processor of the original mask, the same one the one-processor pass below
  // gets, so the two times compare like with like.
  HoldToProcessors(process, 1);
  const std::string directPath = zebtest::ScratchPath("parallel-direct.mp3");
  double start = Now();
  const bool direct = zebbench::EncodeWithLibrary(library, unit.data(), unit.size(), 16384, directPath.c_str(), minutes);
  const double directTime = Now() - start;
  if (!direct) {
    SetProcessAffinityMask(GetCurrentProcess(), process);
    std::printf("parallel-save unavailable mode=%s why=libmp3lame_refused_the_settings\n", mode.c_str());
    return 1;
  }

  std::vector<uint8_t> first;
  // One processor has to come first, since its file becomes the reference for same_as_one.
  for (int processors : {1, 2, 4, 8}) {
    if (!HoldToProcessors(process, processors)) {
      std::printf("parallel-save unavailable mode=%s processors=%d why=fewer_processors\n", mode.c_str(), processors);
      // A larger count is still tried and reports its own line: with 4 processors there are three
      // results and one unavailable line, for 8.
      continue;
    }
    const std::string path = zebtest::ScratchPath("parallel-" + std::to_string(processors) + ".mp3");
    start = Now();
    const bool saved = SaveThroughModule(f, unit, minutes, path, key);
    // Taken after closeOutput has returned but before the file is read back, so the reading is not
    // part of the save's time.
    const double time = Now() - start;
    const std::vector<uint8_t> bytes = FileBytes(path);
    if (processors == 1) first = bytes;
    // The speedup is relative to the direct encode, not to the module's one-processor time: 12 s
    // direct against 4 s gives 3. On the one-processor line same_as_one compares the file with
    // itself, so there it shows just that the save gave a file with bytes in it.
    Line("parallel-save")
        .Add("mode", mode)
        .Add("minutes", static_cast<int64_t>(minutes))
        .Add("processors", static_cast<int64_t>(processors))
        .Add("filter_s", time)
        .Add("direct_s", directTime)
        .Add("speedup", time > 0 ? directTime / time : 0.0)
        .Add("bytes", static_cast<int64_t>(bytes.size()))
        .Add("same_as_one", static_cast<int64_t>(saved && !bytes.empty() && bytes == first))
        .Print();
    DeleteFileA(path.c_str());
  }
  SetProcessAffinityMask(GetCurrentProcess(), process);
  DeleteFileA(directPath.c_str());
  return 0;
}

int CommandSeams(int seconds) {
  const seamtest::Settings cbr128{kRate, kChannels, 128000, 0, 0};
  const seamtest::Settings cbr320{kRate, kChannels, 320000, 0, 0};
  // The 60 arrives in vbrQuality, and the label vbr60 printed below is a fixed string that has to
  // be changed along with it.
  const seamtest::Settings vbr{kRate, kChannels, 128000, 60, 0};
  for (const seamtest::Signal& signal : seamtest::kSignals) {
    const seamtest::Pcm pcm = signal.make(kRate, kChannels, static_cast<int64_t>(seconds) * kRate, 21);
    for (const seamtest::Settings* s : {&cbr128, &cbr320, &vbr}) {
      // The same PCM is saved twice with the same settings, so that the last argument, 0 or 8, is
      // the one difference between the two results.
      const seamtest::Saved one = seamtest::Save(*s, pcm, 0);
      const seamtest::Saved joined = seamtest::Save(*s, pcm, 8);
      const seamtest::Pcm a = seamtest::Decode(one.audio);
      const seamtest::Pcm b = seamtest::Decode(joined.audio);
      // Each SNR series uses the delay of its own save to line the decoded sound up with the
      // source. The joined series goes first and the single one second, and 1152 is the number of
      // samples per channel in an MPEG-1 Layer III frame.
      const seamtest::SeamFigures fig =
          seamtest::CompareSeams(seamtest::FrameSnr(pcm, b, kChannels, joined.delay, 1152),
                                 seamtest::FrameSnr(pcm, a, kChannels, one.delay, 1152), pcm, kChannels, 1152);
      Line("seams")
          .Add("signal", Word(signal.name))
          .Add("coding", s->vbrQuality ? std::string("vbr60") : "cbr" + std::to_string(s->bitrate / 1000))
          .Add("seconds", static_cast<int64_t>(seconds))
          .Add("seam_frames", static_cast<int64_t>(fig.seamFrames))
          .Add("snr_seam_db", fig.seamMean)
          .Add("snr_rest_db", fig.restMean)
          .Add("delta_seam_db", fig.seamMeanDelta)
          .Add("delta_rest_db", fig.restMeanDelta)
          .Add("worst_delta_seam_db", fig.seamWorstDelta)
          .Add("worst_delta_rest_db", fig.restWorstDelta)
          .Add("same_length", static_cast<int64_t>(a.size() == b.size() && !a.empty()))
          .Print();
    }
  }
  return 0;
}
