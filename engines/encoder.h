// Layer III encoder engine over the encoding library. Library codes never
// leave this module.
#pragma once

#include <cstdint>

// A format the engine codes: what EncoderSetFormat asks for, and each entry
// of the format list.
struct EncoderTargetFormat {
  int32_t sampleRate;  // Hz
  int32_t channels;    // 1 or 2
  int32_t bitrate;     // bit/s
};

// The engine configuration, edited in place through EncoderConfiguration.
struct EncoderConfig {
  int32_t inputFormat;     // 0 signed 16-bit, 1 32-bit float on the 16-bit scale [0]
  int32_t padding;         // 0 standard rule, 1 never, 2 always [0]
  int32_t allowIntensity;  // [1]
  int32_t allowMidSide;    // [1]
  int32_t allowMono;       // mono conversion allowed [1]
  int32_t crc;             // [0]
  int32_t vbrQuality;      // 0 constant bitrate, 1..100 variable bitrate [0]
  int32_t privateBit;      // [0]
  int32_t copyrightBit;    // [0]
  int32_t originalBit;     // [0]
  float bandwidth;         // Hz, 0 = engine's choice; afterwards the bandwidth in effect
  int32_t delay;           // samples the decoded stream lags the input; set by the engine
};

constexpr int32_t kEncoderMaxFormats = 64;
struct EncoderFormats {
  int32_t count;
  EncoderTargetFormat entries[kEncoderMaxFormats];
};

struct Encoder;  // opaque

// codecMode: 0 fast, 1 alternate medium, 2 alternate high. Null when none can be made.
Encoder* EncoderCreate(int32_t inputRate, int32_t inputChannels, int32_t codecMode);
// 1, or 0 when channels or rate exceed the input's or cannot be coded.
int32_t EncoderSetFormat(Encoder* encoder, const EncoderTargetFormat* format);
EncoderConfig* EncoderConfiguration(Encoder* encoder);
// 1, or 0 when the configuration is refused.
int32_t EncoderSetConfiguration(Encoder* encoder, const EncoderConfig* config);
// Bytes of whole frames written to out (0 = none yet), -1 on engine failure.
// byteCount 0 flushes; once empty it returns 0.
int32_t EncoderEncode(Encoder* encoder, const void* pcm, int32_t byteCount, int32_t* consumed, uint8_t* out,
                      int32_t capacity);
// 0 without VBR; else the header frame's length, written when capacity allows.
int32_t EncoderVbrHeader(Encoder* encoder, uint8_t* buffer, int32_t capacity);
const EncoderFormats* EncoderFormatList(Encoder* encoder);
void EncoderDestroy(Encoder* encoder);
