// MPEG audio frame header (the four bytes that start every frame): sync,
// version, layer, bitrate, sample rate and the bits that shape the frame.
// Only Layer III frames are accepted; the other layers are not ours to code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/byteorder.h"

constexpr size_t kFrameHeaderSize = 4;
constexpr size_t kFrameCrcSize = 2;  // follows the header when the protection bit is 0

enum class MpegVersion { Mpeg1, Mpeg2, Mpeg25 };

// Channel modes as coded in bits 7-6 of byte 3.
constexpr int kModeStereo = 0;
constexpr int kModeJointStereo = 1;
constexpr int kModeDualChannel = 2;
constexpr int kModeSingleChannel = 3;

// The header's bit fields in bytes 1..3 (byte 0 is all sync): the byte each
// stands in, the shift of its lowest bit and its mask. HeaderBits and
// WriteFrameHeader both go by these.
struct HeaderField {
  int byte;
  int shift;
  int mask;
};
constexpr HeaderField kSyncField = {1, 5, 7};         // the last three of the eleven sync bits, all set
constexpr HeaderField kVersionField = {1, 3, 3};      // 0 = 2.5, 1 reserved, 2 = MPEG-2, 3 = MPEG-1
constexpr HeaderField kLayerField = {1, 1, 3};        // 1 = Layer III
constexpr HeaderField kProtectionField = {1, 0, 1};   // 0 = a CRC follows
constexpr HeaderField kBitrateField = {2, 4, 15};
constexpr HeaderField kRateField = {2, 2, 3};
constexpr HeaderField kPaddingField = {2, 1, 1};
constexpr HeaderField kPrivateField = {2, 0, 1};
constexpr HeaderField kModeField = {3, 6, 3};         // kModeStereo .. kModeSingleChannel
constexpr HeaderField kModeExtensionField = {3, 4, 3};
constexpr HeaderField kCopyrightField = {3, 3, 1};
constexpr HeaderField kOriginalField = {3, 2, 1};
constexpr HeaderField kEmphasisField = {3, 0, 3};
constexpr int kLayer3Bits = 1;

// A field read as it stands: h holds at least four bytes, whether or not
// they form a valid header.
inline int HeaderBits(const uint8_t* h, HeaderField f) { return (h[f.byte] >> f.shift) & f.mask; }
inline bool HeaderHasSync(const uint8_t* h) { return h[0] == 0xFF && HeaderBits(h, kSyncField) == kSyncField.mask; }

struct FrameHeader {
  MpegVersion version;
  int layer;            // always 3 for an accepted header
  bool crcProtected;    // protection bit 0: a 16-bit CRC follows the header
  int bitrateIndex;     // 1..14; 0 (free format) from ParseFrameHeaderOrFree only
  int32_t bitrate;      // bit/s
  int sampleRateIndex;  // 0..2
  int32_t sampleRate;   // Hz
  int padding;          // 0 or 1: one extra byte
  int privateBit;
  int mode;             // kModeStereo .. kModeSingleChannel
  int modeExtension;    // 0..3
  int copyright;
  int original;
  int emphasis;         // 0..3
  int channels;         // 1 or 2
  uint32_t frameLength;     // bytes, header and padding included
  int samplesPerFrame;      // per channel: 1152 (MPEG-1) or 576
  int sideInfoSize;         // bytes behind the header (and CRC)
};

// Absent: fewer than four bytes or no 11-bit sync. Malformed: synced but a
// reserved version, sample rate or bitrate index, free format (no length can be
// known), or a layer other than III. Ok: every field of out is filled.
ParseResult ParseFrameHeader(const uint8_t* bytes, size_t length, FrameHeader* out);
// As ParseFrameHeader, but a free-format header (bitrate index 0) is Ok too,
// with bitrateIndex, bitrate and frameLength 0: its length is the distance to
// the next frame's sync, which only the stream can tell.
ParseResult ParseFrameHeaderOrFree(const uint8_t* bytes, size_t length, FrameHeader* out);
// Bitrate in bit/s of a frame of frameLength bytes (header and padding
// included); 0 when the length or the rate is 0.
int32_t Layer3BitrateOfLength(MpegVersion version, uint32_t frameLength, int32_t sampleRate);

// The four bytes of a Layer III header with the fields of h: sync, version,
// layer, protection bit (0 when crcProtected), bitrate and sample-rate index,
// padding, private, mode, mode extension, copyright, original and emphasis,
// each cut to its width. The other fields follow from these and are not
// looked at. ParseFrameHeaderOrFree reads back what was written.
void WriteFrameHeader(const FrameHeader& h, uint8_t out[kFrameHeaderSize]);

// Bitrate in bit/s of a Layer III bitrate index (0..14) of a version; 0 for
// index 0 (free format) and -1 for an index outside 0..14.
int32_t Layer3Bitrate(MpegVersion version, int bitrateIndex);
// Version that codes a sample rate; false for a rate that no version has.
bool MpegVersionForRate(int32_t sampleRate, MpegVersion* version);
// Sampling-frequency index (0..2) of a rate within its version, -1 if none.
int SampleRateIndex(int32_t sampleRate);
// Samples per channel in one Layer III frame of a version.
constexpr int Layer3SamplesPerFrame(MpegVersion version) { return version == MpegVersion::Mpeg1 ? 1152 : 576; }
// The same at a sample rate: MPEG-1 codes the rates from 32000 Hz up.
int Layer3SamplesPerFrameAtRate(int32_t sampleRate);
// Bytes of a Layer III frame without padding: bitrate/8 x samples/rate.
uint32_t Layer3FrameLength(MpegVersion version, int32_t bitrate, int32_t sampleRate, int padding);

// The frames that confirm a frame found among other bytes: it and those behind it.
constexpr int kConfirmingFrames = 4;
// Where a stream is to begin (a file's start, the end of a tag), a header
// behind the frame confirms it, as libmpg123 confirms the first frame.
constexpr int kConfirmingFramesAtStart = 2;
// The longest free-format frame a decoder takes (libmpg123's bound).
constexpr size_t kFreeFormatFrameMax = 3456;

// Whether a stream starts at offset at of data: a Layer III header and the
// frames behind it, frames in all, each header where the frame before it
// ends, of the same version, rate and channel count. A free-format frame
// ends at the next free-format header of its kind within kFreeFormatFrameMax
// bytes. Bytes that end within those frames are no contradiction: the stream
// may end there. In random bytes a header behind a header turns up in a
// megabyte now and then, and a free-format header alone several times; a run
// of kConfirmingFrames about never.
bool FrameConfirmedAt(const uint8_t* data, size_t length, size_t at, int frames);
// The first offset in data where a frame of a coded bitrate begins a run of
// kConfirmingFrames (FrameConfirmedAt); false when none does. Free-format
// headers are passed over: they turn up in every kind of data (fonts, program
// code, noise), and only where a stream is to begin is one taken.
bool FindFirstFrame(const uint8_t* data, size_t length, size_t* offset);
// The same among the offsets from, from + 1, ... below limit, each judged on
// all length bytes.
bool FindFrameBetween(const uint8_t* data, size_t length, size_t from, size_t limit, size_t* offset);
