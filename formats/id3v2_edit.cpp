/*
 * Edits an ID3v2 tag without loading it whole. ParseId3v2Tag lists the frames, ApplyHostFields or
 * SetId3v2Field changes that list, PlaceId3v2Tag works out size and padding, and WriteId3v2Tag
 * sends the result to a sink. A frame that was not changed is held as an offset and length in the
 * source, a new one as finished bytes. The source must therefore still give the original bytes
 * while the tag is written. Parsing refuses a tag with a flag or structure that the writer could
 * not carry over.
 */
#include "formats/id3v2_edit.h"

#include <cstring>

#include "formats/genres.h"
#include "formats/id3v2.h"

namespace {

// The header flags the editor keeps, by major version: 2.2's 0x40 is compression.
constexpr uint8_t kV23TagFlags = kId3v2UnsyncFlag | kId3v2ExtendedFlag | kId3v2ExperimentalFlag;
// Indexed by major version. The first two entries only fill the index, and ParseId3v2Tag checks
// the version range before it looks here.
constexpr uint8_t kKeptTagFlags[] = {0, 0, kId3v2UnsyncFlag, kV23TagFlags, kV23TagFlags | kId3v2FooterFlag};

// Extended headers. 2.3: size, flags, padding size, and a checksum when the
// first flag is set. 2.4: size, one byte of flags, then each set flag's data.
constexpr size_t kV23ExtendedSize = 10;
constexpr uint32_t kV23ExtendedBody = 6;  // behind its size: without a checksum
// Behind four bytes of size and two of flags.
constexpr size_t kV23PaddingSizeOffset = 6;
constexpr size_t kV24FlagBytesOffset = 4;
constexpr size_t kV24FlagsOffset = 5;
constexpr uint8_t kV24ExtendedFlagBytes = 1;
constexpr uint8_t kV24UpdateFlag = 0x40;
constexpr uint8_t kV24RestrictionsFlag = 0x10;
// 0x20, a checksum, would not hold once frames change.
constexpr uint8_t kV24KnownExtendedFlags = kV24UpdateFlag | kV24RestrictionsFlag;
constexpr size_t kV24UpdateData = 1;
constexpr size_t kV24RestrictionsData = 2;

// Used for a new comment when the tag has no comment without a description to take the language
// from.
constexpr uint8_t kDefaultLanguage[] = {'e', 'n', 'g'};
static_assert(sizeof kDefaultLanguage == kId3v2LanguageSize, "a language is three letters");

constexpr size_t kCopyChunk = 16384;
// A field's text as the host sends it: at most 30 bytes, so at most 30 units.
constexpr size_t kFieldUnitsMax = 64;

// Takes the ten bytes of the one accepted form, then checks that the size and flags agree with it.
// The stated padding size is not kept, since WriteId3v2Tag puts in the new one.
bool ReadV23Extended(Id3v2Cursor* c, Id3v2Tag* tag) {
  uint8_t h[kV23ExtendedSize];
  uint32_t rest = 0;
  if (!c->Take(h, kV23ExtendedSize) || !ReadId3v2ExtendedSize(h, 3, &rest)) return false;
  // Only the form without a checksum: a checksum would not hold once frames change.
  if (rest != kV23ExtendedBody || ReadBE16(h + kId3v2ExtendedSizeBytes) != 0) return false;
  tag->hasExtended = true;
  return true;
}

// Keeps the extended header as raw bytes, which WriteId3v2Tag sends out again unchanged. That
// works because the two accepted flags carry data that does not depend on the frames.
bool ReadV24Extended(Id3v2Cursor* c, Id3v2Tag* tag) {
  uint8_t h[kId3v2V24ExtendedMinimum];
  uint32_t rest = 0;
  if (!c->Take(h, sizeof h) || !ReadId3v2ExtendedSize(h, 4, &rest)) return false;
  const uint8_t flags = h[kV24FlagsOffset];
  if (h[kV24FlagBytesOffset] != kV24ExtendedFlagBytes || (flags & ~kV24KnownExtendedFlags) != 0) return false;
  const size_t data =
      ((flags & kV24UpdateFlag) ? kV24UpdateData : 0) + ((flags & kV24RestrictionsFlag) ? kV24RestrictionsData : 0);
  // The stated size must match the flags exactly. With both flags set there are 3 data bytes, so
  // the size is 9 and rest is 5.
  if (rest != kId3v2V24ExtendedMinimum - kId3v2ExtendedSizeBytes + data) return false;
  tag->extended.assign(h, h + sizeof h);
  uint8_t bytes[kV24UpdateData + kV24RestrictionsData];
  if (!c->Take(bytes, data)) return false;
  tag->extended.insert(tag->extended.end(), bytes, bytes + data);
  return true;
}

bool IsCommentId(const char* id, int major) { return std::strcmp(id, major == 2 ? "COM" : "COMM") == 0; }

// Reads one frame's header and steps over its body; false on damage or on
// what cannot be kept whole.
bool ReadFrame(Id3v2Cursor* c, const Id3v2Tag& tag, Id3v2Frame* frame) {
  const int major = tag.major;
  const size_t headerSize = Id3v2FrameHeaderSize(major);
  // Taken before the header is read: ReadFrames subtracts it from the position afterwards, so the
  // copied range includes the frame header.
  frame->offset = c->position();
  uint8_t h[kId3v2FrameHeaderMax];
  Id3v2FrameHeader f{};
  if (c->storedLeft() < headerSize || !c->Take(h, headerSize) || !ReadId3v2FrameHeader(h, major, &f)) return false;
  std::memcpy(frame->id, f.id, sizeof frame->id);
  // A plain size where a syncsafe one belongs lands the walk off the next frame, which refuses the tag.
  if (!f.sizeSound || !Id3v2FrameFlagsDefined(f, major) || !Id3v2FrameReadable(f, major)) return false;
  // In an unsynchronised tag the stored body may be longer than this size because of inserted
  // zeros, so this is only a first bound. Skip and Take find the real end.
  if (f.size > c->storedLeft()) return false;
  // Other frames need no look at the body. A comment does, because its kind and language decide
  // later which frames SetComment replaces.
  if (!IsCommentId(frame->id, major)) return c->Skip(f.size);

  // The fields reader's view of a comment: its first bytes, resynchronised, behind group id and data length.
  uint8_t body[kId3v2FrameReadMax];
  // A long comment is read only up to the buffer's size; the rest is stepped over.
  const size_t taken = f.size < sizeof body ? f.size : sizeof body;
  if (!c->Take(body, taken) || !c->Skip(f.size - taken)) return false;
  const uint8_t* content = nullptr;
  size_t n = 0;
  frame->comment = TakeId3v2FrameContent(body, taken, major, tag.flags, f.format, &content, &n)
                       ? ClassifyId3v2Comment(content, n)
                       : Id3v2CommentKind::Unread;
  // The language is the three bytes behind the encoding byte.
  if (frame->comment != Id3v2CommentKind::Unread) std::memcpy(frame->language, content + 1, kId3v2LanguageSize);
  return true;
}

// Lists frames until the body ends or padding begins. Each failure refuses the whole tag, since
// writing back a partial list would lose the frames behind the damage.
ParseResult ReadFrames(Id3v2Cursor* c, Id3v2Tag* tag) {
  for (;;) {
    uint8_t first = 0;
    if (c->storedLeft() == 0) return ParseResult::Ok;
    if (!c->Peek(&first)) return ParseResult::Malformed;
    // No frame id begins with a zero byte, so this must be padding, and then everything up to the
    // end has to be zero.
    if (first == 0) return c->RestIsZero() ? ParseResult::Ok : ParseResult::Malformed;
    if (tag->frames.size() >= static_cast<size_t>(kId3v2FramesMax)) return ParseResult::Malformed;
    Id3v2Frame frame = {};
    if (!ReadFrame(c, *tag, &frame)) return ParseResult::Malformed;
    // Measured in stored bytes: a 2.3 frame with a body of 20 and two inserted zeros takes 10 + 20
    // + 2 = 32.
    frame.storedSize = c->position() - frame.offset;
    tag->frames.push_back(frame);
  }
}

// ---------------------------------------------------------------- fields

struct FieldIds {
  Id3v2Field field;
  const char* v22;
  const char* ids[2];  // the first is the one a new frame takes in 2.3; the last in 2.4
};
constexpr FieldIds kFieldIds[] = {
    {Id3v2Field::Title, "TT2", {"TIT2", nullptr}},   {Id3v2Field::Artist, "TP1", {"TPE1", nullptr}},
    {Id3v2Field::Album, "TAL", {"TALB", nullptr}},   {Id3v2Field::Year, "TYE", {"TYER", "TDRC"}},
    {Id3v2Field::Comment, "COM", {"COMM", nullptr}}, {Id3v2Field::Track, "TRK", {"TRCK", nullptr}},
    {Id3v2Field::Genre, "TCO", {"TCON", nullptr}},
};

const FieldIds& IdsOf(Id3v2Field field) {
  for (const FieldIds& row : kFieldIds)
    if (row.field == field) return row;
  // A field without a row would get the title's ids.
  return kFieldIds[0];
}

// The ids that carry the field in a tag of this version; the new frame's id first.
std::vector<const char*> FieldFrameIds(Id3v2Field field, int major) {
  // For the year, 2.3 gives TYER then TDRC and 2.4 gives TDRC then TYER; a title gives TIT2 in
  // both. SetId3v2Field creates a frame only for the first id but updates frames of either.
  const FieldIds& row = IdsOf(field);
  if (major == 2) return {row.v22};
  if (row.ids[1] == nullptr) return {row.ids[0]};
  if (major == 4) return {row.ids[1], row.ids[0]};
  return {row.ids[0], row.ids[1]};
}

// A string's bytes in an encoding; UTF-16 with its byte-order mark.
struct EncodedText {
  uint8_t encoding;
  std::vector<uint8_t> bytes;
};

// Expects a code point up to 0x10FFFF that is no surrogate, which Encode sees to. 0xE9 becomes C3
// A9 and 0x20AC becomes E2 82 AC.
void AppendUtf8(uint32_t c, std::vector<uint8_t>* out) {
  if (c < 0x80) {
    out->push_back(static_cast<uint8_t>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<uint8_t>(0xC0 | (c >> 6)));
    out->push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<uint8_t>(0xE0 | (c >> 12)));
    out->push_back(static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<uint8_t>(0xF0 | (c >> 18)));
    out->push_back(static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
  }
}

// Takes Latin-1 whenever each unit fits in one byte, an empty text included. Otherwise 2.4 gets
// UTF-8, which earlier versions do not define, and those get UTF-16.
uint8_t EncodingFor(const std::u16string& text, int major) {
  for (char16_t u : text)
    if (u > 0xFF) return major == 4 ? kId3v2Utf8 : kId3v2Utf16;
  return kId3v2Latin1;
}

std::vector<uint8_t> Encode(const std::u16string& text, uint8_t encoding) {
  std::vector<uint8_t> out;
  if (encoding == kId3v2Latin1) {
    // Keeps the low byte only, so Latin-1 must be the choice EncodingFor made for this text.
    for (char16_t u : text) out.push_back(static_cast<uint8_t>(u));
  } else if (encoding == kId3v2Utf16) {
    // This mark says little-endian, hence the low byte first below. An empty text still yields
    // these two bytes.
    out = {0xFF, 0xFE};
    for (char16_t u : text) {
      out.push_back(static_cast<uint8_t>(u));
      out.push_back(static_cast<uint8_t>(u >> 8));
    }
  } else {
    for (size_t i = 0; i < text.size(); ++i) {
      uint32_t c = text[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
        ++i;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        c = 0xFFFD;  // half a pair is no character
      }
      AppendUtf8(c, &out);
    }
  }
  return out;
}

// Builds a frame as it will be stored, matching how the tag is read back. In 2.4 only the body is
// unsynchronised, the frame's own flag says so, and the size counts the inserted zeros. In 2.2 and
// 2.3 the size is that of the plain body, and header and body are unsynchronised together
// afterwards.
std::vector<uint8_t> FrameBytes(const Id3v2Tag& tag, const char* id, std::vector<uint8_t> body) {
  uint8_t format = 0;
  // The flag is set only when unsynchronising changes the body.
  if (tag.major == 4 && (tag.flags & kId3v2UnsyncFlag) && UnsynchroniseId3v2(body) != body) {
    body = UnsynchroniseId3v2(body);
    format = kId3v2V24Unsync;
  }
  uint8_t header[kId3v2FrameHeaderMax];
  const size_t headerSize = WriteId3v2FrameHeader(tag.major, id, static_cast<uint32_t>(body.size()), format, header);
  std::vector<uint8_t> frame(header, header + headerSize);
  frame.insert(frame.end(), body.begin(), body.end());
  // In an unsynchronised 2.3 tag the body 01 FF FE 41 00 has size 5 but is stored as 01 FF 00 FE
  // 41 00, so the frame takes 16 bytes.
  return (tag.major < 4 && (tag.flags & kId3v2UnsyncFlag)) ? UnsynchroniseId3v2(frame) : frame;
}

// The bytes hold at least a frame header, so they are not empty; that is how StoredSizeOf and
// WriteId3v2Tag tell a new frame from one to be copied.
Id3v2Frame NewFrame(const Id3v2Tag& tag, const char* id, const std::vector<uint8_t>& body) {
  Id3v2Frame frame = {};
  // The frame starts zeroed and the copy stops one short of the array, so the id stays terminated.
  std::strncpy(frame.id, id, sizeof frame.id - 1);
  frame.bytes = FrameBytes(tag, id, body);
  return frame;
}

// The encoding byte, then the text with no terminator.
std::vector<uint8_t> TextBody(const std::u16string& text, int major) {
  const uint8_t encoding = EncodingFor(text, major);
  std::vector<uint8_t> body = {encoding};
  const std::vector<uint8_t> bytes = Encode(text, encoding);
  body.insert(body.end(), bytes.begin(), bytes.end());
  return body;
}

// Puts together encoding, language, empty description, its terminator and the text. "Hi" in "eng"
// becomes 00 65 6E 67 00 48 69.
std::vector<uint8_t> CommentBody(const std::u16string& text, int major, const uint8_t language[3]) {
  const uint8_t encoding = EncodingFor(text, major);
  std::vector<uint8_t> body = {encoding};
  body.insert(body.end(), language, language + kId3v2LanguageSize);
  // An empty description, then the text.
  const std::vector<uint8_t> description = Encode(u"", encoding);
  body.insert(body.end(), description.begin(), description.end());
  // The terminator is one unit of the encoding, so two zeros in UTF-16. There the description
  // still has its byte-order mark and comes to FF FE 00 00.
  body.insert(body.end(), encoding == kId3v2Utf16 ? 2 : 1, 0);
  const std::vector<uint8_t> bytes = Encode(text, encoding);
  body.insert(body.end(), bytes.begin(), bytes.end());
  return body;
}

bool SameLanguage(const Id3v2Frame& frame, const uint8_t language[3]) {
  return std::memcmp(frame.language, language, kId3v2LanguageSize) == 0;
}

// The comment the fields reader shows is the first without a description.
// Readers that key comments by description and language show the last of a
// key instead, so the others of its key go with it. A cleared comment takes
// every one without a description: most readers show the first of them,
// whatever its language.
void SetComment(Id3v2Tag* tag, const std::u16string& text) {
  std::vector<Id3v2Frame>& frames = tag->frames;
  size_t shown = frames.size();
  // Finds the first comment without a description; shown stays at frames.size() when there is
  // none.
  for (size_t i = 0; i < frames.size() && shown == frames.size(); ++i)
    if (IsCommentId(frames[i].id, tag->major) && frames[i].comment == Id3v2CommentKind::Plain) shown = i;
  uint8_t language[kId3v2LanguageSize];
  // Copied out, because the new frame must keep the language of the one it replaces.
  std::memcpy(language, shown < frames.size() ? frames[shown].language : kDefaultLanguage, kId3v2LanguageSize);
  Id3v2Frame replacement = {};
  if (!text.empty()) {
    replacement = NewFrame(*tag, tag->major == 2 ? "COM" : "COMM", CommentBody(text, tag->major, language));
    replacement.comment = Id3v2CommentKind::Plain;
    std::memcpy(replacement.language, language, kId3v2LanguageSize);
  }
  // Nothing to replace: a text is appended, and clearing leaves the list as it is.
  if (shown == frames.size()) {
    if (!text.empty()) frames.push_back(replacement);
    return;
  }
  std::vector<Id3v2Frame> kept;
  for (size_t i = 0; i < frames.size(); ++i) {
    // Given plain comments in eng, deu and eng, a new text replaces the first, keeps the second
    // and drops the third; an empty text drops all three. Comments of another kind stay in both
    // cases.
    const bool sameKey = IsCommentId(frames[i].id, tag->major) && frames[i].comment == Id3v2CommentKind::Plain &&
                         (text.empty() || SameLanguage(frames[i], language));
    if (i == shown && !text.empty())
      kept.push_back(replacement);
    else if (!sameKey)
      kept.push_back(frames[i]);
  }
  frames.swap(kept);
}

uint64_t StoredSizeOf(const Id3v2Frame& frame) { return frame.bytes.empty() ? frame.storedSize : frame.bytes.size(); }

// In 2.3 the extended header is rebuilt at a fixed size, so a flag is enough. The raw bytes
// counted otherwise are filled only for 2.4, so 2.2 gives 0.
uint64_t ExtendedSize(const Id3v2Tag& tag) {
  if (tag.major == 3) return tag.hasExtended ? kV23ExtendedSize : 0;
  return tag.extended.size();
}

bool HasFooter(const Id3v2Tag& tag) { return tag.major == 4 && (tag.flags & kId3v2FooterFlag); }

bool CopyFromSource(const Id3v2Source& source, uint64_t offset, uint64_t count, const Id3v2Sink& sink) {
  uint8_t buffer[kCopyChunk];
  while (count > 0) {
    const size_t want = count < sizeof buffer ? static_cast<size_t>(count) : sizeof buffer;
    // No more than the remaining count is asked for, so a short read means the source lacks part
    // of the frame. What was already written stays in the sink.
    if (source.readAt(source.context, offset, buffer, want) != want || !sink.write(sink.context, buffer, want))
      return false;
    offset += want;
    count -= want;
  }
  return true;
}

bool WriteZeros(uint64_t count, const Id3v2Sink& sink) {
  static const uint8_t zeros[1024] = {};
  while (count > 0) {
    const size_t n = count < sizeof zeros ? static_cast<size_t>(count) : sizeof zeros;
    if (!sink.write(sink.context, zeros, n)) return false;
    count -= n;
  }
  return true;
}

std::u16string Utf16Of(const char* text, Utf16OfAnsi toUtf16) {
  uint16_t units[kFieldUnitsMax];
  size_t n = toUtf16(text, std::strlen(text), units, kFieldUnitsMax);
  // Keeps the string within the array whatever count the converter returns.
  if (n > kFieldUnitsMax) n = kFieldUnitsMax;
  return std::u16string(units, units + n);
}

std::u16string Ascii(const char* text) {
  std::u16string out;
  // Widens char by char, with no conversion; the callers pass only digits and parentheses.
  for (const char* p = text; *p != '\0'; ++p) out.push_back(static_cast<char16_t>(*p));
  return out;
}

}  // namespace

