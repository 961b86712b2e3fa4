/*
 * Converts encoder settings to and from a comma-separated string of integers. One table of member
 * pointers gives parsing and formatting the same field order, so moving an entry changes the
 * meaning of stored strings. For a variable-bitrate record, bitrate and output format are derived
 * from the input format in both directions, whatever the fields held. Defaults are written as text
 * and go through the same parser.
 */
#include "settings/config.h"

#include <cstdio>
#include <limits>

namespace {

// The persisted fields, in the order of the configuration string.
constexpr int32_t EncoderSettings::*kConfigFields[kConfigFieldCount] = {
    &EncoderSettings::inputRate,      &EncoderSettings::inputChannels, &EncoderSettings::bandwidth,
    &EncoderSettings::vbr,            &EncoderSettings::vbrQuality,    &EncoderSettings::bitrate,
    &EncoderSettings::codec,          &EncoderSettings::allowMidSide,  &EncoderSettings::allowIntensity,
    &EncoderSettings::monoConversion, &EncoderSettings::crc,           &EncoderSettings::originalBit,
    &EncoderSettings::copyrightBit,   &EncoderSettings::privateBit,    &EncoderSettings::padding,
    &EncoderSettings::reserved,       &EncoderSettings::outputRate,    &EncoderSettings::outputChannels,
};

constexpr int32_t kDefaultMaxBandwidth = 15500;

// The settings file may hold any number; the derived bitrate of absurd rates
// wraps as 32-bit arithmetic does instead of overflowing.
int32_t Wrap32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

int32_t ReadDecimal(const char* text) {
  if (text == nullptr) return 0;
  while (IsBlank(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  // Accumulated as a magnitude that stops one past the 32-bit range, so any
  // number of digits saturates instead of wrapping.
  constexpr int64_t kLimit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
  int64_t magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    magnitude = magnitude * 10 + (*text - '0');
    // Clamping on each digit keeps the next multiplication by ten far inside 64 bits.
    if (magnitude > kLimit) magnitude = kLimit;
  }
  // At the limit this gives -2147483648, which fits; the positive side must stop one lower.
  if (negative) return static_cast<int32_t>(-magnitude);
  return magnitude >= kLimit ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(magnitude);
}

int32_t RecordedVbrBitrate(int32_t rate, int32_t channels) {
  const int32_t product = Wrap32(static_cast<int64_t>(rate) * channels);
  // Rounds to the nearest multiple of 32, then scales by 1000: 44100 with 2 channels gives 88200 /
  // 650 = 135, (135 + 16) / 32 = 4, so 128000.
  return Wrap32(static_cast<int64_t>((product / 650 + 16) / 32) * 32000);
}

int32_t ValidPadding(int32_t padding) { return padding < 0 || padding > kMaxPadding ? 0 : padding; }

void NormaliseVbr(EncoderSettings* settings) {
  settings->bitrate = RecordedVbrBitrate(settings->inputRate, settings->inputChannels);
  settings->outputRate = settings->inputRate;
  settings->outputChannels = settings->inputChannels;
}

bool ParseConfiguration(const char* text, EncoderSettings* settings) {
  *settings = EncoderSettings{};
  if (text == nullptr) return false;
  bool complete = true;
  const char* field = text;
  for (size_t i = 0; i < kConfigFieldCount; ++i) {
    if (i > 0) {
      const char* comma = field;
      while (*comma != '\0' && *comma != ',') ++comma;
      if (*comma == '\0') {
        // Fields not reached keep the zero from the reset above, and the checks after the loop
        // still run.
        complete = false;
        break;
      }
      field = comma + 1;
    }
    // Reading stops at the first non-digit, so an empty field gives 0 and "12x" gives 12.
    settings->*kConfigFields[i] = ReadDecimal(field);
  }
  settings->padding = ValidPadding(settings->padding);
  // Must follow the loop, which would otherwise overwrite the derived values with the stored ones.
  if (settings->vbr != 0) NormaliseVbr(settings);
  return complete;
}

void FormatConfiguration(const EncoderSettings& settings, char* buffer) {
  EncoderSettings shown = settings;
  if (shown.vbr != 0) NormaliseVbr(&shown);
  int32_t v[kConfigFieldCount];
  for (size_t i = 0; i < kConfigFieldCount; ++i) v[i] = shown.*kConfigFields[i];
  // Eighteen numbers of at most 11 characters, 17 commas and the terminator take 216 bytes, within
  // the buffer size.
  std::snprintf(buffer, kConfigBufferSize, "%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", v[0], v[1], v[2],
                v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15], v[16], v[17]);
}

int32_t CodecModeFor(const EncoderSettings& settings) {
  return settings.vbr != 0 ? 0 : CodecModeForCodec(settings.codec);
}

int32_t CodecModeForCodec(int32_t codec) { return codec == 0 || codec == 1 ? codec : 2; }

EncoderSettings DefaultConfiguration(int32_t sampleRate, int32_t channels) {
  // Half the sample rate, up to the cap: 22050 gives 11025, 44100 gives 15500.
  const int32_t bandwidth = sampleRate / 2 < kDefaultMaxBandwidth ? sampleRate / 2 : kDefaultMaxBandwidth;
  char text[kConfigBufferSize];
  std::snprintf(text, sizeof text, "%d,%d,%d,0,70,128000,0,1,1,0,1,0,0,0,0,0,%d,%d", sampleRate, channels, bandwidth,
                sampleRate, channels);
  EncoderSettings settings;
  ParseConfiguration(text, &settings);
  return settings;
}
