#include "formats/id3v2_edit.h"

#include <cstring>

#include "formats/genres.h"
#include "formats/id3v2.h"

namespace {

// The tag header.
constexpr size_t kMajorOffset = 3;
constexpr size_t kRevisionOffset = 4;
constexpr size_t kFlagsOffset = 5;
constexpr size_t kSizeOffset = 6;
constexpr uint8_t kUnsyncFlag = 0x80;  // 2.2, 2.3: the whole tag; 2.4: every frame
constexpr uint8_t kExtendedFlag = 0x40;
constexpr uint8_t kFooterFlag = 0x10;
constexpr uint8_t kKnownTagFlags[] = {0, 0, 0x80, 0xE0, 0xF0};  // by major version; 2.2's 0x40 is compression
constexpr int kFirstMajor = 2;
constexpr int kLastMajor = 4;
constexpr char kFooterId[] = {'3', 'D', 'I'};
constexpr uint32_t kSyncsafeMax = 0x0FFFFFFF;

// Extended headers. 2.3: size (leaving itself out), flags, padding size,
// and a checksum when the first flag is set. 2.4: syncsafe size (itself
// included), one byte of flags, then each set flag's data.
constexpr size_t kV23ExtendedSize = 10;
constexpr uint32_t kV23ExtendedBody = 6;
constexpr size_t kV24ExtendedMinimum = 6;
constexpr uint8_t kV24ExtendedFlagBytes = 1;
constexpr uint8_t kV24UpdateFlag = 0x40;
constexpr uint8_t kV24RestrictionsFlag = 0x10;
constexpr uint8_t kV24KnownExtendedFlags = 0x40 | 0x10;  // 0x20, a checksum, would not hold once frames change
constexpr size_t kV24UpdateData = 1;
constexpr size_t kV24RestrictionsData = 2;

// Frame headers: 2.2 a 3-byte id and size; 2.3 and 2.4 a 4-byte id and size
// and two flag bytes, status then format.
constexpr size_t kV22FrameHeader = 6;
constexpr size_t kFrameHeader = 10;
constexpr size_t kStatusOffset = 8;
constexpr size_t kFormatOffset = 9;
constexpr uint8_t kV23KnownStatus = 0xE0;
constexpr uint8_t kV23KnownFormat = 0x20;  // grouping; compression and encryption cannot be read
constexpr uint8_t kV23Grouped = 0x20;
constexpr uint8_t kV24KnownStatus = 0x70;
constexpr uint8_t kV24KnownFormat = 0x43;  // grouping, unsynchronisation, data length
constexpr uint8_t kV24Grouped = 0x40;
constexpr uint8_t kV24Unsync = 0x02;
constexpr uint8_t kV24DataLength = 0x01;
constexpr size_t kGroupIdSize = 1;
constexpr size_t kDataLengthSize = 4;

// Text encodings.
constexpr uint8_t kLatin1 = 0;
constexpr uint8_t kUtf16 = 1;
constexpr uint8_t kUtf8 = 3;
constexpr uint8_t kDefaultLanguage[] = {'e', 'n', 'g'};
constexpr size_t kLanguageSize = sizeof kDefaultLanguage;

constexpr size_t kCopyChunk = 16384;
// A field's text as the host sends it: at most 30 bytes, so at most 30 units.
constexpr size_t kFieldUnitsMax = 64;

void WriteSyncsafe32(uint8_t* p, uint32_t v) {
  for (int i = 3; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v & 0x7F);
    v >>= 7;
  }
}

bool ValidId(const uint8_t* id, size_t size) {
  for (size_t i = 0; i < size; ++i)
    if (!((id[i] >= 'A' && id[i] <= 'Z') || (id[i] >= '0' && id[i] <= '9'))) return false;
  return true;
}

// The stored bytes of a tag's body read as the frames see them. In an
// unsynchronised 2.2 or 2.3 tag a zero that follows 0xFF was inserted by
// the writer; it is taken together with the 0xFF, so that a frame's stored
// bytes end behind it.
class Cursor {
 public:
  Cursor(const Id3v2Source& source, uint64_t at, uint64_t end, bool unsync)
      : source_(source), at_(at), end_(end), unsync_(unsync) {}

  uint64_t position() const { return at_; }
  uint64_t storedLeft() const { return end_ - at_; }

  // The next stored byte without taking it.
  bool Peek(uint8_t* b) {
    if (at_ >= end_ || !Fill()) return false;
    *b = window_[at_ - windowStart_];
    return true;
  }

