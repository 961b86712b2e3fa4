// Tag from the host: its text chunks fill the output handle's tag fields,
// which the close writes as the tag block (and, on a tag-only update, into
// the file's ID3v2 tag as well: tag_update.cpp).
#include <cstring>

#include "export/output_handle.h"
#include "filter/export_guard.h"
#include "filter/exports.h"
#include "formats/byteorder.h"
#include "formats/genres.h"
#include "settings/config.h"
#include "tags/tag_chunks.h"

namespace {

constexpr int32_t kTrackLimit = 255;
// Numbers and genre names are short; a longer text is read no further.
constexpr size_t kScanLimit = 255;

// Cuts the text to width bytes: the slot is cleared first so that a shorter
// text leaves nothing of an earlier one behind its terminator.
void SetText(TagTextSlot<char> slot, const char* text, size_t width) {
  std::memset(slot.bytes, 0, slot.size);
  for (size_t i = 0; i < width && i + 1 < slot.size && text[i] != '\0'; ++i) slot.bytes[i] = text[i];
}

// The text as a terminated copy of at most kScanLimit bytes.
struct BoundedText {
  char bytes[kScanLimit + 1];
  explicit BoundedText(const char* text) : bytes() {
    for (size_t i = 0; i < kScanLimit && text[i] != '\0'; ++i) bytes[i] = text[i];
  }
};

// The row of a list type and chunk id, both compared whole and case-sensitively; null for any other chunk.
const TagChunk* FindChunk(const char* listType, const char* chunkId) {
  for (const TagChunk& row : kTagChunks)
    if (std::strcmp(listType, row.listType) == 0 && std::strcmp(chunkId, row.chunkId) == 0) return &row;
  return nullptr;
}

// Returns true when the chunk set a field.
bool TakeChunk(OutputHandleRecord* record, const TagChunk& row, const void* data) {
  const char* text = static_cast<const char*>(data);
  switch (row.field) {
    case TagField::Track: {
      const int32_t track = ReadDecimal(BoundedText(text).bytes);
      if (track == 0 || track >= kTrackLimit) return false;
      record->tag.track = track;  // a negative number passes; the block keeps its low byte
      return true;
    }
    case TagField::Genre:
      record->tag.genre = GenreIndex(BoundedText(text).bytes);
      return true;
    case TagField::Title:
      if (ReadLE32(static_cast<const uint8_t*>(data)) != kDispTextFormat) return false;
      text += kDispFormatSize;
      break;
    default:
      break;
  }
  SetText(TextSlotOf(record->tag, row.field), text, row.width);
  return true;
}

int32_t TakeSpecialData(HGLOBAL handle, const char* listType, const char* chunkId, const void* data) {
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
  const TagChunk* row = FindChunk(listType, chunkId);
  if (row != nullptr && TakeChunk(record.get(), *row, data)) record->tagPresent = 1;
  return 1;
}

}  // namespace

FILTER_EXPORT(int32_t) FilterWriteSpecialData(HGLOBAL handle, const char* listType, const char* chunkId,
                                             const void* data, int32_t) {
  return Guarded<int32_t>(0, [&] { return TakeSpecialData(handle, listType, chunkId, data); });
}
