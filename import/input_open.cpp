// OpenFilterInput: opens the file, finds and scans its first frames, reads the
// tag it shows, estimates the length and registers settings that describe the source.
#include "filter/export_guard.h"
#include "filter/exports.h"
#include "import/win_input.h"
#include "import/win_tags.h"
#include "settings/store.h"

namespace {

LastUsedChoices ReadChoices() {
  const FilterChoices stored;
  LastUsedChoices choices;
  choices.codec = stored.Read(kChoiceCodec, 0);
  choices.allowMidSide = stored.Read(kChoiceAllowMidSide, 1);
  choices.allowIntensity = stored.Read(kChoiceAllowIntensity, 1);
  choices.padding = stored.Read(kChoicePadding, 0);
  return choices;
}

bool AllocateBuffers(InputRecord* record) {
  HGLOBAL readBlock = nullptr;
  HGLOBAL stagingBlock = nullptr;
  record->readBuffer = static_cast<uint8_t*>(AllocateLockedBlock(kBufferBlockFlags, kReadUnit, &readBlock));
  record->stagingBuffer = static_cast<uint8_t*>(AllocateLockedBlock(kBufferBlockFlags, kStagingSize, &stagingBlock));
  record->readBlock = readBlock;
  record->stagingBlock = stagingBlock;
  return record->readBuffer != nullptr && record->stagingBuffer != nullptr;
}

// Everything after the file is open, on a locked record. False leaves the
// record's resources for the caller to release.
bool OpenStream(InputRecord* record) {
  if (!AllocateBuffers(record)) return false;
  if (!DecoderSucceeded(DecoderCreate(&record->decoder)) || record->decoder == nullptr) return false;
  StreamStart start;
  if (!BeginStream(record, kWindowsFileOps, &start) || !RunOpeningScan(record, kWindowsFileOps)) return false;

  // Read by the same rule as the update's, and where the reading continues stays as it is.
  record->tagPresent = ReadShownTagFromFile(static_cast<HANDLE>(record->file), &record->tag) ? 1 : 0;
  FinishEstimate(record, &start, start.audioBytes);

  SourceFormat source;
  source.sampleRate = record->sampleRate;
  source.channels = record->channels;
  source.averageBitrate = record->averageBitrate;
  source.variable = start.variable;
  source.statedQuality = start.statedQuality;
  source.bits = start.bits;
  record->settingsKey = RegisterSettings(DeriveSettings(source, ReadChoices()));
  return true;
}

// Takes the file over: from here on every way out closes it unless the handle holds it.
HGLOBAL OpenOnFile(HANDLE file, int32_t* sampleRate, int16_t* bitsPerSample, int16_t* channels) {
  HGLOBAL handle = AllocateBlock(kHandleBlockFlags, sizeof(InputRecord));
  if (handle == nullptr) {
    CloseHandle(file);
    return nullptr;
  }
  PendingHandle pending(handle, FreeInputHandle);
  InputLock record(handle);
  if (record.get() == nullptr) {
    FreeBlock(pending.Keep());
    CloseHandle(file);
    return nullptr;
  }
  record->file = file;
  if (!OpenStream(record.get())) return nullptr;
  if (sampleRate != nullptr) *sampleRate = static_cast<int32_t>(record->sampleRate);
  if (bitsPerSample != nullptr) *bitsPerSample = 16;
  if (channels != nullptr) *channels = static_cast<int16_t>(record->channels);
  return pending.Keep();
}

}  // namespace

FILTER_EXPORT(HGLOBAL) OpenFilterInput(const char* fileName, int32_t* sampleRate, int16_t* bitsPerSample,
                                      int16_t* channels, int32_t, int32_t* blockSize) {
  return Guarded<HGLOBAL>(nullptr, [&]() -> HGLOBAL {
    if (fileName == nullptr) return nullptr;
    HANDLE file = CreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    HGLOBAL handle = OpenOnFile(file, sampleRate, bitsPerSample, channels);
    if (blockSize != nullptr) *blockSize = AdjustBlockSize(*blockSize);
    return handle;
  });
}