  bool Take(uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (!Peek(out + i)) return false;
      ++at_;
      uint8_t next = 0;
      if (unsync_ && out[i] == 0xFF && Peek(&next) && next == 0x00) ++at_;
    }
    return true;
  }

  bool Skip(uint64_t n) {
    if (!unsync_) {
      if (n > storedLeft()) return false;
      at_ += n;
      return true;
    }
    uint8_t b;
    for (uint64_t i = 0; i < n; ++i)
      if (!Take(&b, 1)) return false;
    return true;
  }

  // Every stored byte from here to the end is zero: padding and nothing else.
  bool RestIsZero() {
    uint8_t b;
    while (at_ < end_) {
      if (!Peek(&b) || b != 0) return false;
      ++at_;
    }
    return true;
  }

 private:
  bool Fill() {
    if (at_ >= windowStart_ && at_ < windowStart_ + windowCount_) return true;
    const size_t want = storedLeft() < sizeof window_ ? static_cast<size_t>(storedLeft()) : sizeof window_;
    windowStart_ = at_;
    windowCount_ = source_.readAt(source_.context, at_, window_, want);
    return windowCount_ > 0;
  }

  const Id3v2Source& source_;
  uint64_t at_;
  uint64_t end_;
  bool unsync_;
  uint8_t window_[4096];
  uint64_t windowStart_ = 0;
  size_t windowCount_ = 0;
};

std::vector<uint8_t> Unsynchronised(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out;
  out.reserve(bytes.size() + 8);
  for (size_t i = 0; i < bytes.size(); ++i) {
    out.push_back(bytes[i]);
    // A zero goes behind a 0xFF at the end too: what follows is not known here.
    if (bytes[i] == 0xFF && (i + 1 == bytes.size() || bytes[i + 1] == 0x00 || bytes[i + 1] >= 0xE0))
      out.push_back(0x00);
  }
  return out;
}

bool ReadV23Extended(Cursor* c, Id3v2Tag* tag) {
  uint8_t h[kV23ExtendedSize];
  if (!c->Take(h, kV23ExtendedSize)) return false;
  // Only the form without a checksum: a checksum would not hold once frames change.
  if (ReadBE32(h) != kV23ExtendedBody || ReadBE16(h + 4) != 0) return false;
  tag->hasExtended = true;
  return true;
}

bool ReadV24Extended(Cursor* c, Id3v2Tag* tag) {
  uint8_t h[kV24ExtendedMinimum];
  uint32_t size = 0;
  if (!c->Take(h, sizeof h) || !ReadSyncsafe32(h, &size)) return false;
  const uint8_t flags = h[5];
  if (h[4] != kV24ExtendedFlagBytes || (flags & ~kV24KnownExtendedFlags) != 0) return false;
  const size_t expected = kV24ExtendedMinimum + ((flags & kV24UpdateFlag) ? kV24UpdateData : 0) +
                          ((flags & kV24RestrictionsFlag) ? kV24RestrictionsData : 0);
  if (size != expected) return false;
  tag->extended.assign(h, h + sizeof h);
  uint8_t data[kV24UpdateData + kV24RestrictionsData];
  const size_t rest = expected - kV24ExtendedMinimum;
  if (!c->Take(data, rest)) return false;
  tag->extended.insert(tag->extended.end(), data, data + rest);
  return true;
}

bool IsCommentId(const char* id, int major) { return std::strcmp(id, major == 2 ? "COM" : "COMM") == 0; }

