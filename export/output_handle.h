// The output handle: a movable global-memory block holding this record, for a
// save (OpenFilterOutput) and for a tag-only update (OpenFilterUpdate) alike.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "engines/encoder.h"
#include "export/replace_file.h"
#include "filter/memory_blocks.h"
#include "formats/tagblock.h"
#include "formats/vbri.h"

struct OutputHandleRecord {
  HANDLE file;            // INVALID_HANDLE_VALUE once closed
  int32_t size;           // save: data size announced by the host; update: file size
  int32_t sampleRate;
  int16_t bitsPerSample;
  int16_t channels;
  int32_t settingsKey;
  HGLOBAL bufferBlock;    // kOutputBufferSize bytes, locked from open to close
  uint8_t* buffer;
  int32_t capacity;
  int32_t tagPresent;     // 1 once the host handed over an accepted chunk
  TagFields tag;
  int32_t updateOnly;     // 1: no engine, no buffer; the close writes only the tag block
  Encoder* encoder;
  int32_t headerPlaceholder;  // 1 when a placeholder header frame opens the file
  // A failed write is reported once; from then on nothing more is written.
  // An engine failure sets it too, quietly: the audio has a gap either way,
  // so the close keeps the file the save would have replaced.
  int32_t writeFailed;
  char fileName[MAX_PATH];  // for the write-failure message
  // VBR: kHeaderScratchSize bytes for the header frame, taken at open so
  // that the close, which rebuilds the frame, cannot fail for want of memory.
  uint8_t* headerScratch;
  LONG busy;  // 1 while a call uses the handle (HandleLock)
  // A save writes beside its target and takes the target's place only at the
  // close, once whole; `file` above is this replacement's file meanwhile.
  ReplacementFile replacement;
  // VBR: where the frames written lie, for the header frame's table, and
  // what else the header frame says. Taken at open, like the header scratch.
  VbriPositionTable* frameTable;
  VbriFrameParams headerParams;
};
#if defined(_WIN32) && !defined(_WIN64)
static_assert(offsetof(OutputHandleRecord, file) == 0 && offsetof(OutputHandleRecord, size) == 4 &&
                  offsetof(OutputHandleRecord, sampleRate) == 8 && offsetof(OutputHandleRecord, bitsPerSample) == 12 &&
                  offsetof(OutputHandleRecord, channels) == 14 && offsetof(OutputHandleRecord, settingsKey) == 16 &&
                  offsetof(OutputHandleRecord, bufferBlock) == 20 && offsetof(OutputHandleRecord, buffer) == 24 &&
                  offsetof(OutputHandleRecord, capacity) == 28 && offsetof(OutputHandleRecord, tagPresent) == 32 &&
                  offsetof(OutputHandleRecord, tag) == 36 &&
                  offsetof(OutputHandleRecord, updateOnly) == 36 + sizeof(TagFields),
              "output handle");
#endif

// A handle block (kHandleBlockFlags), its file field the invalid handle value.
// Null when the allocation fails.
HGLOBAL AllocateOutputHandle(const char* fileName);
// Releases what the record owns (engine, file, buffer), then the block itself.
// The handle must be unlocked; one that cannot be locked is left as it is.
void FreeOutputHandle(HGLOBAL handle);

// Locks a host's output handle for the length of a call.
using OutputLock = HandleLock<OutputHandleRecord>;

// Writes all bytes at the current file position. On the first failure it
// warns the user once, naming the file and the system's reason; after any
// failure it writes nothing more and returns false.
bool WriteOutputBytes(OutputHandleRecord* record, const void* bytes, size_t length);

// The steps of a save, each callable by whoever produces the frames, in this
// order: WriteFrames for every run of whole frames in stream order, then
// (after the tag block, if any) RewriteHeaderFrame, then PutSaveInPlace.

// Writes whole frames as WriteOutputBytes does and, with VBR, records where
// each lies for the header frame's table.
bool WriteFrames(OutputHandleRecord* record, const uint8_t* frames, size_t length);

// Builds the VBR header frame from the frames written so far in the record's
// header scratch and writes it at the current file position. Returns its
// length in bytes; 0 when the save has none (constant bitrate).
int32_t WriteHeaderFrame(OutputHandleRecord* record);

// The finished header frame over the placeholder at the start of the file.
void RewriteHeaderFrame(OutputHandleRecord* record);

// The save's file takes its target's place, flushed to disk, unless a write
// failed; then, or when the replacement fails (the user is told why), the
// new file goes and the target stays as it was. The file field is closed
// either way.
void PutSaveInPlace(OutputHandleRecord* record);
