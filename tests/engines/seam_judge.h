// What the segment tests and the seam benchmark share: the signals (made
// here, at run time), a save through the engine the way the export drives
// it, a decode with the system's libmpg123, and the per-frame comparison
// with the source that tells a seam from the rest of the stream.
#pragma once

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engines/encoder.h"
#include "engines/segments.h"

namespace seamtest {

using Bytes = std::vector<uint8_t>;
using Pcm = std::vector<int16_t>;  // interleaved

constexpr double kPi = 3.14159265358979323846;

struct Rng {
  uint32_t state;
  double Uniform() {  // -1 .. 1
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
  }
};

inline int16_t Clamp16(double v) { return static_cast<int16_t>(std::max(-32767.0, std::min(32767.0, v))); }

// Chords of decaying harmonic notes, a bass line and a soft hi-hat: tonal
// and busy, like pop music.
inline Pcm Music(int32_t rate, int channels, int64_t frames, uint32_t seed = 7) {
  Pcm pcm(static_cast<size_t>(frames) * channels);
  Rng rng{seed};
  const double notes[] = {220.0, 277.18, 329.63, 392.0, 246.94, 293.66, 369.99, 440.0};
  const int64_t beat = rate / 4;
  for (int64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const int64_t b = i / beat;
    const double tb = static_cast<double>(i % beat) / rate;
    double v = 0;
    for (int k = 0; k < 3; ++k) {
      const double f = notes[(b / 4 + k * 2) % 8];
      for (int h = 1; h <= 4; ++h) v += 2200.0 / h * std::exp(-tb * 3) * std::sin(2 * kPi * f * h * t);
    }
    v += 5000.0 * std::sin(2 * kPi * notes[(b / 8) % 8] / 4 * t);
    const double hat = rng.Uniform() * 1500.0 * std::exp(-tb * 60);
    for (int ch = 0; ch < channels; ++ch)
      pcm[static_cast<size_t>(i) * channels + ch] = Clamp16(v * (ch == 0 ? 1.0 : 0.8) + hat * (ch == 0 ? 0.6 : 1.0));
  }
  return pcm;
}

// Voiced syllables (a gliding pitch through formant-like resonances) with
// noisy consonants and pauses: the shape of speech.
inline Pcm Speech(int32_t rate, int channels, int64_t frames, uint32_t seed = 11) {
  Pcm pcm(static_cast<size_t>(frames) * channels);
  Rng rng{seed};
  const int64_t syllable = rate * 23 / 100;
  double phase = 0;
  for (int64_t i = 0; i < frames; ++i) {
    const int64_t s = i / syllable;
    const double ts = static_cast<double>(i % syllable) / syllable;
    const bool pause = s % 7 == 6;
    const double pitch = 110.0 + 30.0 * std::sin(s * 1.7) + 20.0 * ts;
    phase += 2 * kPi * pitch / rate;
    const double f1 = 500.0 + 300.0 * std::sin(s * 2.3), f2 = 1500.0 + 600.0 * std::cos(s * 1.3);
    double v = 0;
    if (!pause) {
      const double env = std::sin(kPi * ts);
      for (int h = 1; h < 30; ++h) {
        const double f = pitch * h;
        const double gain = 1.0 / (1.0 + std::pow((f - f1) / 150.0, 2)) + 0.6 / (1.0 + std::pow((f - f2) / 200.0, 2));
        v += 4000.0 * env * gain * std::sin(h * phase);
      }
      if (ts < 0.15) v += 3000.0 * rng.Uniform() * (1.0 - ts / 0.15);
    }
    for (int ch = 0; ch < channels; ++ch) pcm[static_cast<size_t>(i) * channels + ch] = Clamp16(v);
  }
  return pcm;
}

// Pink noise (Paul Kellet's filter) at a steady level.
inline Pcm PinkNoise(int32_t /*rate*/, int channels, int64_t frames, uint32_t seed = 13) {
  Pcm pcm(static_cast<size_t>(frames) * channels);
  for (int ch = 0; ch < channels; ++ch) {
    Rng rng{seed + static_cast<uint32_t>(ch)};
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (int64_t i = 0; i < frames; ++i) {
      const double w = rng.Uniform();
      b0 = 0.99886 * b0 + w * 0.0555179;
      b1 = 0.99332 * b1 + w * 0.0750759;
      b2 = 0.96900 * b2 + w * 0.1538520;
      b3 = 0.86650 * b3 + w * 0.3104856;
      b4 = 0.55000 * b4 + w * 0.5329522;
      b5 = -0.7616 * b5 - w * 0.0168980;
      const double v = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
      b6 = w * 0.115926;
      pcm[static_cast<size_t>(i) * channels + ch] = Clamp16(v * 2500.0);
    }
  }
  return pcm;
}

// Logarithmic sweeps from 40 Hz to 16 kHz, one every 7 s.
inline Pcm Sweep(int32_t rate, int channels, int64_t frames, uint32_t /*seed*/ = 0) {
  Pcm pcm(static_cast<size_t>(frames) * channels);
  const double period = 7.0, f0 = 40.0, f1 = 16000.0, k = std::log(f1 / f0) / period;
  for (int64_t i = 0; i < frames; ++i) {
    const double t = std::fmod(static_cast<double>(i) / rate, period);
    const double v = 12000.0 * std::sin(2 * kPi * f0 * (std::exp(k * t) - 1) / k);
    for (int ch = 0; ch < channels; ++ch) pcm[static_cast<size_t>(i) * channels + ch] = Clamp16(v);
  }
  return pcm;
}

// Quiet tone with loud clicks and castanet-like bursts; one burst starts
// exactly on each cut, one a frame before, one a frame after, and more in
// between.
inline Pcm Transients(int32_t rate, int channels, int64_t frames, uint32_t seed = 17) {
  Pcm pcm(static_cast<size_t>(frames) * channels);
  Rng rng{seed};
  std::vector<double> v(static_cast<size_t>(frames));
  for (int64_t i = 0; i < frames; ++i) v[static_cast<size_t>(i)] = 800.0 * std::sin(2 * kPi * 330.0 * i / rate);
  const auto burst = [&](int64_t at) {
    for (int64_t j = 0; j < rate / 40 && at + j < frames; ++j)
      if (at + j >= 0) v[static_cast<size_t>(at + j)] += 20000.0 * rng.Uniform() * std::exp(-j * 200.0 / rate);
  };
  const int64_t spf = rate >= 32000 ? 1152 : 576;
  for (int64_t cut = 0; cut < frames; cut += kSegmentSamples) {
    // Output frame g holds the input from g x spf minus the coding delay.
    const int64_t at = cut - 1105;
    burst(at);
    burst(at - spf * 3);
    burst(at + spf * 3);
    burst(at + kSegmentSamples / 2);
  }
  for (int64_t i = 0; i < frames; ++i)
    for (int ch = 0; ch < channels; ++ch) pcm[static_cast<size_t>(i) * channels + ch] = Clamp16(v[static_cast<size_t>(i)]);
  return pcm;
}

struct Signal {
  const char* name;
  Pcm (*make)(int32_t rate, int channels, int64_t frames, uint32_t seed);
};
inline const Signal kSignals[] = {
    {"music", Music}, {"speech", Speech}, {"pink noise", PinkNoise}, {"sweeps", Sweep}, {"transients", Transients},
};

struct Settings {
  int32_t rate = 44100;
  int32_t channels = 2;
  int32_t bitrate = 128000;
  int32_t vbrQuality = 0;  // 0 CBR
  int32_t codecMode = 0;
};

struct Saved {
  Bytes header;  // VBRI header frame (VBR)
  Bytes audio;
  int32_t delay = 0;
  int32_t workers = 0;
  std::string error;  // empty when the save went through
};

// A save the way the export makes it: blocks of blockBytes into a
// 32768-byte buffer, what it holds written out whenever the engine stalls,
// then the flush loop and the header frame. threads 0: one instance;
// announced: the size the save is said to have.
inline Saved SaveAnnounced(const Settings& s, const Pcm& pcm, int32_t threads, uint64_t announced,
                           int32_t blockBytes = 16384) {
  Saved r;
  Encoder* e = nullptr;
  if (EncoderCreate(&e, s.rate, s.channels, s.codecMode) != kEncoderOk) {
    r.error = "create";
    return r;
  }
  const EncoderTargetFormat target{s.rate, s.channels, s.vbrQuality > 0 ? 128000 : s.bitrate};
  EncoderConfig* config = EncoderConfiguration(e);
  if (EncoderSetFormat(e, &target) != kEncoderOk || config == nullptr) r.error = "format";
  if (r.error.empty()) {
    config->vbrQuality = s.vbrQuality;
    if (EncoderSetConfiguration(e, config) != kEncoderOk) r.error = "configuration";
  }
  const size_t bytes = pcm.size() * sizeof(int16_t);
  if (r.error.empty() && threads > 0 && EncoderUseSegments(e, announced, threads, &r.workers) != kEncoderOk)
    r.error = "segments";
  if (!r.error.empty()) {
    EncoderDestroy(e);
    return r;
  }
  r.delay = EncoderConfiguration(e)->delay;
  Bytes out(32768);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(pcm.data());
  for (size_t offset = 0; offset < bytes && r.error.empty();) {
    const int32_t block = static_cast<int32_t>(std::min<size_t>(blockBytes, bytes - offset));
    int32_t done = 0, produced = 0, stalled = 0;
    while (done < block) {
      int32_t consumed = 0, written = 0;
      if (EncoderEncode(e, p + offset + done, block - done, &consumed, out.data() + produced,
                        static_cast<int32_t>(out.size()) - produced, &written) != kEncoderOk) {
        r.error = "encode";
        break;
      }
      if (consumed == 0 && written == 0) {
        if (++stalled > 4) {
          r.error = "stalled";
          break;
        }
        r.audio.insert(r.audio.end(), out.begin(), out.begin() + produced);
        produced = 0;
        continue;
      }
      stalled = 0;
      done += consumed;
      produced += written;
    }
    r.audio.insert(r.audio.end(), out.begin(), out.begin() + produced);
    offset += static_cast<size_t>(block);
  }
  for (int calls = 0; r.error.empty(); ++calls) {
    int32_t consumed = 0, written = 0;
    if (EncoderEncode(e, nullptr, 0, &consumed, out.data(), static_cast<int32_t>(out.size()), &written) != kEncoderOk) {
      r.error = "flush";
      break;
    }
    if (written == 0) break;
    r.audio.insert(r.audio.end(), out.begin(), out.begin() + written);
  }
  r.header.resize(8192);
  int32_t length = 0;
  if (EncoderVbrHeader(e, r.header.data(), static_cast<int32_t>(r.header.size()), &length) != kEncoderOk)
    r.error = "header";
  r.header.resize(static_cast<size_t>(std::max(length, 0)));
  EncoderDestroy(e);
  return r;
}

inline Saved Save(const Settings& s, const Pcm& pcm, int32_t threads, int32_t blockBytes = 16384) {
  return SaveAnnounced(s, pcm, threads, pcm.size() * sizeof(int16_t), blockBytes);
}

// All the PCM the stream decodes to (no gapless trimming: the first delay
// samples are the coding delay), interleaved 16-bit. Empty on a failure.
inline Pcm Decode(const Bytes& stream) {
  Pcm pcm;
  static const bool ready = mpg123_init() == MPG123_OK;
  if (!ready) return pcm;
  int err = 0;
  mpg123_handle* h = mpg123_new(nullptr, &err);
  if (h == nullptr) return pcm;
  mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  if (mpg123_open_feed(h) == MPG123_OK) {
    std::vector<unsigned char> out(1 << 16);
    size_t done = 0;
    int rc = mpg123_decode(h, stream.data(), stream.size(), out.data(), out.size(), &done);
    for (;;) {
      const int16_t* s = reinterpret_cast<const int16_t*>(out.data());
      pcm.insert(pcm.end(), s, s + done / 2);
      if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) break;
      rc = mpg123_decode(h, nullptr, 0, out.data(), out.size(), &done);
    }
  }
  mpg123_delete(h);
  return pcm;
}

