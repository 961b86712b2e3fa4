// For the threads judge: a WAV saved through the built module twice, as the
// host saves it (the real size announced: coded in segments on the
// process's processors) and announced short (one instance), both decoded
// with libmpg123 and compared frame by frame with the source. Prints one
// line of figures; the judge decides.
//
//   seam_table <module> <in.wav> <config> <settings folder> <segmented.mp3> <single.mp3>
//
// Exit status 0 once the line is printed, 1 on any failure (said on stderr).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/filter_binding.h"
#include "host/wav_file.h"
#include "tests/engines/seam_judge.h"
#include "tests/robustness/threads/whole_file.h"

namespace {

using seamtest::Bytes;
using seamtest::Pcm;

constexpr int32_t kShortAnnounced = 4096;  // below a segment: one instance
constexpr int32_t kSamplesPerFrame = 1152;
constexpr int32_t kVbriOffset = 36;  // "VBRI" in a header frame of MPEG-1 stereo

int Fail(const char* what) {
  std::fprintf(stderr, "seam_table: %s\n", what);
  return 1;
}

bool ReadSource(const char* path, WavFormat* format, Pcm* pcm) {
  WavReader reader;
  if (reader.Open(path) != WavStatus::Ok) return false;
  *format = reader.format();
  if (format->formatTag != kWavPcm || format->bitsPerSample != 16) return false;
  pcm->resize(static_cast<size_t>(reader.dataBytes() / 2));
  return reader.Read(pcm->data(), pcm->size() * 2) == pcm->size() * 2;
}

bool Save(const filterhost::FilterExports& e, const std::string& path, const WavFormat& format, const Pcm& pcm,
          int32_t announced) {
  int32_t block = 0;
  HGLOBAL h = e.openOutput(path.c_str(), static_cast<int32_t>(format.sampleRate), 16,
                           static_cast<int16_t>(format.channels), announced, &block, 1);
  if (h == nullptr || block <= 0) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
  const size_t total = pcm.size() * 2;
  bool ok = true;
  for (size_t at = 0; at < total && ok; at += static_cast<size_t>(block)) {
    const int32_t n = static_cast<int32_t>(std::min(total - at, static_cast<size_t>(block)));
    ok = e.writeOutput(h, bytes + at, n) == n;
  }
  e.closeOutput(h);
  return ok;
}

// The decoded PCM without a VBRI header frame's silence.
Pcm DecodeAudio(const Bytes& file, int channels) {
  Pcm pcm = seamtest::Decode(file);
  const bool header = file.size() > kVbriOffset + 4 && std::memcmp(file.data() + kVbriOffset, "VBRI", 4) == 0;
  const size_t skip = header ? static_cast<size_t>(kSamplesPerFrame * channels) : 0;
  pcm.erase(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(std::min(skip, pcm.size())));
  return pcm;
}

// The lag at which the decoded PCM differs least from the source over
// `count` sample frames from `start`, every channel counted.
int32_t BestLag(const Pcm& source, const Pcm& decoded, int channels, int64_t start, int64_t count) {
  int32_t best = -1;
  double bestError = 0;
  for (int32_t lag = 0; lag < 3000; ++lag) {
    const size_t end = static_cast<size_t>((start + lag + count) * channels);
    if (end > decoded.size() || static_cast<size_t>((start + count) * channels) > source.size()) break;
    double error = 0;
    for (int64_t i = start * channels; i < (start + count) * channels; ++i) {
      const double d = decoded[static_cast<size_t>(i + static_cast<int64_t>(lag) * channels)] -
                       static_cast<double>(source[static_cast<size_t>(i)]);
      error += d * d;
    }
    if (best < 0 || error < bestError) {
      best = lag;
      bestError = error;
    }
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) return Fail("usage: seam_table <module> <in.wav> <config> <settings folder> <segmented> <single>");
  WavFormat format;
  Pcm source;
  if (!ReadSource(argv[2], &format, &source)) return Fail("the source is no 16-bit PCM WAV");
  const int channels = format.channels;
  const std::string folder = argv[4];
  CreateDirectoryA(folder.c_str(), nullptr);
  if (!WritePrivateProfileStringA("Configurations", "Key1", argv[3], filterhost::SettingsFileIn(folder).c_str()))
    return Fail("cannot write the settings file");
  HMODULE module = filterhost::LoadFilterModule(argv[1], folder.c_str());
  filterhost::FilterExports e;
  if (module == nullptr || filterhost::BindExports(module, &e) != nullptr) return Fail("the module does not load");
  const int32_t announced = static_cast<int32_t>(std::min<size_t>(source.size() * 2, INT32_MAX));
  if (!Save(e, argv[5], format, source, announced) || !Save(e, argv[6], format, source, kShortAnnounced))
    return Fail("a save failed");
  FreeLibrary(module);

  const Bytes segmentedFile = zebtest::ReadWholeFile(argv[5]);
  const Bytes singleFile = zebtest::ReadWholeFile(argv[6]);
  const Pcm segmented = DecodeAudio(segmentedFile, channels);
  const Pcm single = DecodeAudio(singleFile, channels);
  if (segmented.empty() || single.empty()) return Fail("a file does not decode");
  // The delay at the start, where both are the same instance's frames, and
  // over a stretch across the second cut.
  const int64_t across = 2 * kSegmentSamples - 2048;
  const int32_t delay = BestLag(source, single, channels, format.sampleRate, 4096);
  const int32_t singleAcross = BestLag(source, single, channels, across, 4096);
  const int32_t segmentedAcross = BestLag(source, segmented, channels, across, 4096);
  const auto snrSingle = seamtest::FrameSnr(source, single, channels, delay, kSamplesPerFrame);
  const auto snrSegmented = seamtest::FrameSnr(source, segmented, channels, delay, kSamplesPerFrame);
  const seamtest::SeamFigures f =
      seamtest::CompareSeams(snrSegmented, snrSingle, source, channels, kSamplesPerFrame);
  std::printf(
      "seams seam_frames=%d rest_frames=%d snr_seam=%.3f snr_rest=%.3f delta_seam=%.3f delta_rest=%.3f "
      "worst_seam=%.3f worst_rest=%.3f delay=%d lag_across_single=%d lag_across_segmented=%d "
      "samples_single=%zu samples_segmented=%zu differ=%d\n",
      f.seamFrames, f.restFrames, f.seamMean, f.restMean, f.seamMeanDelta, f.restMeanDelta, f.seamWorstDelta,
      f.restWorstDelta, delay, singleAcross, segmentedAcross, single.size() / channels, segmented.size() / channels,
      segmentedFile != singleFile ? 1 : 0);
  return 0;
}
