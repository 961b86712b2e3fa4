// Native benchmarks of the portable code: the engine adapters against the
// libraries they wrap, on the same in-memory stream, and the small parsers
// and builders the filter runs per file. scripts/bench_measure.py computes the
// adapter/library ratios from the JSON output of one run.
#include <benchmark/benchmark.h>
#include <lame/lame.h>
#include <mpg123.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engines/decoder.h"
#include "engines/encoder.h"
#include "engines/library_quality.h"
#include "formats/vbri.h"
#include "settings/config.h"

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kSeconds = 20;
constexpr int kHostBlock = 16384;  // PCM bytes per block, as the host writes them
constexpr int kBitrate = 128000;

// Broadband noise under a slow swell: the encoder works as hard as on music.
const std::vector<int16_t>& TestPcm() {
  // Built on the first call and shared from then on. The benchmarks fetch it before their timed
  // loops, so making the signal is not measured. It holds 44100 * 20 * 2 = 1,764,000 interleaved
  // samples, or 3,528,000 bytes.
  static const std::vector<int16_t> pcm = [] {
    std::vector<int16_t> out(static_cast<size_t>(kRate) * kSeconds * kChannels);
    uint32_t seed = 12345;
    float low[kChannels] = {};
    for (size_t i = 0; i < out.size(); ++i) {
      // A fixed seed and unsigned wrap-around give the same noise in each run, which keeps results
      // comparable between runs.
      seed = seed * 1664525u + 1013904223u;
      // Keeps the upper 16 bits, which vary better than the low bits of such a generator, as a
      // signed value from -32768 to 32767.
      const float white = static_cast<float>(static_cast<int32_t>(seed) >> 16);
      // The samples are interleaved, so the smoothing filter keeps separate state per channel; a
      // shared one would mix left into right.
      float& l = low[i % kChannels];
      l = 0.97f * l + 0.03f * white;
      // Rises from 0.5 towards 1 within each second and then drops back: frame 22050 gets 0.75,
      // frame 44100 gets 0.5 again. Dividing i by kChannels gives both channels of a frame the
      // same level.
      const float swell = 0.5f + 0.5f * static_cast<float>((i / kChannels) % kRate) / kRate;
      out[i] = static_cast<int16_t>((l * 4 + white * 0.1f) * swell);
    }
    return out;
  }();
  return pcm;
}

// Shared by TestMp3 and EncodeLibrary, so the stream being decoded and the encoder being timed
// have the same settings. The caller closes the handle. lame_init_params comes last because it
// acts on the values set before it.
lame_t MakeLame() {
  lame_t lame = lame_init();
  lame_set_in_samplerate(lame, kRate);
  lame_set_num_channels(lame, kChannels);
  lame_set_out_samplerate(lame, kRate);
  lame_set_mode(lame, JOINT_STEREO);
  lame_set_quality(lame, kLibraryCodecQuality[0]);  // codec mode 0, fast
  lame_set_VBR(lame, vbr_off);
  lame_set_brate(lame, kBitrate / 1000);
  lame_set_original(lame, 0);
  lame_set_bWriteVbrTag(lame, 0);
  lame_init_params(lame);
  return lame;
}

// The test stream encoded once, bare frames.
const std::vector<uint8_t>& TestMp3() {
  static const std::vector<uint8_t> mp3 = [] {
    const std::vector<int16_t>& pcm = TestPcm();
    // pcm.size() counts the samples of both channels, so 1,771,200 bytes are reserved where LAME's
    // worst case for 882,000 samples per channel is 1,109,700. That allows the whole signal to go
    // in with one call.
    std::vector<uint8_t> out(pcm.size() + 7200);
    lame_t lame = MakeLame();
    int n = lame_encode_buffer_interleaved(lame, const_cast<short*>(pcm.data()),
                                           static_cast<int>(pcm.size() / kChannels), out.data(),
                                           static_cast<int>(out.size()));
    // The flush appends behind the n bytes already written, so it gets a moved pointer and the
    // space that remains.
    n += lame_encode_flush(lame, out.data() + n, static_cast<int>(out.size()) - n);
    lame_close(lame);
    out.resize(static_cast<size_t>(n));
    return out;
  }();
  return mp3;
}

