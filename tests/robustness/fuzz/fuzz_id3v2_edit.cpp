// The ID3v2 editor over any bytes: the first byte chooses an edit, the rest
// is the file. A tag taken whole writes back a tag that is taken whole again,
// with the same frames when nothing changed; after an edit the fields reader
// reads the new text and every frame of no field keeps its bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/id3v2_edit.h"

namespace {

using Bytes = std::vector<uint8_t>;

size_t ReadBytes(void* context, uint64_t offset, uint8_t* buffer, size_t count) {
  const Bytes* b = static_cast<const Bytes*>(context);
  if (offset >= b->size()) return 0;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(count, b->size() - offset));
  std::memcpy(buffer, b->data() + offset, n);
  return n;
}

bool WriteBytes(void* context, const uint8_t* bytes, size_t count) {
  static_cast<Bytes*>(context)->insert(static_cast<Bytes*>(context)->end(), bytes, bytes + count);
  return true;
}

size_t Latin1(const uint16_t* units, size_t count, char* out, size_t capacity) {
  if (capacity < 1) return 0;
  out[0] = count == 1 && units[0] < 0x100 ? static_cast<char>(units[0]) : '?';
  return 1;
}

Bytes Written(const Bytes& source, const Id3v2Tag& tag) {
  Id3v2Placement placement;
  Bytes out;
  Bytes copy = source;
  if (!PlaceId3v2Tag(tag, &placement)) return out;
  if (!WriteId3v2Tag(tag, Id3v2Source{&copy, ReadBytes}, placement, Id3v2Sink{&out, WriteBytes})) std::abort();
  if (out.size() != placement.size) std::abort();
  return out;
}

// The frames that carry no field, as stored.
std::vector<Bytes> OtherFrames(const Bytes& file, const Id3v2Tag& tag) {
  static const char* const kFieldIds[] = {"TT2", "TP1", "TAL", "TYE", "COM", "TRK", "TCO", "TIT2",
                                          "TPE1", "TALB", "TYER", "TDRC", "COMM", "TRCK", "TCON"};
  std::vector<Bytes> out;
  for (const Id3v2Frame& f : tag.frames) {
    bool field = false;
    for (const char* id : kFieldIds) field = field || std::strcmp(f.id, id) == 0;
    if (field) continue;
    Bytes stored(file.begin() + static_cast<long>(f.offset), file.begin() + static_cast<long>(f.offset + f.storedSize));
    // In a tag unsynchronised whole, a frame that ends in 0xFF takes the zero
    // behind it when padding follows, and none when the tag ends there: the
    // same frame either way.
    const bool wholeTagUnsync = tag.major < 4 && (tag.flags & 0x80) != 0;
    if (wholeTagUnsync && stored.size() >= 2 && stored[stored.size() - 2] == 0xFF && stored.back() == 0x00)
      stored.pop_back();
    out.push_back(stored);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  const Bytes file(data + 1, data + size);
  Bytes source = file;
  Id3v2Tag tag;
  if (ParseId3v2Tag(Id3v2Source{&source, ReadBytes}, &tag) != ParseResult::Ok) return 0;

  const Bytes same = Written(file, tag);
  if (same.empty()) return 0;
  Id3v2Tag again;
  if (ParseId3v2Tag(Id3v2Source{const_cast<Bytes*>(&same), ReadBytes}, &again) != ParseResult::Ok) std::abort();
  if (again.frames.size() != tag.frames.size()) std::abort();

  // An edit of one field, to a text of its own or to nothing.
  const Id3v2Field field = static_cast<Id3v2Field>(choice % 7);
  const bool clear = (choice & 0x80) != 0;
  const std::u16string text = clear ? u"" : field == Id3v2Field::Track ? u"7" : field == Id3v2Field::Genre
                                                                                 ? Id3v2GenreText(tag.major, 17)
                                                                                 : u"Fuzz";
  const std::vector<Bytes> others = OtherFrames(file, tag);
  SetId3v2Field(&tag, field, text);
  Bytes edited = Written(file, tag);
  if (edited.empty()) return 0;
  if (ParseId3v2Tag(Id3v2Source{&edited, ReadBytes}, &again) != ParseResult::Ok) std::abort();
  if (OtherFrames(edited, again) != others) std::abort();
  TagFields fields;
  int found = 0;
  ReadId3v2Fields(Id3v2Source{&edited, ReadBytes}, Latin1, &fields, &found);
  const char* got = field == Id3v2Field::Title    ? fields.title
                    : field == Id3v2Field::Artist ? fields.artist
                    : field == Id3v2Field::Album  ? fields.album
                    : field == Id3v2Field::Year   ? fields.year
                                                  : nullptr;
  if (got != nullptr && std::string(got) != (clear ? "" : "Fuzz")) std::abort();
  if (field == Id3v2Field::Track && fields.track != (clear ? 0 : 7)) std::abort();
  if (field == Id3v2Field::Genre && !clear && fields.genre != 17) std::abort();
  return 0;
}