// Fills tag step by step, so on Malformed it may hold part of the data and should not be used.
ParseResult ParseId3v2Tag(const Id3v2Source& source, Id3v2Tag* tag) {
  *tag = Id3v2Tag{};
  uint8_t bytes[kId3v2HeaderSize] = {};
  const size_t got = source.readAt(source.context, 0, bytes, sizeof bytes);
  Id3v2Header header{};
  const ParseResult head = ParseId3v2Header(bytes, got, &header);
  if (head != ParseResult::Ok) return head;
  tag->major = header.major;
  tag->revision = static_cast<uint8_t>(header.revision);
  tag->flags = header.flags;
  // The range comes first because the major version indexes the table. A flag the table lacks
  // refuses the tag, since its meaning could not be kept on writing.
  if (tag->major < kId3v2FirstMajor || tag->major > kId3v2LastMajor || (tag->flags & ~kKeptTagFlags[tag->major]) != 0)
    return ParseResult::Malformed;
  tag->bodySize = header.bodySize;
  tag->size = header.tagSize;
  // The end of the body: frames and padding stop here, and a footer, if there is one, begins here.
  const uint64_t end = kId3v2HeaderSize + uint64_t{header.bodySize};
  // Frames are stepped over unread: the source must reach the tag's last byte.
  uint8_t last = 0;
  if (source.readAt(source.context, tag->size - 1, &last, 1) != 1) return ParseResult::Malformed;
  if (HasFooter(*tag)) {
    uint8_t tail[kId3v2FooterSize] = {};
    Id3v2Header footer{};
    // The footer must repeat the header's fields; if they differ, it is unclear which size holds.
    if (source.readAt(source.context, end, tail, sizeof tail) != sizeof tail ||
        ParseId3v2Footer(tail, sizeof tail, &footer) != ParseResult::Ok || footer.major != header.major ||
        footer.revision != header.revision || footer.flags != header.flags || footer.bodySize != header.bodySize)
      return ParseResult::Malformed;
  }
  // In 2.4 the sizes count stored bytes, so the cursor must not drop zeros there;
  // TakeId3v2FrameContent resynchronises each frame instead.
  const bool unsync = tag->major < 4 && (tag->flags & kId3v2UnsyncFlag);
  Id3v2Cursor cursor(source, kId3v2HeaderSize, end, unsync);
  // A 2.2 tag does not get here, because its entry in kKeptTagFlags lacks this bit; a version
  // other than 3 is therefore 4.
  if (tag->flags & kId3v2ExtendedFlag) {
    // An unsynchronised extended header would change its length with the padding it states.
    const bool read = tag->major == 3 ? !unsync && ReadV23Extended(&cursor, tag) : ReadV24Extended(&cursor, tag);
    if (!read) return ParseResult::Malformed;
  }
  return ReadFrames(&cursor, tag);
}

