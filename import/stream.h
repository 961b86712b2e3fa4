// The reading logic over an input record: the open's first read and scan, and
// the delivery loop. The file is reached through plain functions so the same
// code runs on a Windows file handle and, in native tests, on memory.
#pragma once

#include <cstdint>

#include "formats/vbri.h"
#include "formats/xing.h"
#include "import/estimate.h"
#include "import/input_record.h"

struct InputFileOps {
  // Reads up to count bytes at the file position; 0 at the end or on failure.
  uint32_t (*read)(void* file, uint8_t* buffer, uint32_t count);
  // Moves the file position back by count bytes.
  void (*putBack)(void* file, uint32_t count);
  // Puts the file position at offset bytes from the start.
  void (*seek)(void* file, uint32_t offset);
};

// What the first read unit of the file tells before anything is decoded.
struct StreamStart {
  uint32_t firstFrameOffset;  // of the frame the engine syncs to first: behind any ID3v2 tags and junk
  bool hasVbri;
  VbriInfo vbri;
  bool hasXing;
  XingInfo xing;
  FrameHeaderBits bits;
};

// Bytes of ID3v2 tags at the start of the file, read through readBuffer
// (kReadUnit bytes). Leaves the file position undefined.
uint32_t LeadingTagBytes(void* file, const InputFileOps& ops, uint8_t* readBuffer);

// Decodes one frame from the first bytes of a file: true when it yields PCM.
// readBuffer holds kReadUnit bytes, pcm kDecoderDecodeCapacity.
bool ProbeStream(void* file, const InputFileOps& ops, uint8_t* readBuffer, uint8_t* pcm);

// The open up to its scan: steps over ID3v2 tags and any junk behind them,
// reads the first unit from the first frame on, looks for the VBRI or Xing
// header, feeds the engine and takes the first frame header's bits. The
// record needs its file, decoder and both buffers.
void BeginStream(InputRecord* record, const InputFileOps& ops, StreamStart* start);

// The opening scan: decodes up to eight frames into the staging buffer and
// fills layer, channels, sample rate and average bitrate; a stream that ends
// before then is decoded whole, its input ended. False when the stream cannot
// be opened.
bool RunOpeningScan(InputRecord* record, const InputFileOps& ops);

// After the scan: skip count, PCM length and VBR kilobits for audioBytes of
// stream (from the first frame to the tag block); mode and VBR quality for
// the text. A stream the scan decoded whole has the length it decoded to.
// Otherwise the length comes from the VBRI header, else from the Xing frame
// count when it fits the stream, else from the average bitrate. A VBRI header
// whose counts contradict the stream is dropped from start.
void FinishEstimate(InputRecord* record, StreamStart* start, uint32_t audioBytes);

// Copies up to count bytes of PCM to out; count on every call until the
// stream ends, then what is left, then 0.
int32_t DeliverPcm(InputRecord* record, const InputFileOps& ops, uint8_t* out, int32_t count);
