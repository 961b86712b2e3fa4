/*
 * Manages the record behind an output handle and carries out its file writes. The open hangs
 * engine, buffer, scratch and file on the record one by one, and FreeOutputHandle releases
 * whichever are there, so it also serves an open that stopped halfway. Audio, tag block and header
 * frame all pass through WriteOutputBytes, where writeFailed ends the writing after the first
 * failure.
 */
#include "export/output_handle.h"

#include <cstdio>
#include <cstring>

#include "export/mapping.h"

namespace {

constexpr char kWriteFailureCaption[] = "Error Writing MP3 File";

void WarnWriteFailure(const char* fileName, DWORD error) {
  char reason[512] = {};
  if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, reason,
                     sizeof reason, nullptr) == 0)
    std::snprintf(reason, sizeof reason, "System error %lu.", static_cast<unsigned long>(error));
  // The 64 extra bytes hold the fixed words, so the longest name and reason fit uncut.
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
  // The zero-filled block would leave null here, which the close would take for an open file.
  record->file = INVALID_HANDLE_VALUE;
  if (fileName != nullptr) {
    // At most MAX_PATH - 1 bytes are copied; the zero fill supplies the terminator when a longer
    // name is cut.
    std::strncpy(record->fileName, fileName, sizeof record->fileName - 1);
  }
  return handle;
}

void FreeOutputHandle(HGLOBAL handle) {
  {
    // The inner scope ends the lock before FreeBlock, since unlocking still writes the record's
    // busy flag.
    OutputLock record(handle);
    if (record.get() == nullptr) return;
    if (record->encoder != nullptr) EncoderDestroy(record->encoder);
    record->encoder = nullptr;
    if (record->file != INVALID_HANDLE_VALUE && record->file != nullptr) CloseHandle(record->file);
    record->file = INVALID_HANDLE_VALUE;
    FreeLockedBlock(record->bufferBlock);
    record->bufferBlock = nullptr;
    record->buffer = nullptr;
    FreeScratch(record->headerScratch);
    record->headerScratch = nullptr;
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
  // Set before the message box opens, so the failure is already on record while the box waits for
  // the user.
  record->writeFailed = 1;
  WarnWriteFailure(record->fileName, error);
  return false;
}

// Used at open for the placeholder and again by the close after rewinding. The length comes back
// even if the write fails; that shows only in writeFailed.
int32_t WriteHeaderFrame(OutputHandleRecord* record) {
  uint8_t* scratch = record->headerScratch;
  if (scratch == nullptr) return 0;
  int32_t length = 0;
  if (EncoderVbrHeader(record->encoder, scratch, kHeaderScratchSize, &length) != kEncoderOk) length = 0;
  if (length < 0 || length > kHeaderScratchSize) length = 0;  // never write what the buffer does not hold
  if (length > 0) WriteOutputBytes(record, scratch, static_cast<size_t>(length));
  return length;
}