// Goes through the list once for each id of the field. The first frame of an id is replaced where
// it stands and later ones are dropped; an empty text removes them all.
void SetId3v2Field(Id3v2Tag* tag, Id3v2Field field, const std::u16string& text) {
  if (field == Id3v2Field::Comment) {
    SetComment(tag, text);
    return;
  }
  const std::vector<const char*> ids = FieldFrameIds(field, tag->major);
  std::vector<Id3v2Frame> kept;
  bool own = false;
  for (const char* id : ids) {
    bool first = true;
    kept.clear();
    for (Id3v2Frame& frame : tag->frames) {
      if (std::strcmp(frame.id, id) != 0) {
        kept.push_back(std::move(frame));
        continue;
      }
      // Comparing pointers is enough, as id is itself an element of ids.
      if (id == ids[0]) own = true;
      if (first && !text.empty()) kept.push_back(NewFrame(*tag, id, TextBody(text, tag->major)));
      first = false;
    }
    tag->frames.swap(kept);
  }
  // Readers of a version look at its own frame only (a 2.3 reader ignores TDRC).
  if (!own && !text.empty()) tag->frames.push_back(NewFrame(*tag, ids[0], TextBody(text, tag->major)));
}

std::u16string Id3v2GenreText(int major, int32_t genre) {
  // Genre 17 becomes "17" in 2.4 and "(17)" before.
  const std::string number = std::to_string(genre);
  // 2.4 names a genre of the list by its number alone; earlier versions in parentheses.
  return Ascii((major == 4 ? number : "(" + number + ")").c_str());
}

