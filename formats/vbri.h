// The header frame of a VBR file: a silent Layer III frame that carries the
// VBRI header (frame and byte counts, coding delay, quality, seek table).
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/byteorder.h"

constexpr size_t kVbriTagOffset = 36;     // behind the frame header and 32 blank bytes
constexpr size_t kVbriMinimumSize = 62;   // tag through frames-per-entry
constexpr int kVbriPositionSlots = 300;

// Bytes of the header frame at a rate, 0 for a rate outside the nine.
uint32_t VbriHeaderFrameLength(int32_t sampleRate);

// What the header frame carries besides the position table.
struct VbriFrameParams {
  int32_t sampleRate;
  int32_t channels;
  int32_t privateBit;
  int32_t copyrightBit;
  int32_t originalBit;
  int32_t delay;    // the engine's delay + the samples the header frame itself decodes to
  int32_t quality;  // 1..100
};

// Frame position table kept while a VBR stream is written: the byte offsets,
// from the header frame's first byte, of the frames 0, step, 2 x step, ...
// The step doubles whenever the positions would outgrow the table. Offsets
// and counts are 64-bit: a stream of any length is recorded truly, and the
// header frame then says what its fields can hold of it.
struct VbriPositionTable {
  uint64_t positions[kVbriPositionSlots];
  int32_t count;           // positions held
  uint32_t headerLength;   // bytes of the header frame
  uint64_t step;           // frames from one listed position to the next
  uint64_t frames;         // frames recorded, the header frame included
  uint64_t lastPosition;   // offset of the last frame recorded
  uint64_t runningOffset;  // bytes of the audio frames recorded so far
  uint32_t lastSize;       // bytes of the last audio frame
};

void VbriTableReset(VbriPositionTable* table, uint32_t headerLength);
void VbriRecordAudioFrame(VbriPositionTable* table, uint32_t frameBytes);
// Builds the header frame; returns its length, and writes it only when the
// buffer's capacity holds that many bytes.
//
// The table of contents stores each listed position k as entry k, the spans
// in units of the scale: scale x (entry 1 + ... + entry k) is position k
// rounded down to the scale, so a reader lands at most scale - 1 bytes before
// the frame. The scale is the smallest that keeps every entry within 16 bits;
// it is 1, and each entry the span in bytes, whenever every span fits.
// A stream whose step passes 16 bits gets no table (entry count and frames
// per entry 0); one whose frame or byte count passes 32 bits gets no VBRI
// header at all, only the silent frame of the placeholder.
uint32_t VbriBuildHeaderFrame(const VbriPositionTable& table, const VbriFrameParams& params, uint8_t* buffer,
                              size_t capacity);

// The fields a reader takes from a VBRI header, in host order.
struct VbriInfo {
  uint16_t version;
  int16_t delay;
  int16_t quality;
  uint32_t bytes;
  uint32_t frames;
  uint16_t entryCount;
  uint16_t scale;
  uint16_t entrySize;
  uint16_t framesPerEntry;
  // From the header frame's own header; 0 when that is no Layer III header.
  uint32_t frameLength;  // bytes, padding included
  int32_t sampleRate;
};

// frame points at the first byte of a frame (its header), length = bytes available.
ParseResult ReadVbriHeader(const uint8_t* frame, size_t length, VbriInfo* info);

// Header frames a stream's byte count may differ by from the header's before
// the header counts as another stream's.
constexpr uint32_t kVbriByteSlackFrames = 4;

// Whether the counts can describe a stream of streamBytes bytes, counted from
// the header frame's first byte to the end of the audio: the header's byte
// count is within a few header frames' length of it, the frames (the header
// frame among them) fit in it at the lowest bitrate of the rate, and they can
// carry the header's bytes at the highest. A header frame that is no Layer III
// frame has nothing to measure by and fails.
bool VbriCountsFit(const VbriInfo& info, uint64_t streamBytes);
