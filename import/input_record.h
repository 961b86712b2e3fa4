// The input handle record: everything one open MP3 file owns while the host
// reads it. A plain record in a movable global-memory block; the Windows
// handles are held as void* so the reading logic also builds natively.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engines/decoder.h"
#include "formats/tagblock.h"

constexpr uint32_t kReadUnit = 10240;          // most bytes read from the file at a time
constexpr uint32_t kStagingSize = 131072;      // decoded PCM waiting for the host
constexpr int kScanFrames = 8;                 // frames the opening scan decodes at most
constexpr int kRetryBudget = 5;                // failed decodes answered with silence, plus one
// Bytes a delivery feeds without the engine producing a frame of the stream
// before the input counts as ended. Damage resyncs within a few KB and no frame
// is longer than 3 KB, so real files never come near it; it reads in a blink,
// where a 2 GiB zero-filled stretch held one host call for over a minute.
constexpr uint32_t kMaxBytesWithoutFrame = 1u << 20;
// Whole frames of another rate or channel count, with none of the stream's
// between them, that end the audio: joined streams change for good, while noise
// in a damaged stretch passes for stray frames of any format.
constexpr uint32_t kFormatChangeFrames = 3;

struct InputRecord {
  void* file;  // HANDLE; INVALID_HANDLE_VALUE once closed
  int32_t pcmLength;
  int32_t settingsKey;
  Decoder* decoder;
  uint8_t* readBuffer;
  uint8_t* stagingBuffer;
  void* readBlock;     // HGLOBAL behind readBuffer
  void* stagingBlock;  // HGLOBAL behind stagingBuffer
  int32_t stagedCount;
  uint32_t endOfInput;
  int32_t averageChunk;
  uint32_t layer;
  uint32_t averageBitrate;
  uint32_t channels;
  uint32_t sampleRate;
  int32_t skipCount;
  int32_t vbrQuality;
  uint32_t vbrKilobits;
  uint32_t tagPresent;
  TagFields tag;
  uint32_t mode;
  uint32_t modeExtension;
  // Whole frames whose rate or channels differ from what the open reported, since
  // the last frame of the stream. Such frames are never delivered, and at
  // kFormatChangeFrames the audio has ended: the host cannot take a format change.
  uint32_t otherFormatFrames;
  uint32_t bytesWithoutFrame;  // fed since the engine last produced a frame of the stream
  long busy;                   // 1 while a call uses the handle (HandleLock); a LONG on Windows
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(offsetof(InputRecord, pcmLength) == 4, "input record");
static_assert(offsetof(InputRecord, decoder) == 12, "input record");
static_assert(offsetof(InputRecord, stagingBlock) == 28, "input record");
static_assert(offsetof(InputRecord, stagedCount) == 32, "input record");
static_assert(offsetof(InputRecord, layer) == 44, "input record");
static_assert(offsetof(InputRecord, sampleRate) == 56, "input record");
static_assert(offsetof(InputRecord, tagPresent) == 72, "input record");
static_assert(offsetof(InputRecord, tag) == 76, "input record");
static_assert(offsetof(InputRecord, mode) == 220, "input record");
static_assert(offsetof(InputRecord, otherFormatFrames) == 228, "input record");
static_assert(offsetof(InputRecord, busy) == 236, "input record");
static_assert(sizeof(InputRecord) == 240, "input record");
#endif
static_assert(offsetof(TagFields, year) == 96 && offsetof(TagFields, comment) == 102 &&
                  offsetof(TagFields, track) == 136 && sizeof(TagFields) == 144,
              "tag fields as the record holds them");
