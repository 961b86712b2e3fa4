// Layer III decoder engine: feeds a compressed byte stream, decodes one frame
// per call into interleaved signed 16-bit PCM. Library codes never leave this
// module; callers see only the statuses below.
#pragma once

#include <cstdint>

#include "engines/status.h"

using DecoderStatus = EngineStatus;

constexpr DecoderStatus kDecoderOk = kEngineOk;
// Information: the frame was delivered, though its CRC did not match or its main data was missing.
constexpr DecoderStatus kDecoderFrameRepaired = 0x41010001;
constexpr DecoderStatus kDecoderNeedMoreInput = 0x81010003;
constexpr DecoderStatus kDecoderEndOfStream = 0x81010004;
constexpr DecoderStatus kDecoderBadStream = 0x81010005;  // bytes that hold no decodable frame
constexpr DecoderStatus kDecoderOutOfMemory = kEngineOutOfMemory;
constexpr DecoderStatus kDecoderInvalidInstance = kEngineInvalidInstance;
constexpr DecoderStatus kDecoderFailure = kEngineFailure;  // any other library failure

inline bool DecoderSucceeded(DecoderStatus status) { return EngineSucceeded(status); }

constexpr uint32_t kDecoderInputBufferSize = 8192;
constexpr uint32_t kDecoderDecodeCapacity = 32768;

struct DecoderFrameRecord {
  int32_t layer;       // always 3
  int32_t bitrate;     // bits per second
  int32_t channels;    // 1 or 2
  int32_t sampleRate;  // Hz
};

struct Decoder;  // opaque; carries a signature so a foreign pointer is refused

// An instance that decodes to 16-bit samples at the coded rate and channel count.
DecoderStatus DecoderCreate(Decoder** instance);
// Takes as many bytes as the 8192-byte input buffer has room for.
DecoderStatus DecoderFeed(Decoder* instance, const uint8_t* bytes, uint32_t count, uint32_t* accepted);
DecoderStatus DecoderInputRoom(Decoder* instance, uint32_t* room);
// Decodes at most one frame; never writes more than capacity bytes.
DecoderStatus DecoderDecodeFrame(Decoder* instance, uint8_t* pcm, uint32_t capacity, uint32_t* produced);
// The last decoded frame; null for an invalid instance.
const DecoderFrameRecord* DecoderFrameInfo(Decoder* instance);
DecoderStatus DecoderEndOfInput(Decoder* instance);
// kDecoderInvalidInstance for anything but a live instance: nothing to free then.
DecoderStatus DecoderDestroy(Decoder* instance);
