// The encoder settings record and its configuration string.
#pragma once

#include <cstddef>
#include <cstdint>

struct EncoderSettings {
  int32_t InputRate;
  int32_t InputChannels;
  int32_t Bandwidth;
  int32_t Vbr;
  int32_t VbrQuality;
  int32_t Bitrate;
  int32_t Codec;
  int32_t AllowMidSide;
  int32_t AllowIntensity;
  int32_t MonoConversion;
  int32_t Crc;
  int32_t OriginalBit;
  int32_t CopyrightBit;
  int32_t PrivateBit;
  int32_t Padding;
  int32_t Reserved;
  int32_t OutputRate;
  int32_t OutputChannels;
  int32_t SettingsKey;  // not part of the string
};

constexpr size_t kConfigFieldCount = 18;
constexpr size_t kConfigBufferSize = 256;

// Fills the whole record; true when all 18 fields were found.
bool ParseConfiguration(const char* text, EncoderSettings* settings);
// Writes the string into a buffer of at least kConfigBufferSize bytes.
void FormatConfiguration(const EncoderSettings& settings, char* buffer);
// The derived bitrate, rate and channels of a variable-bitrate record.
void NormaliseVbr(EncoderSettings* settings);
// The bitrate a variable-bitrate record carries for a rate and channel count.
int32_t DerivedVbrBitrate(int32_t rate, int32_t channels);

// Padding: 0 the standard's rule, 1 never, 2 always. Any other value reads as 0.
constexpr int32_t kMaxPadding = 2;
int32_t ValidPadding(int32_t padding);
EncoderSettings DefaultConfiguration(int32_t sampleRate, int32_t channels);

// The encoder engine's codec mode for a record: 0 fast, 1 alternate medium,
// 2 alternate high. VBR always uses the fast model.
int32_t CodecModeFor(const EncoderSettings& settings);
// The codec mode of a constant-bitrate record's Codec: 0 and 1 map to
// themselves, any other value to 2.
int32_t CodecModeForCodec(int32_t codec);
// The integer rule of the configuration string: blanks, sign, digits; saturates at 32 bits.
int32_t ReadDecimal(const char* text);
