// The encoding library's two quality settings as the encoder engine gives
// them, here so that what drives the library directly beside the engine (the
// benchmarks) sets them alike.
#pragma once

#include <cstdint>

// Library quality (0 best .. 9 fastest) for codec modes 0 fast, 1 medium, 2 best.
constexpr int kLibraryCodecQuality[3] = {7, 5, 2};

// Library VBR quality: 0 best .. 9.999 lowest, from ours 100 best .. 1 lowest.
inline float LibraryVbrQuality(int32_t quality) { return 9.999f * static_cast<float>(100 - quality) / 99.0f; }