// ---- decoding ----

void DecodeAdapter(benchmark::State& state) {
  const std::vector<uint8_t>& mp3 = TestMp3();
  std::vector<uint8_t> pcm(kDecoderDecodeCapacity);
  uint64_t total = 0;
  for (auto _ : state) {
    // Creating and destroying the decoder belongs to the timed work, as it does in DecodeLibrary;
    // moving it out of one loop alone would skew the ratio.
    Decoder* d = nullptr;
    DecoderCreate(&d);
    size_t at = 0;
    for (;;) {
      uint32_t produced = 0;
      const DecoderStatus status = DecoderDecodeFrame(d, pcm.data(), kDecoderDecodeCapacity, &produced);
      total += produced;
      // The decoder is asked first and fed when it runs dry. All the remaining bytes are offered,
      // and at moves by what was accepted, so the rest is offered again later.
      if (status == kDecoderNeedMoreInput) {
        if (at == mp3.size()) {
          // Tells the decoder that no more input comes, then goes on decoding to collect what it
          // still holds. The loop ends through a failing status, so after this call the decoder
          // must stop asking for input.
          DecoderEndOfInput(d);
          continue;
        }
        uint32_t accepted = 0;
        DecoderFeed(d, mp3.data() + at, static_cast<uint32_t>(mp3.size() - at), &accepted);
        at += accepted;
      } else if (!DecoderSucceeded(status)) {
        break;
      }
    }
    DecoderDestroy(d);
  }
  benchmark::DoNotOptimize(total);
  // Counts MP3 bytes taken in, not PCM given out, and DecodeLibrary does the same, so the two
  // rates can be compared directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mp3.size()));
}

void DecodeLibrary(benchmark::State& state) {
  const std::vector<uint8_t>& mp3 = TestMp3();
  std::vector<uint8_t> pcm(kDecoderDecodeCapacity);
  uint64_t total = 0;
  for (auto _ : state) {
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_open_feed(h);
    size_t at = 0;
    for (;;) {
      size_t done = 0;
      const int status = mpg123_read(h, pcm.data(), pcm.size(), &done);
      // Added before the status is examined, because a read that ends in MPG123_NEED_MORE may
      // already have delivered some PCM.
      total += done;
      if (status == MPG123_NEED_MORE) {
        // With feed input, asking for more when nothing is left is how the end of the stream shows
        // itself.
        if (at == mp3.size()) break;
        const size_t take = std::min<size_t>(kDecoderInputBufferSize, mp3.size() - at);
        mpg123_feed(h, mp3.data() + at, take);
        at += take;
      } else if (status != MPG123_OK && status != MPG123_NEW_FORMAT) {
        break;
      }
    }
    mpg123_delete(h);
  }
  benchmark::DoNotOptimize(total);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mp3.size()));
}

// ---- encoding ----

void EncodeAdapter(benchmark::State& state) {
  const std::vector<int16_t>& pcm = TestPcm();
  const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
  const size_t length = pcm.size() * sizeof(int16_t);
  std::vector<uint8_t> out(32768);
  uint64_t total = 0;
  for (auto _ : state) {
    Encoder* e = nullptr;
    if (EncoderCreate(&e, kRate, kChannels, 0) != kEncoderOk) {
      state.SkipWithError("no encoder");
      break;
    }
    const EncoderTargetFormat target{kRate, kChannels, kBitrate};
    EncoderSetFormat(e, &target);
    // Works on a copy of the encoder's current configuration, so that the fields other than
    // allowIntensity are handed back unchanged.
    EncoderConfig config = *EncoderConfiguration(e);
    config.allowIntensity = 0;
    EncoderSetConfiguration(e, &config);
    for (size_t at = 0; at < length;) {
      int32_t consumed = 0, made = 0;
      const int32_t left = static_cast<int32_t>(std::min<size_t>(kHostBlock, length - at));
      if (EncoderEncode(e, bytes + at, left, &consumed, out.data(), static_cast<int32_t>(out.size()), &made) !=
          kEncoderOk)
        break;
      total += static_cast<uint64_t>(made);
      // Advances by what the encoder consumed rather than by what was offered, so bytes it left
      // are offered again in the next round.
      at += static_cast<size_t>(consumed);
    }
    int32_t consumed = 0, made = 0;
    // Null input of length 0 drains the encoder; it is repeated until a call makes no bytes, since
    // one call need not empty it.
    while (EncoderEncode(e, nullptr, 0, &consumed, out.data(), static_cast<int32_t>(out.size()), &made) == kEncoderOk &&
           made > 0) {
      total += static_cast<uint64_t>(made);
    }
    EncoderDestroy(e);
  }
  benchmark::DoNotOptimize(total);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}

