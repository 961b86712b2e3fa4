/*
 * Answers two questions for the options dialog: which bandwidth to propose, and which rows the
 * format list shows. A VBR bandwidth is pure arithmetic, while a constant-bitrate one comes from a
 * short-lived encoder that is created, given the format, read and destroyed within the call. The
 * rows are built by filtering the engine's format list against the current settings. No state is
 * kept between calls.
 */
#include "dialog/suggest.h"

#include <cstdio>

#include "formats/sample_rates.h"

namespace {

// The VBR formula's constants: a rate in units of 44100 Hz, and the terms of
// rate / (x + 2 - q / (100 / x)).
constexpr double kRateUnit = 1.0 / 44100.0;
constexpr double kVbrOffset = 2.0;
constexpr double kQualityScale = 100.0;
constexpr double kRoundHalfStep = 5.0;
constexpr double kStepInverse = 0.1;
constexpr double kStep = 10.0;

// Bitrates handed to the engine for a bandwidth question, in bit/s.
constexpr int32_t kLowestAskedBitrate = 4000;
constexpr int32_t kHighestAskedBitratePerChannel = 160000;

constexpr int32_t kFormatTextSize = 128;

}  // namespace

// Rounds the formula's result to the nearest 10 Hz by adding 5 and truncating: rate 44100 with
// quality 50 gives 44100 / 2.5 = 17640. Up to quality 100 the divisor is at least 2, so only the
// rounding can pass half the rate, which the final comparison caps.
double VbrBandwidth(int32_t rate, int32_t quality) {
  const double x = rate * kRateUnit;
  const double v = rate / (x + kVbrOffset - quality / (kQualityScale / x));
  const double g = kStep * static_cast<int32_t>((v + kRoundHalfStep) * kStepInverse);
  const int32_t half = rate / 2;
  return half < g ? half : g;
}

double SuggestBandwidth(int32_t vbr, int32_t codecMode, int32_t rate, int32_t channels, int32_t value,
                        int32_t outputRate, int32_t outputChannels) {
  if (vbr != 0) return VbrBandwidth(rate, value);

  // Half the output rate is the answer on every path where the engine refuses or fails.
  const double fallback = outputRate * 0.5;
  if (rate > kHighestSupportedRate) return fallback;  // the engine is not asked at all
  Encoder* encoder = nullptr;
  if (EncoderCreate(&encoder, rate, channels, codecMode) != kEncoderOk) return fallback;

  const int32_t highest = outputChannels * kHighestAskedBitratePerChannel;
  int32_t bitrate = value;
  // Clamping bounds the value but does not snap it to a codable bitrate: stereo 400000 becomes
  // 320000, while a value between two table steps is still refused by EncoderSetFormat and yields
  // the fallback.
  if (bitrate < kLowestAskedBitrate) bitrate = kLowestAskedBitrate;
  if (bitrate > highest) bitrate = highest;
  const EncoderTargetFormat target = {outputRate, outputChannels, bitrate};
  double result = fallback;
  if (EncoderSetFormat(encoder, &target) == kEncoderOk) {
    EncoderConfig* config = EncoderConfiguration(encoder);
    if (config != nullptr) {
      config->vbrQuality = 0;
      EncoderSetConfiguration(encoder, config);  // only the bandwidth it settles on matters
      // The engine rewrites this same object, on refusal too, so it holds the bandwidth in effect.
      // It lives inside the encoder and must be read before EncoderDestroy.
      result = config->bandwidth;
    }
  }
  EncoderDestroy(encoder);
  return result;
}

std::string FormatListRowText(const EncoderTargetFormat& entry, int32_t bitsPerSample, int32_t outputChannels,
                              int32_t sampleRate) {
  // Blanks line up one-, two- and three-digit kbit/s values, so the sorted list sorts numerically.
  const char* prefix = entry.bitrate < 10000 ? "  " : entry.bitrate < 100000 ? " " : "";
  const double ratio = entry.bitrate > 0 ? static_cast<double>(bitsPerSample / 8) * outputChannels * sampleRate *
                                               8.0 / entry.bitrate
                                         : 0.0;
  // Rounds to tenths in integers: 16-bit stereo at 44100 Hz against 128000 bit/s is 11.025, giving
  // 110 and the text "11.0:1".
  const int32_t tenths = static_cast<int32_t>(ratio * 10.0 + 0.5);
  char text[kFormatTextSize];
  std::snprintf(text, sizeof text, "%s%i Kbps, %i Hz, %s (%d.%01d:1)", prefix, entry.bitrate / 1000,
                entry.sampleRate, entry.channels > 1 ? "Stereo" : "Mono", tenths / 10, tenths % 10);
  return text;
}

std::string CustomFormatRowText(const EncoderSettings& settings) {
  char text[kFormatTextSize];
  std::snprintf(text, sizeof text, "Custom (%d Kbps, %d Hz)", settings.bitrate / 1000, settings.outputRate);
  return text;
}

std::vector<FormatRow> BuildFormatRows(const EncoderFormats* formats, const EncoderSettings& settings,
                                       int32_t sampleRate, int32_t bitsPerSample) {
  std::vector<FormatRow> rows;
  bool matched = false;
  const int32_t count = formats != nullptr ? formats->count : 0;
  for (int32_t i = 0; i < count && i < kEncoderMaxFormats; ++i) {
    const EncoderTargetFormat& entry = formats->entries[i];
    // A channel setting other than 1 or 2 selects nothing, leaving just the custom row.
    const bool wanted = settings.outputChannels == 2   ? entry.channels > 1
                        : settings.outputChannels == 1 ? entry.channels == 1
                                                       : false;
    if (!wanted || (entry.channels > 1 && entry.bitrate < kLowestStereoBitrate)) continue;
    const bool matches = entry.sampleRate == settings.outputRate && entry.bitrate == settings.bitrate;
    rows.push_back({FormatListRowText(entry, bitsPerSample, settings.outputChannels, sampleRate), matches});
    matched = matched || matches;
  }
  if (!matched) rows.push_back({CustomFormatRowText(settings), true});
  return rows;
}
