// Encoding block by block, the flush and the output close.
#include "export/mapping.h"
#include "export/output_handle.h"
#include "filter/export_guard.h"
#include "filter/exports.h"
#include "tags/tag_update.h"

namespace {

// Calls in a row that neither take input nor yield a frame before the block
// is given up; the engine is expected to move on the next call.
constexpr int kMaxStalledCalls = 4;
// Far more than any flush yields; keeps a faulty engine from holding the close.
constexpr int kMaxFlushCalls = 4096;

void Flush(OutputHandleRecord* record) {
  for (int call = 0; call < kMaxFlushCalls; ++call) {
    int32_t consumed = 0;
    int32_t written = 0;
    const EncoderStatus status =
        EncoderEncode(record->encoder, nullptr, 0, &consumed, record->buffer, record->capacity, &written);
    if (status != kEncoderOk) {
      record->writeFailed = 1;  // the stream's end is missing
      return;
    }
    if (written == 0) return;  // empty: nothing more to come
    if (!WriteFrames(record, record->buffer, static_cast<size_t>(written))) return;
  }
}

void AppendTagBlock(OutputHandleRecord* record) {
  uint8_t block[kTagBlockSize];
  WriteTagBlock(record->tag, block);
  WriteOutputBytes(record, block, sizeof block);
}

int32_t EncodeBlock(HGLOBAL handle, const uint8_t* block, int32_t length) {
  if (handle == PLACEHOLDER_OUTPUT_HANDLE) return length;
  if (handle == nullptr || block == nullptr || length <= 0) return 0;
  OutputLock record(handle);
  if (record.get() == nullptr || record->encoder == nullptr || record->buffer == nullptr) return 0;
  if (record->writeFailed != 0) return 0;

  int32_t produced = 0;
  int32_t total = 0;
  int32_t remaining = length;
  int stalled = 0;
  while (remaining > 0) {
    int32_t consumed = 0;
    int32_t written = 0;
    const EncoderStatus status = EncoderEncode(record->encoder, block + total, remaining, &consumed,
                                               record->buffer + produced, record->capacity - produced, &written);
    if (status != kEncoderOk) {
      // The audio has a gap from here on, so the save cannot be whole.
      // The host hears of it from the count.
      record->writeFailed = 1;
      return total;
    }
    if (consumed > remaining) consumed = remaining;
    if (consumed <= 0 && written == 0) {
      if (++stalled > kMaxStalledCalls) break;
      // The buffer may be out of room (a block larger than announced): pass
      // its frames on so the engine gets the whole buffer again.
      if (produced > 0) {
        if (!WriteFrames(record.get(), record->buffer, static_cast<size_t>(produced))) return 0;
        produced = 0;
      }
      continue;
    }
    stalled = 0;
    remaining -= consumed;
    total += consumed;
    produced += written;
  }
  if (produced > 0 && !WriteFrames(record.get(), record->buffer, static_cast<size_t>(produced))) return 0;
  return total;
}

// A save's last steps, in order: the engine's last frames, the tag block
// behind them, the header frame over its placeholder, and only then the new
// file in the old one's place.
void FinishSave(OutputHandleRecord* record) {
  if (record->encoder != nullptr && record->buffer != nullptr) Flush(record);
  if (record->tagPresent == 1) AppendTagBlock(record);
  RewriteHeaderFrame(record);
  PutSaveInPlace(record);
}

void FinishFile(OutputHandleRecord* record) {
  if (record->updateOnly != 0)
    FinishTagUpdate(record);
  else
    FinishSave(record);
}

}  // namespace

FILTER_EXPORT(int32_t) WriteFilterOutput(HGLOBAL handle, const uint8_t* block, int32_t length) {
  return Guarded<int32_t>(0, [&] { return EncodeBlock(handle, block, length); });
}

FILTER_EXPORT(void) CloseFilterOutput(HGLOBAL handle) {
  GuardedCall([&] {
    if (handle == nullptr || handle == PLACEHOLDER_OUTPUT_HANDLE) return;
    // The handle goes however the finishing ends; the lock ends first.
    PendingHandle closing(handle, FreeOutputHandle);
    OutputLock record(handle);
    if (record.get() == nullptr) {
      closing.Keep();  // not a handle this call may free
      return;
    }
    FinishFile(record.get());
  });
}