// Compares what the host was shown with what it sent back and sets only the fields that differ. A
// frame whose text was shortened for display thus keeps its full content unless the host changed
// it. Returns whether any field was set.
bool ApplyHostFields(Id3v2Tag* tag, const TagFields& baseline, const TagFields& sent, Utf16OfAnsi toUtf16) {
  struct TextRow {
    Id3v2Field field;
    const char* shown;
    const char* now;
  };
  const TextRow texts[] = {
      {Id3v2Field::Title, baseline.title, sent.title},       {Id3v2Field::Artist, baseline.artist, sent.artist},
      {Id3v2Field::Album, baseline.album, sent.album},       {Id3v2Field::Year, baseline.year, sent.year},
      {Id3v2Field::Comment, baseline.comment, sent.comment},
  };
  bool changed = false;
  for (const TextRow& row : texts) {
    if (std::strcmp(row.shown, row.now) == 0) continue;
    const std::u16string text = Utf16Of(row.now, toUtf16);
    if (text.empty() && row.now[0] != '\0') continue;  // not converted: no clearing the field for it
    SetId3v2Field(tag, row.field, text);
    changed = true;
  }
  // The track as the tag block holds it: its low byte, 0 for none.
  const int32_t track = sent.track & 0xFF;
  // Both sides are cut to the low byte, so 256 counts as 0 and, against a baseline of 0, changes
  // nothing.
  if (track != (baseline.track & 0xFF)) {
    SetId3v2Field(tag, Id3v2Field::Track, track == 0 ? u"" : Ascii(std::to_string(track).c_str()));
    changed = true;
  }
  // The host was shown a genre's name, and sends a name back.
  if (GenreIndex(GenreName(baseline.genre)) != sent.genre) {
    SetId3v2Field(tag, Id3v2Field::Genre, Id3v2GenreText(tag->major, sent.genre));
    changed = true;
  }
  return changed;
}

