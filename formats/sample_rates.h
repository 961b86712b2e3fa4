// The Layer III sample rates of MPEG-1, MPEG-2 and the 8-12 kHz extension.
#pragma once

#include <array>
#include <cstdint>

constexpr std::array<int32_t, 9> kSupportedRates = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
// The ceiling of every rate the filter codes, proposes or asks the engine about.
constexpr int32_t kHighestSupportedRate = kSupportedRates.back();

bool IsSupportedRate(int32_t rate);
// A listed rate stays; any other becomes the smallest listed rate above it,
// or the highest.
int32_t SnapRate(int32_t rate);
