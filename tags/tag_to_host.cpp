// The tag of an open input file to the host, one RIFF text chunk per call.
// The cursor in the host's record is the whole state of the sequence.
#include <climits>
#include <cstdio>
#include <cstring>

#include "filter/exports.h"
#include "formats/genres.h"
#include "import/win_input.h"

namespace {

constexpr int32_t kChunkPositions = 7;
constexpr uint32_t kTextClipboardFormat = 1;  // CF_TEXT, ahead of the title in DISP

struct ChunkKind {
  const char* listType;
  const char* chunkId;
};
// Position order: the comment comes before the year, the album travels as INAM and the track as ISBJ.
constexpr ChunkKind kChunks[kChunkPositions] = {
    {"WAVE", "DISP"}, {"INFO", "IART"}, {"INFO", "INAM"}, {"INFO", "ICMT"},
    {"INFO", "ICRD"}, {"INFO", "ISBJ"}, {"INFO", "IGNR"},
};

// Text of a fixed-width field: at most width bytes, whether or not a terminator follows.
size_t FieldLength(const char* field, size_t width) {
  const void* end = std::memchr(field, '\0', width);
  return end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - field) : width;
}

// The chunk data of a position, built in data (kSpecialDataMax bytes); its size, or 0 when left out.
size_t BuildChunk(const TagFields& tag, int32_t position, char* data) {
  const char* text = nullptr;
  size_t width = 0;
  size_t prefix = 0;
  char number[12];
  switch (position) {
    case 0:
      WriteLE32(reinterpret_cast<uint8_t*>(data), kTextClipboardFormat);
      prefix = 4;
      text = tag.title;
      width = 30;
      break;
    case 1: text = tag.artist; width = 30; break;
    case 2: text = tag.album; width = 30; break;
    case 3: text = tag.comment; width = 30; break;
    case 4: text = tag.year; width = 4; break;
    case 5:
      if (tag.track == 0) return 0;
      std::snprintf(number, sizeof number, "%d", static_cast<int>(tag.track));
      text = number;
      width = 11;
      break;
    default:
      text = GenreName(tag.genre);
      width = kSpecialDataMax - 1;
      break;
  }
  size_t length = FieldLength(text, width);
  if (length == 0 && position != 6) return 0;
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
  while (p < kChunkPositions && (size = BuildChunk(record->tag, p, data)) == 0) ++p;
  if (p >= kChunkPositions) {
    if (p < INT32_MAX) out->cursor = p + 1;
    return 0;
  }
  CopyName(out->listType, kChunks[p].listType);
  CopyName(out->chunkId, kChunks[p].chunkId);
  out->secondWord = 0;
  out->fourthWord = 1;
  out->dataSize = static_cast<uint32_t>(size);
  if (out->data != nullptr) std::memcpy(out->data, data, size);
  out->cursor = p + 1;
  return 1;
}

}  // namespace

FILTER_EXPORT(int32_t) FilterGetFirstSpecialData(HGLOBAL handle, SpecialDataRecord* record) {
  if (record == nullptr) return 0;
  InputLock input(handle);
  if (input.get() == nullptr) return 0;
  record->cursor = 0;
  return input->tagPresent == 1 ? NextChunk(input.get(), record) : 0;
}

FILTER_EXPORT(int32_t) FilterGetNextSpecialData(HGLOBAL handle, SpecialDataRecord* record) {
  if (record == nullptr) return 0;
  // A file without a tag has no special data, whichever of the two calls asks.
  InputLock input(handle);
  if (input.get() == nullptr) return 0;
  return input->tagPresent == 1 ? NextChunk(input.get(), record) : 0;
}
