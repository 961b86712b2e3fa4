// Where a file's audio lies, learnt from a few short reads before anything is
// decoded: the first frame behind the leading ID3v2 tags and any junk, and for
// a stream without a VBRI or Xing header the frames at a fixed number of places
// across it, which tell whether its bitrate varies and how many frames it has.
// The probe and the open find the first frame alike, so both give one answer.
#pragma once

#include <cstdint>

#include "formats/frame_header.h"
#include "formats/id3v2_fields.h"
#include "import/input_record.h"

struct InputFileOps {
  // Reads up to count bytes at the file position; 0 at the end or on failure.
  uint32_t (*read)(void* file, uint8_t* buffer, uint32_t count);
  // Moves the file position back by count bytes.
  void (*putBack)(void* file, uint32_t count);
  // Puts the file position at offset bytes from the start.
  void (*seek)(void* file, uint64_t offset);
  // Bytes in the file; 0 when it cannot be measured.
  uint64_t (*size)(void* file);
};

// Junk a file may hold before its first frame, counted from where its leading
// tags end: the stretch without a frame that also ends a stream in the middle.
constexpr uint32_t kLeadingJunkMax = kMaxBytesWithoutFrame;
// Leading ID3v2 tags stepped over at most, one after another.
constexpr int kLeadingTagsMax = 16;
// The window a search reads at a time: the staging buffer, free before the
// scan; the first one is smaller, as much as a file's first frames usually
// lie within. A candidate this close to a window's end is judged in the next
// window, where the frames that confirm it are whole.
constexpr uint32_t kSearchWindow = kStagingSize;
constexpr uint32_t kFirstSearchWindow = 32768;
constexpr uint32_t kSearchOverlap = 16384;

// The offset of the first frame: behind the ID3v2 tags at the start, a frame
// that the header behind it confirms right there, else the first offset, no
// more than kLeadingJunkMax bytes on, where a run of kConfirmingFrames frames
// begins (FrameConfirmedAt). A tag whose size lands on no frame (nor on
// another tag) is measured by its frames instead: the audio is looked for
// where they end, and may lie as far as kLeadingJunkMax past the end its size
// gives. False when no frame is found within that. window holds
// kSearchWindow bytes; the file position is left undefined.
bool LocateFirstFrame(void* file, const InputFileOps& ops, uint8_t* window, uint64_t* offset);

// The file as the tag readers take it (Id3v2Source, with ReadFileBytes):
// offsets from its first byte. Reading leaves the file position undefined.
struct FileBytes {
  void* file;
  const InputFileOps* ops;
  uint64_t size;
};
size_t ReadFileBytes(void* fileBytes, uint64_t offset, uint8_t* buffer, size_t count);

// Places across the audio whose frames are looked at, and the bytes read at each.
constexpr int kSamplePlaces = 32;
constexpr uint32_t kSampleWindow = 4096;

// What the frames at the sample places show.
struct BitrateSample {
  int places;            // places where whole frames of the stream were found
  uint32_t frames;       // frames seen at them
  bool oneBitrate;       // every one of them has the first frame's bitrate
  double framesPerByte;  // frames over bytes at a place, averaged over all places
};

// Looks at the frames of the stream that first describes, in the middle of
// each of kSamplePlaces equal stretches of [audioStart, audioEnd): from the
// first frame there that the header behind it confirms, the whole frames of
// the same version, rate and channels that follow back to back within
// kSampleWindow bytes. Every frame stands for the same time, so the mean of
// frames per byte over stretches of equal bytes, times the bytes, counts the
// frames; a stretch whose whole window holds no frame of the stream counts
// with none.
// window holds kSampleWindow bytes; the file position is left undefined.
BitrateSample SampleFrames(void* file, const InputFileOps& ops, uint8_t* window, const FrameHeader& first,
                           uint64_t audioStart, uint64_t audioEnd);