// Per output frame: the SNR in dB of the decoded PCM against the source
// shifted by the delay, channels together. Frames of silence give +inf.
inline std::vector<double> FrameSnr(const Pcm& source, const Pcm& decoded, int channels, int32_t delay, int32_t spf) {
  const int64_t frames = static_cast<int64_t>(source.size()) / channels;
  std::vector<double> snr;
  for (int64_t start = 0; start + spf <= frames; start += spf) {
    double signal = 0, noise = 0;
    for (int64_t i = start; i < start + spf; ++i)
      for (int ch = 0; ch < channels; ++ch) {
        const size_t at = static_cast<size_t>((i + delay) * channels + ch);
        const double s = source[static_cast<size_t>(i * channels + ch)];
        const double d = at < decoded.size() ? decoded[at] : 0.0;
        signal += s * s;
        noise += (d - s) * (d - s);
      }
    snr.push_back(noise == 0 ? 200.0 : 10.0 * std::log10((signal + 1e-9) / noise));
  }
  return snr;
}

struct SeamFigures {
  double seamMean = 0;      // mean SNR of the frames next to a cut (dB)
  double restMean = 0;      // mean SNR of all other frames
  double seamWorstDelta = 0;  // worst SNR drop against one instance at a frame next to a cut
  double restWorstDelta = 0;  // the same over the other frames
  double seamMeanDelta = 0;   // mean (segmented - one instance) next to the cuts
  double restMeanDelta = 0;
  int seamFrames = 0;
  int restFrames = 0;
};

