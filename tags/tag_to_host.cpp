// The tag of an open input file to the host, one RIFF text chunk per call.
// The cursor in the host's record is the whole state of the sequence.
#include <climits>
#include <cstdio>
#include <cstring>

#include "filter/export_guard.h"
#include "filter/exports.h"
#include "formats/genres.h"
#include "import/win_input.h"
#include "tags/tag_chunks.h"

namespace {

// The cursor counts positions in the chunk table.
constexpr int32_t kChunkPositions = static_cast<int32_t>(kTagChunkCount);

// Text of a fixed-width field: at most width bytes, whether or not a
// terminator follows, without the blanks that taggers pad fields with.
size_t FieldLength(const char* field, size_t width) {
  const void* end = std::memchr(field, '\0', width);
  size_t length = end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - field) : width;
  while (length > 0 && field[length - 1] == ' ') --length;
  return length;
}

// The chunk data of a row, built in data (kSpecialDataMax bytes); its size, or 0 when left out.
size_t BuildChunk(const TagFields& tag, const TagChunk& row, char* data) {
  size_t prefix = 0;
  if (row.field == TagField::Title) {
    WriteLE32(reinterpret_cast<uint8_t*>(data), kDispTextFormat);
    prefix = kDispFormatSize;
  }
  const char* text = nullptr;
  size_t length = 0;
  char number[12];
  switch (row.field) {
    case TagField::Track:
      if (tag.track == 0) return 0;
      std::snprintf(number, sizeof number, "%d", static_cast<int>(tag.track));
      text = number;
      length = std::strlen(number);
      break;
    case TagField::Genre:  // never left out: every number has a name
      text = GenreName(tag.genre);
      length = std::strlen(text);
      break;
    default:
      text = TextSlotOf(tag, row.field).bytes;
      length = FieldLength(text, row.width);
      if (length == 0) return 0;
      break;
  }
  if (prefix + length + 1 > kSpecialDataMax) length = kSpecialDataMax - 1 - prefix;
  std::memcpy(data + prefix, text, length);
  data[prefix + length] = '\0';
  return prefix + length + 1;
}

void CopyName(char (&target)[8], const char* name) {
  std::memset(target, 0, sizeof target);
  std::memcpy(target, name, std::strlen(name));
}

int32_t NextChunk(const InputRecord* record, SpecialDataRecord* out) {
  // A cursor the host spoiled starts the sequence over rather than indexing outside it.
  int32_t p = out->cursor < 0 ? 0 : out->cursor;
  char data[kSpecialDataMax];
  size_t size = 0;
  while (p < kChunkPositions && (size = BuildChunk(record->tag, kTagChunks[p], data)) == 0) ++p;
  if (p >= kChunkPositions) {
    if (p < INT32_MAX) out->cursor = p + 1;
    return 0;
  }
  CopyName(out->listType, kTagChunks[p].listType);
  CopyName(out->chunkId, kTagChunks[p].chunkId);
  out->secondWord = 0;
  out->fourthWord = 1;
  out->dataSize = static_cast<uint32_t>(size);
  if (out->data != nullptr) std::memcpy(out->data, data, size);
  out->cursor = p + 1;
  return 1;
}

}  // namespace

FILTER_EXPORT(int32_t) FilterGetFirstSpecialData(HGLOBAL handle, SpecialDataRecord* record) {
  return Guarded<int32_t>(0, [&] {
    if (record == nullptr) return 0;
    InputLock input(handle);
    if (input.get() == nullptr) return 0;
    record->cursor = 0;
    return input->tagPresent == 1 ? NextChunk(input.get(), record) : 0;
  });
}

FILTER_EXPORT(int32_t) FilterGetNextSpecialData(HGLOBAL handle, SpecialDataRecord* record) {
  return Guarded<int32_t>(0, [&] {
    if (record == nullptr) return 0;
    // A file without a tag has no special data, whichever of the two calls asks.
    InputLock input(handle);
    if (input.get() == nullptr) return 0;
    return input->tagPresent == 1 ? NextChunk(input.get(), record) : 0;
  });
}
