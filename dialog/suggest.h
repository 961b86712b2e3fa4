// Format suggestions for the options dialog: the constant-bitrate formats of
// the encoder engine with their compression ratios, and the bandwidth to
// propose for a mode, quality or format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engines/encoder.h"
#include "settings/config.h"

// Bandwidth in Hz to propose. value is the VBR quality (1..100) with vbr set,
// else the bitrate in bit/s. With vbr set only rate and value count; without,
// the engine is asked which bandwidth it would use for the output format.
double SuggestBandwidth(int32_t vbr, int32_t codecMode, int32_t rate, int32_t channels, int32_t value,
                        int32_t outputRate, int32_t outputChannels);

// The variable-bitrate part of SuggestBandwidth.
double VbrBandwidth(int32_t rate, int32_t quality);

struct FormatRow {
  std::string text;
  bool matches;  // carries the output rate and bitrate of the settings
};

// Row text of one engine format, e.g. " 64 Kbps, 22050 Hz, Stereo (22.1:1)".
// The ratio compares the source PCM (bits per sample, the settings' output
// channels, the source rate) with the entry's bitrate.
std::string FormatListRowText(const EncoderTargetFormat& entry, int32_t bitsPerSample, int32_t outputChannels,
                              int32_t sampleRate);
// "Custom (%d Kbps, %d Hz)" for the settings on display.
std::string CustomFormatRowText(const EncoderSettings& settings);

// The lowest bitrate the dialog takes for stereo output, in bit/s: a lower
// one is raised to it.
constexpr int32_t kLowestStereoBitrate = 20000;

// The rows of the format list, in the engine's order, for the settings on
// display: only entries with the settings' output channel count, and the
// custom row last (marked as matching) when no entry matches. Stereo entries
// below the lowest stereo bitrate are left out: taken, they would be raised.
std::vector<FormatRow> BuildFormatRows(const EncoderFormats* formats, const EncoderSettings& settings,
                                       int32_t sampleRate, int32_t bitsPerSample);
