// The test signal every test feeds the engines and the module with.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zebtest {

// A tone sweep with a little noise per channel: broadband, signal in every
// frame, and shifted per channel, so that the channels differ and a
// cross-correlation has one clear peak. Interleaved, frames per channel.
inline std::vector<int16_t> TestSignal(int32_t rate, int channels, int frames, uint32_t seed = 1) {
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
  uint32_t noise = seed;
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    for (int ch = 0; ch < channels; ++ch) {
      noise = noise * 1664525u + 1013904223u;
      const double f = 200.0 + 0.18 * rate * (static_cast<double>(i) / frames) + 37 * ch;
      const double v = 9000 * std::sin(2 * 3.14159265358979 * f * t) + 2000.0 * ((noise >> 16) / 32768.0 - 1.0);
      pcm[static_cast<size_t>(i) * channels + ch] = static_cast<int16_t>(v);
    }
  }
  return pcm;
}

// The test signal as PCM bytes the way a host hands them over: 16-bit, or
// 32-bit float on the 16-bit scale (the same values).
inline std::vector<uint8_t> TestPcm(int32_t rate, int channels, int bits, int frames) {
  const std::vector<int16_t> samples = TestSignal(rate, channels, frames);
  std::vector<uint8_t> pcm(samples.size() * static_cast<size_t>(bits / 8));
  for (size_t i = 0; i < samples.size(); ++i) {
    if (bits == 16) {
      std::memcpy(&pcm[i * 2], &samples[i], 2);
    } else {
      const float f = samples[i];
      std::memcpy(&pcm[i * 4], &f, 4);
    }
  }
  return pcm;
}

}  // namespace zebtest
