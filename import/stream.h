// The reading logic over an input record: the open's first read and scan, and
// the delivery loop. The file is reached through plain functions so the same
// code runs on a Windows file handle and, in native tests, on memory.
#pragma once

#include <cstdint>

#include "formats/file_tags.h"
#include "formats/frame_header.h"
#include "formats/vbri.h"
#include "formats/xing.h"
#include "import/estimate.h"
#include "import/input_record.h"
#include "import/layout.h"

// What the file tells before anything is decoded.
struct StreamStart {
  uint64_t firstFrameOffset;  // of the frame the engine starts on: behind any ID3v2 tags and junk
  uint64_t audioBytes;        // from there to the tags at the end of the file
  EndTags endTags;            // the tags at the end
  FrameHeader first;          // its header; zero when the first read holds no whole one
  bool hasVbri;
  VbriInfo vbri;
  bool hasXing;
  XingInfo xing;
  FrameHeaderBits bits;
  BitrateSample sample;       // taken only for a stream without a VBRI or Xing header
  // Set by FinishEstimate, for the derived settings: frames of more than one
  // bitrate or a header that says so, and the quality a header states (0 none).
  bool variable;
  int32_t statedQuality;
};

// Decodes the first frames of a file as the open does, without measuring it:
// true when the open's scan would succeed. readBuffer holds kReadUnit bytes,
// pcm kStagingSize.
bool ProbeStream(void* file, const InputFileOps& ops, uint8_t* readBuffer, uint8_t* pcm);

// The open up to its scan: finds the first frame (LocateFirstFrame), reads
// the first unit from there, looks for the VBRI or Xing header, takes the
// first frame header's bits, measures the audio (the end of it, and for a
// stream without a header the frames across it) and feeds the engine. False
// when no frame is found: the input is then ended and the scan fails. The
// record needs its file, decoder and both buffers.
bool BeginStream(InputRecord* record, const InputFileOps& ops, StreamStart* start);

// The opening scan: decodes up to eight frames into the staging buffer and
// fills layer, channels, sample rate and average bitrate; a stream that ends
// before then is decoded whole, its input ended. False when the stream cannot
// be opened.
bool RunOpeningScan(InputRecord* record, const InputFileOps& ops);

// After the scan: skip count, PCM length and VBR kilobits for audioBytes of
// stream (from the first frame to the tags at the end); mode and VBR quality
// for the text; whether the source varies in bitrate. A stream the scan
// decoded whole has the length it decoded to. Otherwise the length comes from
// the VBRI header, else from the Xing frame count when it fits the stream,
// else, for frames of more than one bitrate, from the frames sampled across
// the stream, else from the average bitrate. A VBRI header whose counts
// contradict the stream is dropped from start.
void FinishEstimate(InputRecord* record, StreamStart* start, uint64_t audioBytes);

// Copies up to count bytes of PCM to out; count on every call until the
// stream ends, then what is left, then 0.
int32_t DeliverPcm(InputRecord* record, const InputFileOps& ops, uint8_t* out, int32_t count);