// Reads one frame's header and steps over its body; false on damage or on
// what cannot be kept whole.
bool ReadFrame(Cursor* c, const Id3v2Tag& tag, Id3v2Frame* frame) {
  const int major = tag.major;
  const size_t headerSize = major == 2 ? kV22FrameHeader : kFrameHeader;
  const size_t idSize = major == 2 ? 3 : 4;
  frame->offset = c->position();
  uint8_t h[kFrameHeader];
  if (c->storedLeft() < headerSize || !c->Take(h, headerSize) || !ValidId(h, idSize)) return false;
  std::memcpy(frame->id, h, idSize);
  frame->id[idSize] = '\0';
  uint32_t size = 0;
  uint8_t format = 0;
  if (major == 2) {
    size = (static_cast<uint32_t>(h[3]) << 16) | (static_cast<uint32_t>(h[4]) << 8) | h[5];
  } else if (major == 3) {
    size = ReadBE32(h + 4);
    format = h[kFormatOffset];
    if ((h[kStatusOffset] & ~kV23KnownStatus) != 0 || (format & ~kV23KnownFormat) != 0) return false;
  } else {
    // A plain size where a syncsafe one belongs lands the walk off the next frame, which refuses the tag.
    if (!ReadSyncsafe32(h + 4, &size)) return false;
    format = h[kFormatOffset];
    if ((h[kStatusOffset] & ~kV24KnownStatus) != 0 || (format & ~kV24KnownFormat) != 0) return false;
  }
  if (size > c->storedLeft()) return false;
  if (!IsCommentId(frame->id, major)) return c->Skip(size);

  // The fields reader's view of a comment: its first bytes, resynchronised, behind group id and data length.
  uint8_t body[kId3v2FrameReadMax];
  const size_t taken = size < sizeof body ? size : sizeof body;
  if (!c->Take(body, taken) || !c->Skip(size - taken)) return false;
  size_t n = taken;
  if (major == 4 && ((tag.flags & kUnsyncFlag) || (format & kV24Unsync))) n = ResyncId3v2(body, n);
  size_t extra = 0;
  if (major == 3 && (format & kV23Grouped)) extra = kGroupIdSize;
  if (major == 4 && (format & kV24Grouped)) extra += kGroupIdSize;
  if (major == 4 && (format & kV24DataLength)) extra += kDataLengthSize;
  frame->comment = extra <= n ? ClassifyId3v2Comment(body + extra, n - extra) : Id3v2CommentKind::Unread;
  if (frame->comment != Id3v2CommentKind::Unread) std::memcpy(frame->language, body + extra + 1, kLanguageSize);
  return true;
}

