// The suggested sample type and the output open.
#include "export/mapping.h"
#include "export/output_handle.h"
#include "export/save_threads.h"
#include "filter/export_guard.h"
#include "filter/exports.h"
#include "formats/sample_rates.h"
#include "settings/store.h"

namespace {

// Users know this text word for word, the configuration call's name in it included.
constexpr char kRefusalText[] =
    "mp3EncSetConfiguration Failed.  The format being saved is not compatible with the chosen options.  "
    "Try some different encoding options.";
constexpr char kRefusalCaption[] = "Error 7";

// Everything but the file: the engine instance for the host's format and the output buffer.
// OutOfMemory is the engine short of memory while it takes on format or
// configuration: no verdict on the user's options.
enum class EngineSetup { Ready, NotCreated, OutOfMemory, FormatRefused, ConfigurationRefused };

EngineSetup ConfigureEngine(OutputHandleRecord* record, const EncoderSettings& settings) {
  if (EncoderCreate(&record->encoder, record->sampleRate, record->channels, CodecModeFor(settings)) != kEncoderOk)
    return EngineSetup::NotCreated;
  record->buffer =
      static_cast<uint8_t*>(AllocateLockedBlock(kBufferBlockFlags, kOutputBufferSize, &record->bufferBlock));
  if (record->buffer == nullptr) return EngineSetup::NotCreated;
  record->capacity = kOutputBufferSize;

  const EncoderTargetFormat target = TargetFormatFor(settings, record->sampleRate, record->channels);
  const EncoderStatus format = EncoderSetFormat(record->encoder, &target);
  if (format == kEncoderOutOfMemory) return EngineSetup::OutOfMemory;
  if (format != kEncoderOk) return EngineSetup::FormatRefused;
  EncoderConfig* config = EncoderConfiguration(record->encoder);
  ApplySettings(settings, record->bitsPerSample, target.sampleRate, config);
  const EncoderStatus configured = EncoderSetConfiguration(record->encoder, config);
  if (configured == kEncoderOutOfMemory) return EngineSetup::OutOfMemory;
  if (configured != kEncoderOk) return EngineSetup::ConfigurationRefused;
  return EngineSetup::Ready;
}

// VBR: the scratch of the header frame and the table of where the frames
// written lie, taken at the open like everything else the save needs.
bool PrepareHeaderFrame(OutputHandleRecord* record, const EncoderConfig& applied) {
  record->headerScratch = static_cast<uint8_t*>(AllocateScratch(kHeaderScratchSize));
  record->frameTable = static_cast<VbriPositionTable*>(AllocateScratch(sizeof(VbriPositionTable)));
  if (record->headerScratch == nullptr || record->frameTable == nullptr) return false;
  VbriTableReset(record->frameTable, VbriHeaderFrameLength(record->sampleRate));
  record->headerParams = HeaderFrameParams(applied, record->sampleRate, record->channels);
  return true;
}

// How an open with a locked handle ended. Only a refusal of the user's
// options leaves the block size unannounced.
enum class OpenEnd { Open, Refused, Failed };

// The engine, the buffers and the file beside the target, in a record that
// holds the host's format.
OpenEnd SetUpSave(OutputHandleRecord* record, const char* fileName, const EncoderSettings& settings) {
  const EngineSetup setup = ConfigureEngine(record, settings);
  // Only a real refusal is the user's to hear of; a shortage of memory fails
  // quietly, like every other allocation on this path.
  if (setup == EngineSetup::ConfigurationRefused)
    MessageBoxA(nullptr, kRefusalText, kRefusalCaption, MB_OK | MB_ICONWARNING);
  if (setup == EngineSetup::FormatRefused || setup == EngineSetup::ConfigurationRefused) return OpenEnd::Refused;
  if (setup != EngineSetup::Ready) return OpenEnd::Failed;
  UseSaveThreads(record->encoder, record->size);
  const EncoderConfig& applied = *EncoderConfiguration(record->encoder);
  const bool vbr = applied.vbrQuality > 0;
  if (vbr && !PrepareHeaderFrame(record, applied)) return OpenEnd::Failed;

  // Only once the engine has accepted format and configuration is anything
  // created, and then beside the target: its name changes hands at the close.
  if (fileName == nullptr || BeginReplacement(fileName, &record->replacement) != ERROR_SUCCESS) return OpenEnd::Failed;
  record->file = record->replacement.file;
  if (vbr && WriteHeaderFrame(record) != 0) record->headerPlaceholder = 1;
  return OpenEnd::Open;
}

HGLOBAL OpenOutput(const char* fileName, int32_t sampleRate, int16_t bitsPerSample, int16_t channels,
                   int32_t dataSize, int32_t* blockSize, int32_t settingsKey) {
  EncoderSettings settings{};
  SettingsForKey(settingsKey, sampleRate, channels, &settings);
  if (!IsSupportedRate(sampleRate)) return nullptr;
  // Another width would be read as 16-bit samples and saved as noise; refuse
  // it like a format the engine cannot code.
  if (!IsAcceptedSampleWidth(bitsPerSample)) return nullptr;

  const auto announceBlockSize = [blockSize] {
    if (blockSize != nullptr) *blockSize = kOutputBlockSize;
  };
  HGLOBAL handle = AllocateOutputHandle(fileName);
  if (handle == nullptr) {
    announceBlockSize();
    return nullptr;
  }
  // Every way out but a whole open frees the handle and what it took.
  PendingHandle pending(handle, FreeOutputHandle);
  OutputLock record(handle);
  if (record.get() == nullptr) {
    announceBlockSize();
    return nullptr;
  }
  // The rest of the record is zero from its allocation: a save, not a tag-only update.
  record->size = dataSize;
  record->sampleRate = sampleRate;
  record->bitsPerSample = bitsPerSample;
  record->channels = channels;
  record->settingsKey = settingsKey;

  const OpenEnd end = SetUpSave(record.get(), fileName, settings);
  if (end != OpenEnd::Refused) announceBlockSize();
  return end == OpenEnd::Open ? pending.Keep() : nullptr;
}

}  // namespace

FILTER_EXPORT(void) GetSuggestedSampleType2(int32_t* sampleRate, int16_t* bitsPerSample, int16_t* channels,
                                           int32_t settingsKey) {
  GuardedCall([&] {
    if (sampleRate == nullptr || bitsPerSample == nullptr || channels == nullptr) return;
    *sampleRate = SnapRate(*sampleRate);
    EncoderSettings settings{};
    const bool stored = SettingsForKey(settingsKey, *sampleRate, *channels, &settings);
    *sampleRate = SuggestedRate(stored, settings);
    *bitsPerSample = SuggestedBits(*bitsPerSample);
    *channels = 0;
  });
}

FILTER_EXPORT(HGLOBAL) OpenFilterOutput(const char* fileName, int32_t sampleRate, int16_t bitsPerSample,
                                       int16_t channels, int32_t dataSize, int32_t* blockSize,
                                       int32_t settingsKey) {
  return Guarded<HGLOBAL>(nullptr, [&] {
    return OpenOutput(fileName, sampleRate, bitsPerSample, channels, dataSize, blockSize, settingsKey);
  });
}
