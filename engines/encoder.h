// Layer III encoder engine over the encoding library. Library codes never
// leave this module; callers see only the statuses below.
#pragma once

#include <cstdint>

#include "engines/status.h"
#include "formats/vbri.h"

using EncoderStatus = EngineStatus;

constexpr EncoderStatus kEncoderOk = kEngineOk;
// Warnings: the instance goes on with the format and configuration in effect.
constexpr EncoderStatus kEncoderFormatRefused = 0x81020001;         // input or target the engine cannot code
constexpr EncoderStatus kEncoderConfigurationRefused = 0x81020002;  // configuration the engine cannot code
constexpr EncoderStatus kEncoderFlushed = 0x81020003;               // input after the flush
constexpr EncoderStatus kEncoderOutOfMemory = kEngineOutOfMemory;
constexpr EncoderStatus kEncoderInvalidInstance = kEngineInvalidInstance;
constexpr EncoderStatus kEncoderFailure = kEngineFailure;  // any other library failure

// A format the engine codes: what EncoderSetFormat asks for, and each entry
// of the format list.
struct EncoderTargetFormat {
  int32_t sampleRate;  // Hz
  int32_t channels;    // 1 or 2
  int32_t bitrate;     // bit/s
};

// The engine configuration, edited in place through EncoderConfiguration;
// [n] is a field's default.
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

// codecMode: 0 fast, 1 alternate medium, 2 alternate high. *encoder stays
// null unless the result is kEncoderOk; kEncoderFormatRefused for an input
// rate or channel count, or a codec mode, that the engine does not take;
// kEncoderOutOfMemory when memory runs short.
EncoderStatus EncoderCreate(Encoder** encoder, int32_t inputRate, int32_t inputChannels, int32_t codecMode);
// kEncoderFormatRefused when channels or rate exceed the input's or cannot be
// coded; kEncoderOutOfMemory when memory runs short. Either way the format
// and configuration in effect stay.
EncoderStatus EncoderSetFormat(Encoder* encoder, const EncoderTargetFormat* format);
// The configuration in effect, to edit and pass back; null for an invalid instance.
EncoderConfig* EncoderConfiguration(Encoder* encoder);
// kEncoderConfigurationRefused when the configuration cannot be coded;
// kEncoderOutOfMemory when memory runs short, which is no verdict on the
// configuration. Either way the configuration in effect stays, and the one
// the caller edits is put back to it.
EncoderStatus EncoderSetConfiguration(Encoder* encoder, const EncoderConfig* config);
// Takes byteCount bytes of PCM (*consumed) and writes whole frames to out:
// *written bytes, 0 while none is ready. byteCount 0 flushes; once empty,
// *written is 0. kEncoderFlushed for input after the flush.
EncoderStatus EncoderEncode(Encoder* encoder, const void* pcm, int32_t byteCount, int32_t* consumed, uint8_t* out,
                            int32_t capacity, int32_t* written);
// *length 0 without VBR; else the header frame's length, written to buffer
// when capacity allows.
EncoderStatus EncoderVbrHeader(Encoder* encoder, uint8_t* buffer, int32_t capacity, int32_t* length);
// What the VBR header frame says besides its table, for a stream coded at
// rate and channels with the configuration in effect.
VbriFrameParams EncoderHeaderFrameParams(const EncoderConfig& applied, int32_t rate, int32_t channels);
// Null for an invalid instance.
const EncoderFormats* EncoderFormatList(Encoder* encoder);
// Nothing is left for a caller to act on: an invalid instance is left alone.
void EncoderDestroy(Encoder* encoder);

// A save announced to hold announcedBytes of PCM is coded in segments by
// threads worker threads (1..16; engines/segments.h), made now and joined
// at the destroy, when it is long enough and its rate is not converted;
// the bytes do not depend on the thread count. Otherwise, or when memory or
// a thread cannot be had, one library instance codes it, as always.
// *workers: the threads in use, 0 for one instance. Only before any PCM; a
// later format or configuration goes back to one instance.
EncoderStatus EncoderUseSegments(Encoder* encoder, uint64_t announcedBytes, int32_t threads, int32_t* workers);