ParseResult ReadFrames(Cursor* c, Id3v2Tag* tag) {
  for (;;) {
    uint8_t first = 0;
    if (c->storedLeft() == 0) return ParseResult::Ok;
    if (!c->Peek(&first)) return ParseResult::Malformed;
    if (first == 0) return c->RestIsZero() ? ParseResult::Ok : ParseResult::Malformed;
    if (tag->frames.size() >= static_cast<size_t>(kId3v2FramesMax)) return ParseResult::Malformed;
    Id3v2Frame frame = {};
    if (!ReadFrame(c, *tag, &frame)) return ParseResult::Malformed;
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
  return kFieldIds[0];
}

// The ids that carry the field in a tag of this version; the new frame's id first.
std::vector<const char*> FieldFrameIds(Id3v2Field field, int major) {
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

uint8_t EncodingFor(const std::u16string& text, int major) {
  for (char16_t u : text)
    if (u > 0xFF) return major == 4 ? kUtf8 : kUtf16;
  return kLatin1;
}

std::vector<uint8_t> Encode(const std::u16string& text, uint8_t encoding) {
  std::vector<uint8_t> out;
  if (encoding == kLatin1) {
    for (char16_t u : text) out.push_back(static_cast<uint8_t>(u));
  } else if (encoding == kUtf16) {
    out = {0xFF, 0xFE};
    for (char16_t u : text) {
      out.push_back(static_cast<uint8_t>(u));
      out.push_back(static_cast<uint8_t>(u >> 8));
    }
  } else {
    for (size_t i = 0; i < text.size(); ++i) {
      uint32_t c = text[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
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

std::vector<uint8_t> FrameBytes(const Id3v2Tag& tag, const char* id, std::vector<uint8_t> body) {
  std::vector<uint8_t> frame(id, id + std::strlen(id));
  const uint32_t size = static_cast<uint32_t>(body.size());
  if (tag.major == 2) {
    frame.push_back(static_cast<uint8_t>(size >> 16));
    frame.push_back(static_cast<uint8_t>(size >> 8));
    frame.push_back(static_cast<uint8_t>(size));
    frame.insert(frame.end(), body.begin(), body.end());
    return (tag.flags & kUnsyncFlag) ? Unsynchronised(frame) : frame;
  }
  uint8_t format = 0;
  if (tag.major == 4 && (tag.flags & kUnsyncFlag) && Unsynchronised(body) != body) {
    body = Unsynchronised(body);
    format = kV24Unsync;
  }
  uint8_t sizeBytes[4];
  if (tag.major == 3)
    WriteBE32(sizeBytes, static_cast<uint32_t>(body.size()));
  else
    WriteSyncsafe32(sizeBytes, static_cast<uint32_t>(body.size()));
  frame.insert(frame.end(), sizeBytes, sizeBytes + 4);
  frame.push_back(0);
  frame.push_back(format);
  frame.insert(frame.end(), body.begin(), body.end());
  return (tag.major == 3 && (tag.flags & kUnsyncFlag)) ? Unsynchronised(frame) : frame;
}

Id3v2Frame NewFrame(const Id3v2Tag& tag, const char* id, const std::vector<uint8_t>& body) {
  Id3v2Frame frame = {};
  std::strncpy(frame.id, id, sizeof frame.id - 1);
  frame.bytes = FrameBytes(tag, id, body);
  return frame;
}

std::vector<uint8_t> TextBody(const std::u16string& text, int major) {
  const uint8_t encoding = EncodingFor(text, major);
  std::vector<uint8_t> body = {encoding};
  const std::vector<uint8_t> bytes = Encode(text, encoding);
  body.insert(body.end(), bytes.begin(), bytes.end());
  return body;
}

std::vector<uint8_t> CommentBody(const std::u16string& text, int major, const uint8_t language[3]) {
  const uint8_t encoding = EncodingFor(text, major);
  std::vector<uint8_t> body = {encoding};
  body.insert(body.end(), language, language + kLanguageSize);
  // An empty description, then the text.
  const std::vector<uint8_t> description = Encode(u"", encoding);
  body.insert(body.end(), description.begin(), description.end());
  body.insert(body.end(), encoding == kUtf16 ? 2 : 1, 0);
  const std::vector<uint8_t> bytes = Encode(text, encoding);
  body.insert(body.end(), bytes.begin(), bytes.end());
  return body;
}

bool SameLanguage(const Id3v2Frame& frame, const uint8_t language[3]) {
  return std::memcmp(frame.language, language, kLanguageSize) == 0;
}

// The comment the fields reader shows is the first without a description.
// Readers that key comments by description and language show the last of a
// key instead, so the others of its key go with it. A cleared comment takes
// every one without a description: most readers show the first of them,
// whatever its language.
void SetComment(Id3v2Tag* tag, const std::u16string& text) {
  std::vector<Id3v2Frame>& frames = tag->frames;
  size_t shown = frames.size();
  for (size_t i = 0; i < frames.size() && shown == frames.size(); ++i)
    if (IsCommentId(frames[i].id, tag->major) && frames[i].comment == Id3v2CommentKind::Plain) shown = i;
  uint8_t language[kLanguageSize];
  std::memcpy(language, shown < frames.size() ? frames[shown].language : kDefaultLanguage, kLanguageSize);
  Id3v2Frame replacement = {};
  if (!text.empty()) {
    replacement = NewFrame(*tag, tag->major == 2 ? "COM" : "COMM", CommentBody(text, tag->major, language));
    replacement.comment = Id3v2CommentKind::Plain;
    std::memcpy(replacement.language, language, kLanguageSize);
  }
  if (shown == frames.size()) {
    if (!text.empty()) frames.push_back(replacement);
    return;
  }
  std::vector<Id3v2Frame> kept;
  for (size_t i = 0; i < frames.size(); ++i) {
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

uint64_t ExtendedSize(const Id3v2Tag& tag) {
  if (tag.major == 3) return tag.hasExtended ? kV23ExtendedSize : 0;
  return tag.extended.size();
}

bool HasFooter(const Id3v2Tag& tag) { return tag.major == 4 && (tag.flags & kFooterFlag); }

bool CopyFromSource(const Id3v2Source& source, uint64_t offset, uint64_t count, const Id3v2Sink& sink) {
  uint8_t buffer[kCopyChunk];
  while (count > 0) {
    const size_t want = count < sizeof buffer ? static_cast<size_t>(count) : sizeof buffer;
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
  if (n > kFieldUnitsMax) n = kFieldUnitsMax;
  return std::u16string(units, units + n);
}

std::u16string Ascii(const char* text) {
  std::u16string out;
  for (const char* p = text; *p != '\0'; ++p) out.push_back(static_cast<char16_t>(*p));
  return out;
}

}  // namespace

ParseResult ParseId3v2Tag(const Id3v2Source& source, Id3v2Tag* tag) {
  *tag = Id3v2Tag{};
  uint8_t header[kId3v2HeaderSize] = {};
  const size_t got = source.readAt(source.context, 0, header, sizeof header);
  uint64_t size = 0;
  const ParseResult head = ReadId3v2Header(header, got, &size);
  if (head != ParseResult::Ok) return head;
  tag->major = header[kMajorOffset];
  tag->revision = header[kRevisionOffset];
  tag->flags = header[kFlagsOffset];
  if (tag->major < kFirstMajor || tag->major > kLastMajor || (tag->flags & ~kKnownTagFlags[tag->major]) != 0)
    return ParseResult::Malformed;
  uint32_t body = 0;
  ReadSyncsafe32(header + kSizeOffset, &body);
  tag->bodySize = body;
  tag->size = size;
  const uint64_t end = kId3v2HeaderSize + uint64_t{body};
  // Frames are stepped over unread: the source must reach the tag's last byte.
  uint8_t last = 0;
  if (source.readAt(source.context, size - 1, &last, 1) != 1) return ParseResult::Malformed;
  if (HasFooter(*tag)) {
    uint8_t footer[kId3v2FooterSize] = {};
    if (source.readAt(source.context, end, footer, sizeof footer) != sizeof footer ||
        std::memcmp(footer, kFooterId, sizeof kFooterId) != 0 ||
        std::memcmp(footer + sizeof kFooterId, header + sizeof kFooterId, sizeof footer - sizeof kFooterId) != 0)
      return ParseResult::Malformed;
  }
  const bool unsync = tag->major < 4 && (tag->flags & kUnsyncFlag);
  Cursor cursor(source, kId3v2HeaderSize, end, unsync);
  if (tag->flags & kExtendedFlag) {
    // An unsynchronised extended header would change its length with the padding it states.
    const bool read = tag->major == 3 ? !unsync && ReadV23Extended(&cursor, tag) : ReadV24Extended(&cursor, tag);
    if (!read) return ParseResult::Malformed;
  }
  return ReadFrames(&cursor, tag);
}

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
  const std::string number = std::to_string(genre);
  // 2.4 names a genre of the list by its number alone; earlier versions in parentheses.
  return Ascii((major == 4 ? number : "(" + number + ")").c_str());
}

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

bool PlaceId3v2Tag(const Id3v2Tag& tag, Id3v2Placement* placement) {
  uint64_t content = ExtendedSize(tag);
  for (const Id3v2Frame& frame : tag.frames) content += StoredSizeOf(frame);
  // A tag with a footer has no padding.
  if (HasFooter(tag)) {
    placement->inPlace = content == tag.bodySize;
    placement->padding = 0;
  } else {
    placement->inPlace = content <= tag.bodySize;
    placement->padding = placement->inPlace ? tag.bodySize - content : kId3v2GrowPadding;
  }
  const uint64_t body = content + placement->padding;
  placement->size = kId3v2HeaderSize + body + (HasFooter(tag) ? kId3v2FooterSize : 0);
  return body <= kSyncsafeMax;
}

bool WriteId3v2Tag(const Id3v2Tag& tag, const Id3v2Source& source, const Id3v2Placement& placement,
                   const Id3v2Sink& sink) {
  const uint64_t body = placement.size - kId3v2HeaderSize - (HasFooter(tag) ? kId3v2FooterSize : 0);
  if (body > kSyncsafeMax) return false;
  uint8_t header[kId3v2HeaderSize] = {'I', 'D', '3', static_cast<uint8_t>(tag.major), tag.revision, tag.flags};
  WriteSyncsafe32(header + kSizeOffset, static_cast<uint32_t>(body));
  if (!sink.write(sink.context, header, sizeof header)) return false;
  if (tag.major == 3 && tag.hasExtended) {
    uint8_t extended[kV23ExtendedSize] = {};
    WriteBE32(extended, kV23ExtendedBody);
    WriteBE32(extended + 6, static_cast<uint32_t>(placement.padding));
    if (!sink.write(sink.context, extended, sizeof extended)) return false;
  } else if (!tag.extended.empty() && !sink.write(sink.context, tag.extended.data(), tag.extended.size())) {
    return false;
  }
  for (const Id3v2Frame& frame : tag.frames) {
    const bool written = frame.bytes.empty() ? CopyFromSource(source, frame.offset, frame.storedSize, sink)
                                             : sink.write(sink.context, frame.bytes.data(), frame.bytes.size());
    if (!written) return false;
  }
  if (!WriteZeros(placement.padding, sink)) return false;
  if (!HasFooter(tag)) return true;
  uint8_t footer[kId3v2FooterSize];
  std::memcpy(footer, header, sizeof footer);
  std::memcpy(footer, kFooterId, sizeof kFooterId);
  return sink.write(sink.context, footer, sizeof footer);
}