void EncodeLibrary(benchmark::State& state) {
  const std::vector<int16_t>& pcm = TestPcm();
  // 16384 / 4 = 4096 samples per channel, the same block that EncodeAdapter offers. The 882,000
  // frames take 216 calls, the last with 1360.
  const size_t samplesPerBlock = kHostBlock / (2 * kChannels);
  std::vector<uint8_t> out(samplesPerBlock * 5 / 4 + 7200);
  uint64_t total = 0;
  for (auto _ : state) {
    lame_t lame = MakeLame();
    const size_t frames = pcm.size() / kChannels;
    for (size_t at = 0; at < frames; at += samplesPerBlock) {
      const int n = static_cast<int>(std::min(samplesPerBlock, frames - at));
      // at counts frames, so it is multiplied by kChannels to reach the right interleaved sample.
      const int made = lame_encode_buffer_interleaved(lame, const_cast<short*>(pcm.data() + at * kChannels), n,
                                                      out.data(), static_cast<int>(out.size()));
      total += static_cast<uint64_t>(made);
    }
    total += static_cast<uint64_t>(lame_encode_flush(lame, out.data(), static_cast<int>(out.size())));
    lame_close(lame);
  }
  benchmark::DoNotOptimize(total);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pcm.size() * sizeof(int16_t)));
}

// ---- per-file work of the filter ----

void ParseConfigurationString(benchmark::State& state) {
  EncoderSettings settings{};
  for (auto _ : state) {
    ParseConfiguration("44100,2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,44100,2", &settings);
    // Makes the compiler treat the result as used; otherwise it could drop work whose outcome
    // nothing reads.
    benchmark::DoNotOptimize(settings);
  }
}

void FormatConfigurationString(benchmark::State& state) {
  const EncoderSettings settings = DefaultConfiguration(kRate, kChannels);
  char text[kConfigBufferSize];
  for (auto _ : state) {
    FormatConfiguration(settings, text);
    benchmark::DoNotOptimize(text);
  }
}

// The position table over a 60-minute VBR stream, then its header frame.
void VbriTableAndHeader(benchmark::State& state) {
  // Integer division: 158,760,000 samples / 1152 gives 137,812 frames, the half frame dropped.
  constexpr uint32_t kFrames = 60 * 60 * kRate / 1152;
  const uint32_t headerLength = VbriHeaderFrameLength(kRate);
  std::vector<uint8_t> frame(headerLength);
  const VbriFrameParams params{kRate, kChannels, 0, 0, 0, 1105, 70};
  VbriPositionTable table;
  for (auto _ : state) {
    // Starts each iteration with an empty table; without it the frames of earlier iterations would
    // pile up.
    VbriTableReset(&table, headerLength);
    // Frame sizes run from 300 to 999 bytes. As 37 and 700 share no factor, all 700 sizes occur
    // before the pattern repeats: 300, 337, 374 and so on.
    for (uint32_t i = 0; i < kFrames; ++i) VbriRecordAudioFrame(&table, 300 + (i * 37) % 700);
    benchmark::DoNotOptimize(VbriBuildHeaderFrame(table, params, frame.data(), frame.size()));
  }
  // The rate is per recorded frame, with the cost of the reset and of the one header spread over
  // them.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFrames));
}

}  // namespace

// Whole-stream benchmarks are shown in milliseconds; the two configuration ones keep the library's
// default of nanoseconds.
BENCHMARK(DecodeAdapter)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeAdapter)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseConfigurationString);
BENCHMARK(FormatConfigurationString);
BENCHMARK(VbriTableAndHeader)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