// Decides whether the new content fits the old tag's space. With a body of 1000, content of 900
// stays in place with 100 bytes of padding, while 1100 needs a larger tag and gets
// kId3v2GrowPadding.
bool PlaceId3v2Tag(const Id3v2Tag& tag, Id3v2Placement* placement) {
  uint64_t content = ExtendedSize(tag);
  for (const Id3v2Frame& frame : tag.frames) content += StoredSizeOf(frame);
  // A tag with a footer has no padding.
  if (HasFooter(tag)) {
    // With no padding to take up a difference, only an exact match can stay in place.
    placement->inPlace = content == tag.bodySize;
    placement->padding = 0;
  } else {
    placement->inPlace = content <= tag.bodySize;
    placement->padding = placement->inPlace ? tag.bodySize - content : kId3v2GrowPadding;
  }
  const uint64_t body = content + placement->padding;
  placement->size = kId3v2HeaderSize + body + (HasFooter(tag) ? kId3v2FooterSize : 0);
  // A body above the limit has no syncsafe size. The placement is filled even then, but must not
  // be used.
  return body <= kId3v2SyncsafeMax;
}

// Writes header, extended header, frames, padding and footer in that order. The placement must
// come from PlaceId3v2Tag for this same tag, unchanged since, or the stated size will not match
// the bytes written. A failure part way leaves the earlier bytes in the sink.
bool WriteId3v2Tag(const Id3v2Tag& tag, const Id3v2Source& source, const Id3v2Placement& placement,
                   const Id3v2Sink& sink) {
  const uint64_t body = placement.size - kId3v2HeaderSize - (HasFooter(tag) ? kId3v2FooterSize : 0);
  if (body > kId3v2SyncsafeMax) return false;
  // The same fields go into header and footer, so the two agree as ParseId3v2Tag demands.
  Id3v2Header fields{};
  fields.major = tag.major;
  fields.revision = tag.revision;
  fields.flags = tag.flags;
  fields.bodySize = static_cast<uint32_t>(body);
  uint8_t header[kId3v2HeaderSize];
  WriteId3v2Header(fields, header);
  if (!sink.write(sink.context, header, sizeof header)) return false;
  if (tag.major == 3 && tag.hasExtended) {
    // The zeros leave the flags clear, which means no checksum. Only the size and the new padding
    // are filled in.
    uint8_t extended[kV23ExtendedSize] = {};
    WriteBE32(extended, kV23ExtendedBody);
    WriteBE32(extended + kV23PaddingSizeOffset, static_cast<uint32_t>(placement.padding));
    if (!sink.write(sink.context, extended, sizeof extended)) return false;
  } else if (!tag.extended.empty() && !sink.write(sink.context, tag.extended.data(), tag.extended.size())) {
    return false;
  }
  for (const Id3v2Frame& frame : tag.frames) {
    // Copied frames go out as stored, inserted zeros included, so they need no further
    // unsynchronising.
    const bool written = frame.bytes.empty() ? CopyFromSource(source, frame.offset, frame.storedSize, sink)
                                             : sink.write(sink.context, frame.bytes.data(), frame.bytes.size());
    if (!written) return false;
  }
  if (!WriteZeros(placement.padding, sink)) return false;
  if (!HasFooter(tag)) return true;
  uint8_t footer[kId3v2FooterSize];
  WriteId3v2Footer(fields, footer);
  return sink.write(sink.context, footer, sizeof footer);
}
