/*
 * Creates and releases the record behind an output handle and carries out the writing steps of a
 * save. Frames pass through WriteOutputBytes and are then noted in the frame table, from which
 * WriteHeaderFrame builds the header frame, at the open as a placeholder and at the close for
 * good. The writeFailed flag ties the steps together: once set, writes and the header rewrite do
 * nothing, and PutSaveInPlace abandons the new file.
 */
#include "export/output_handle.h"

#include <cstdio>
#include <cstring>

#include "export/mapping.h"
#include "formats/frame_header.h"

namespace {

constexpr char kWriteFailureCaption[] = "Error Writing MP3 File";

void WarnWriteFailure(const char* fileName, DWORD error) {
  char reason[512] = {};
  // System messages may contain inserts such as %1; no arguments are passed for them, so they must
  // be left unexpanded.
  if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, reason,
                     sizeof reason, nullptr) == 0)
    std::snprintf(reason, sizeof reason, "System error %lu.", static_cast<unsigned long>(error));
  char text[MAX_PATH + sizeof reason + 64];
  std::snprintf(text, sizeof text, "The file %s could not be written.\n\n%s", fileName, reason);
  MessageBoxA(nullptr, text, kWriteFailureCaption, MB_OK | MB_ICONWARNING);
}

}  // namespace

HGLOBAL AllocateOutputHandle(const char* fileName) {
  HGLOBAL handle = AllocateBlock(kHandleBlockFlags, sizeof(OutputHandleRecord));
  if (handle == nullptr) return nullptr;
  OutputLock record(handle);
  if (record.get() == nullptr) {
    FreeBlock(handle);
    return nullptr;
  }
  // Zero from the allocation would not mark the file as closed.
  record->file = INVALID_HANDLE_VALUE;
  if (fileName != nullptr) {
    // One byte is left out so that the zeroed block ends the name; a longer name is cut.
    std::strncpy(record->fileName, fileName, sizeof record->fileName - 1);
  }
  return handle;
}

void FreeOutputHandle(HGLOBAL handle) {
  {
    // The inner scope ends the lock before FreeBlock, which needs the handle unlocked.
    OutputLock record(handle);
    if (record.get() == nullptr) return;
    if (record->encoder != nullptr) EncoderDestroy(record->encoder);
    record->encoder = nullptr;
    // A save that ends here never reached its close: the target stays as it was.
    if (ReplacementActive(&record->replacement)) {
      // record->file is a copy of the replacement's handle, so it is invalidated here lest
      // CloseHandle below close it a second time.
      AbandonReplacement(&record->replacement);
      record->file = INVALID_HANDLE_VALUE;
    }
    if (record->file != INVALID_HANDLE_VALUE && record->file != nullptr) CloseHandle(record->file);
    record->file = INVALID_HANDLE_VALUE;
    FreeLockedBlock(record->bufferBlock);
    record->bufferBlock = nullptr;
    record->buffer = nullptr;
    FreeScratch(record->headerScratch);
    record->headerScratch = nullptr;
    FreeScratch(record->frameTable);
    record->frameTable = nullptr;
  }
  FreeBlock(handle);
}

bool WriteOutputBytes(OutputHandleRecord* record, const void* bytes, size_t length) {
  if (record->writeFailed != 0) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(record->file, bytes, static_cast<DWORD>(length), &written, nullptr);
  if (ok && written == length) return true;
  // A short write that reports success leaves no error code; it means no room.
  const DWORD error = ok ? ERROR_DISK_FULL : GetLastError();
  record->writeFailed = 1;
  WarnWriteFailure(record->fileName, error);
  return false;
}

bool WriteFrames(OutputHandleRecord* record, const uint8_t* frames, size_t length) {
  // The table takes in only frames that reached the file, so its positions match the file's
  // contents.
  if (!WriteOutputBytes(record, frames, length)) return false;
  VbriPositionTable* table = record->frameTable;
  if (table == nullptr) return true;
  for (size_t at = 0; at < length;) {
    FrameHeader h{};
    // Starts as all the remaining bytes and shrinks to one frame when a header parses and its
    // frame fits. With 1000 bytes left and a frame of 417, 417 is recorded and the loop goes on
    // with 583. The size is never 0, so the loop ends.
    size_t size = length - at;
    // The engine hands out whole frames; anything else counts as one, so
    // that the byte count stays true.
    if (ParseFrameHeader(frames + at, length - at, &h) == ParseResult::Ok && h.frameLength > 0 &&
        h.frameLength <= length - at)
      size = h.frameLength;
    VbriRecordAudioFrame(table, static_cast<uint32_t>(size));
    at += size;
  }
  return true;
}

int32_t WriteHeaderFrame(OutputHandleRecord* record) {
  uint8_t* scratch = record->headerScratch;
  // With constant bitrate the open takes neither buffer, and no header frame is written.
  if (scratch == nullptr || record->frameTable == nullptr) return 0;
  const uint32_t length = VbriBuildHeaderFrame(*record->frameTable, record->headerParams, scratch, kHeaderScratchSize);
  if (length == 0 || length > kHeaderScratchSize) return 0;  // never write what the buffer does not hold
  WriteOutputBytes(record, scratch, length);
  return static_cast<int32_t>(length);
}

void RewriteHeaderFrame(OutputHandleRecord* record) {
  if (record->headerPlaceholder == 0 || record->writeFailed != 0) return;
  // SetFilePointer returns the new position, so 0 is success. The position then stays behind the
  // header frame, which is why the audio and the tag block must be written before this.
  if (SetFilePointer(record->file, 0, nullptr, FILE_BEGIN) == 0) WriteHeaderFrame(record);
}

void PutSaveInPlace(OutputHandleRecord* record) {
  record->file = INVALID_HANDLE_VALUE;  // the replacement's own, closed below
  if (record->writeFailed != 0) {
    AbandonReplacement(&record->replacement);
    return;
  }
  // Until this succeeds the target keeps its old contents; a failure is reported like a failed
  // write.
  const DWORD error = CommitReplacement(&record->replacement);
  if (error == ERROR_SUCCESS) return;
  record->writeFailed = 1;
  WarnWriteFailure(record->fileName, error);
}