// Frames within `nearFrames` frames of a cut count as seam frames; the first and
// last segments' outer edges are no cuts. Frames of near-silence in the
// source (below -60 dB FS) are left out: their SNR says nothing.
inline SeamFigures CompareSeams(const std::vector<double>& segmented, const std::vector<double>& single,
                                const Pcm& source, int channels, int32_t spf, int nearFrames = 2) {
  SeamFigures f;
  const int64_t perSegment = kSegmentSamples / spf;
  const size_t n = std::min(segmented.size(), single.size());
  double seamSum = 0, restSum = 0, seamDelta = 0, restDelta = 0;
  for (size_t i = 0; i < n; ++i) {
    double energy = 0;
    for (int64_t k = static_cast<int64_t>(i) * spf * channels; k < static_cast<int64_t>(i + 1) * spf * channels; ++k)
      energy += static_cast<double>(source[static_cast<size_t>(k)]) * source[static_cast<size_t>(k)];
    if (energy / (spf * channels) < 1.0e3) continue;  // about -60 dB FS
    const int64_t g = static_cast<int64_t>(i) + 1;  // the output frame most of it lands in (delay 1105)
    if (g < perSegment / 2) continue;               // before the first cut: the same instance as one save
    const int64_t r = g % perSegment;
    const bool seam = std::min(r, perSegment - r) <= nearFrames;
    const double d = segmented[i] - single[i];
    if (seam) {
      seamSum += segmented[i];
      seamDelta += d;
      f.seamWorstDelta = std::min(f.seamWorstDelta, d);
      ++f.seamFrames;
    } else {
      restSum += segmented[i];
      restDelta += d;
      f.restWorstDelta = std::min(f.restWorstDelta, d);
      ++f.restFrames;
    }
  }
  if (f.seamFrames > 0) {
    f.seamMean = seamSum / f.seamFrames;
    f.seamMeanDelta = seamDelta / f.seamFrames;
  }
  if (f.restFrames > 0) {
    f.restMean = restSum / f.restFrames;
    f.restMeanDelta = restDelta / f.restFrames;
  }
  return f;
}

}  // namespace seamtest
