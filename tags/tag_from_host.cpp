// Tag from the host: its text chunks fill the output handle's tag fields,
// which the close writes as the tag block. A tag-only update opens an
// existing file for just that.
#include <cstring>

#include "export/output_handle.h"
#include "filter/exports.h"
#include "formats/byteorder.h"
#include "formats/genres.h"
#include "formats/tagblock_file.h"
#include "settings/config.h"

namespace {

constexpr size_t kTextWidth = 30;  // title, artist, album, comment
constexpr size_t kYearWidth = 4;
constexpr uint32_t kClipboardText = 1;  // CF_TEXT, the format a DISP chunk must carry
constexpr size_t kDispPrefix = 4;
constexpr int32_t kTrackLimit = 255;
// Numbers and genre names are short; a longer text is read no further.
constexpr size_t kScanLimit = 255;

// Cuts the text to width bytes: the slot is cleared first so that a shorter
// text leaves nothing of an earlier one behind its terminator.
template <size_t N>
void SetText(char (&slot)[N], const char* text, size_t width) {
  static_assert(N > 0, "slot");
  std::memset(slot, 0, N);
  for (size_t i = 0; i < width && i < N - 1 && text[i] != '\0'; ++i) slot[i] = text[i];
}

// The text as a terminated copy of at most kScanLimit bytes.
struct BoundedText {
  char bytes[kScanLimit + 1];
  explicit BoundedText(const char* text) : bytes() {
    for (size_t i = 0; i < kScanLimit && text[i] != '\0'; ++i) bytes[i] = text[i];
  }
};

// Returns true when the chunk set a field.
bool TakeInfoChunk(OutputHandleRecord* record, const char* chunkId, const char* text) {
  if (std::strcmp(chunkId, "IART") == 0) {
    SetText(record->tag.artist, text, kTextWidth);
  } else if (std::strcmp(chunkId, "INAM") == 0) {
    SetText(record->tag.album, text, kTextWidth);
  } else if (std::strcmp(chunkId, "ICMT") == 0) {
    SetText(record->tag.comment, text, kTextWidth);
  } else if (std::strcmp(chunkId, "ICRD") == 0) {
    SetText(record->tag.year, text, kYearWidth);
  } else if (std::strcmp(chunkId, "ISBJ") == 0) {
    const int32_t track = ReadDecimal(BoundedText(text).bytes);
    if (track == 0 || track >= kTrackLimit) return false;
    record->tag.track = track;  // a negative number passes; the block keeps its low byte
  } else if (std::strcmp(chunkId, "IGNR") == 0) {
    record->tag.genre = GenreIndex(BoundedText(text).bytes);
  } else {
    return false;
  }
  return true;
}

bool TakeWaveChunk(OutputHandleRecord* record, const char* chunkId, const uint8_t* data) {
  if (std::strcmp(chunkId, "DISP") != 0 || ReadLE32(data) != kClipboardText) return false;
  SetText(record->tag.title, reinterpret_cast<const char*>(data + kDispPrefix), kTextWidth);
  return true;
}

}  // namespace

FILTER_EXPORT(int32_t) FilterWriteSpecialData(HGLOBAL handle, const char* listType, const char* chunkId,
                                             const void* data, int32_t) {
  if (handle == nullptr) return 0;
  if (handle == PLACEHOLDER_OUTPUT_HANDLE) return 1;
  OutputLock record(handle);
  if (record.get() == nullptr) return 0;
  // Until a chunk is taken these are the values of every field the host does not send.
  if (record->tagPresent == 0) {
    record->tag.genre = kGenreOther;
    record->tag.track = 0;
  }
  if (listType == nullptr || chunkId == nullptr || data == nullptr) return 1;
  bool taken = false;
  if (std::strcmp(listType, "INFO") == 0)
    taken = TakeInfoChunk(record.get(), chunkId, static_cast<const char*>(data));
  else if (std::strcmp(listType, "WAVE") == 0)
    taken = TakeWaveChunk(record.get(), chunkId, static_cast<const uint8_t*>(data));
  if (taken) record->tagPresent = 1;
  return 1;
}

FILTER_EXPORT(HGLOBAL) OpenFilterUpdate(const char* fileName) {
  if (fileName == nullptr) return nullptr;
  HGLOBAL handle = AllocateOutputHandle(fileName);
  if (handle == nullptr) return nullptr;
  HANDLE file = CreateFileA(fileName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    GlobalFree(handle);
    return nullptr;
  }
  // A file that cannot be measured or positioned would take the block at a random place.
  if (!SeekTagBlockForUpdate(file, nullptr)) {
    CloseHandle(file);
    GlobalFree(handle);
    return nullptr;
  }
  OutputLock record(handle);
  record->file = file;
  record->updateOnly = 1;
  record->size = static_cast<int32_t>(GetFileSize(file, nullptr));
  return handle;
}
