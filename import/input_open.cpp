// OpenFilterInput: opens the file, scans its first frames, reads the tag
// block, estimates the length and registers settings that describe the source.
#include <climits>

#include "filter/export_guard.h"
#include "filter/exports.h"
#include "formats/tagblock_file.h"
#include "import/win_input.h"
#include "settings/store.h"

namespace {

LastUsedChoices ReadChoices() {
  const FilterChoices stored;
  LastUsedChoices choices;
  choices.codec = stored.Read(kChoiceCbrQuality, 0);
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

// Bytes of audio: the file from its first frame to its tag block. A file of
// 4 GiB or more counts as 4 GiB, which already gives the longest length.
uint32_t AudioBytes(HANDLE file, bool tagPresent, uint32_t firstFrameOffset) {
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0) return 0;
  uint64_t bytes = static_cast<uint64_t>(size.QuadPart);
  if (tagPresent) bytes -= kTagBlockSize;
  bytes = bytes > firstFrameOffset ? bytes - firstFrameOffset : 0;
  return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

// Everything after the file is open, on a locked record. False leaves the
// record's resources for the caller to release.
bool OpenStream(InputRecord* record) {
  if (!AllocateBuffers(record)) return false;
  if (!DecoderSucceeded(DecoderCreate(&record->decoder, 0, 0, 0)) || record->decoder == nullptr) return false;
  StreamStart start;
  BeginStream(record, kWindowsFileOps, &start);
  if (!RunOpeningScan(record, kWindowsFileOps)) return false;

  HANDLE file = static_cast<HANDLE>(record->file);
  const bool tagBlock = ReadTagBlockFromFile(file, &record->tag, nullptr);
  // A tag block is what a tag-only update writes: with both tags, it is the one the host sees.
  record->tagPresent = tagBlock || ReadId3v2FieldsFromFile(file, &record->tag) ? 1 : 0;
  FinishEstimate(record, &start, AudioBytes(file, tagBlock, start.firstFrameOffset));

  SourceFormat source;
  source.sampleRate = record->sampleRate;
  source.channels = record->channels;
  source.averageBitrate = record->averageBitrate;
  source.vbri = start.hasVbri;
  source.vbrQuality = record->vbrQuality;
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
