// The encoder settings record and its configuration string.
#pragma once

#include <cstddef>
#include <cstdint>

struct EncoderSettings {
  int32_t inputRate;
  int32_t inputChannels;
  int32_t bandwidth;
  int32_t vbr;
  int32_t vbrQuality;
  int32_t bitrate;
  int32_t codec;
  int32_t allowMidSide;
  int32_t allowIntensity;
  int32_t monoConversion;
  int32_t crc;
  int32_t originalBit;
  int32_t copyrightBit;
  int32_t privateBit;
  int32_t padding;
  int32_t reserved;
  int32_t outputRate;
  int32_t outputChannels;
  int32_t settingsKey;  // not part of the string
};

constexpr size_t kConfigFieldCount = 18;
constexpr size_t kConfigBufferSize = 256;

// Fills the whole record; true when all 18 fields were found.
bool ParseConfiguration(const char* text, EncoderSettings* settings);
// Writes the string into a buffer of at least kConfigBufferSize bytes.
void FormatConfiguration(const EncoderSettings& settings, char* buffer);
// The derived bitrate, rate and channels of a variable-bitrate record.
void NormaliseVbr(EncoderSettings* settings);
// The bitrate field a variable-bitrate record carries for a rate and channel
// count: part of the stored string, never handed to the encoder (that is
// EngineVbrBitrate in export/mapping.h).
int32_t RecordedVbrBitrate(int32_t rate, int32_t channels);

// padding: 0 the standard's rule, 1 never, 2 always. Any other value, in the
// settings file or handed to the mapping, reads as 0: a damaged entry saves
// with the rule the encoder takes at every rate (it refuses "always").
constexpr int32_t kMaxPadding = 2;
int32_t ValidPadding(int32_t padding);
EncoderSettings DefaultConfiguration(int32_t sampleRate, int32_t channels);

// The encoder engine's codec mode for a record: 0 fast, 1 alternate medium,
// 2 alternate high. VBR always uses the fast model.
int32_t CodecModeFor(const EncoderSettings& settings);
// The codec mode of a constant-bitrate record's codec: 0 and 1 map to
// themselves, any other value to 2.
int32_t CodecModeForCodec(int32_t codec);
// The integer rule of the configuration string: blanks, sign, digits; saturates at 32 bits.
int32_t ReadDecimal(const char* text);
