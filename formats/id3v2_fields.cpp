#include "formats/id3v2_fields.h"

#include <cstring>

#include "formats/genres.h"
#include "formats/id3v2.h"

namespace {

constexpr uint32_t kReplacement = 0xFFFD;
constexpr uint32_t kByteOrderMark = 0xFEFF;

constexpr size_t kTextWidth = 30;
constexpr size_t kYearWidth = 4;
static_assert(sizeof(TagFields::title) > kTextWidth && sizeof(TagFields::artist) > kTextWidth &&
                  sizeof(TagFields::album) > kTextWidth && sizeof(TagFields::comment) > kTextWidth &&
                  sizeof(TagFields::year) > kYearWidth,
              "every slot holds its width and a terminator");
constexpr int32_t kLastTrack = 254;
// Longest genre entry looked at; the names are at most 17 characters long.
constexpr size_t kGenreEntryMax = 32;

enum class Kind { Title, Artist, Album, Year, Date, Track, Comment, Genre, Other };
constexpr size_t kKinds = static_cast<size_t>(Kind::Other);

struct FrameId {
  const char* v22;  // null: 2.2 has no such frame
  const char* id;
  Kind kind;
};
constexpr FrameId kFrameIds[] = {
    {"TT2", "TIT2", Kind::Title},   {"TP1", "TPE1", Kind::Artist}, {"TAL", "TALB", Kind::Album},
    {"TYE", "TYER", Kind::Year},    {nullptr, "TDRC", Kind::Date}, {"TRK", "TRCK", Kind::Track},
    {"COM", "COMM", Kind::Comment}, {"TCO", "TCON", Kind::Genre},
};

Kind KindOf(const uint8_t* id, int major) {
  for (const FrameId& f : kFrameIds) {
    const char* name = major == 2 ? f.v22 : f.id;
    if (name != nullptr && std::memcmp(id, name, std::strlen(name)) == 0) return f.kind;
  }
  return Kind::Other;
}

// One string of a text frame, without its terminator.
struct Text {
  const uint8_t* bytes;
  size_t size;
  uint8_t encoding;
};

bool IsUtf16(uint8_t encoding) { return encoding == kId3v2Utf16 || encoding == kId3v2Utf16Be; }

// Splits off the string at the front of *rest: up to its terminator (a zero
// byte, or two at an even offset in UTF-16), or to the end of the bytes.
Text NextString(Text* rest) {
  Text s = {rest->bytes, rest->size, rest->encoding};
  const size_t unit = IsUtf16(rest->encoding) ? 2 : 1;
  size_t i = 0;
  while (i + unit <= rest->size && !(rest->bytes[i] == 0 && (unit == 1 || rest->bytes[i + 1] == 0))) i += unit;
  if (i + unit <= rest->size) {
    s.size = i;
    rest->bytes += i + unit;
    rest->size -= i + unit;
  } else {
    rest->bytes += rest->size;
    rest->size = 0;
  }
  return s;
}

// Reads the characters of one string, whatever its encoding.
class Characters {
 public:
  explicit Characters(const Text& text) : p_(text.bytes), n_(text.size), encoding_(text.encoding) {
    if (!IsUtf16(encoding_)) return;
    bigEndian_ = encoding_ == kId3v2Utf16Be;
    if (n_ >= 2 && ((p_[0] == 0xFF && p_[1] == 0xFE) || (p_[0] == 0xFE && p_[1] == 0xFF))) {
      bigEndian_ = p_[0] == 0xFE;
      p_ += 2;
      n_ -= 2;
    } else if (encoding_ == kId3v2Utf16 && n_ >= 2) {
      // No byte-order mark where the frame says there is one: text of the
      // first 256 characters has a zero high byte, which tells the order.
      bigEndian_ = p_[0] == 0 && p_[1] != 0;
    }
  }

  // The next character; false at the end. Byte-order marks inside the text are dropped.
  bool Next(uint32_t* c) {
    do {
      if (!NextCodePoint(c)) return false;
    } while (*c == kByteOrderMark);
    return true;
  }

 private:
  bool NextCodePoint(uint32_t* c) {
    if (n_ == 0) return false;
    if (encoding_ == kId3v2Utf8) return NextUtf8(c);
    if (IsUtf16(encoding_)) return NextUtf16(c);
    *c = *p_++;  // ISO-8859-1: the byte is the character
    --n_;
    return true;
  }

  bool NextUtf8(uint32_t* c) {
    const uint8_t b = p_[0];
    size_t length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    uint32_t v = length == 1 ? b : length == 2 ? (b & 0x1Fu) : length == 3 ? (b & 0x0Fu) : (b & 0x07u);
    bool valid = length != 0 && length <= n_;
    for (size_t i = 1; valid && i < length; ++i) {
      if ((p_[i] & 0xC0) != 0x80) valid = false;
      v = (v << 6) | (p_[i] & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no characters.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (valid && (v < least[length] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))) valid = false;
    if (!valid) {
      *c = kReplacement;
      ++p_;
      --n_;
      return true;
    }
    *c = v;
    p_ += length;
    n_ -= length;
    return true;
  }

  uint16_t Unit(size_t at) const {
    return bigEndian_ ? static_cast<uint16_t>((p_[at] << 8) | p_[at + 1])
                      : static_cast<uint16_t>(p_[at] | (p_[at + 1] << 8));
  }

  bool NextUtf16(uint32_t* c) {
    if (n_ < 2) {  // half a unit
      n_ = 0;
      return false;
    }
    const uint16_t u = Unit(0);
    p_ += 2;
    n_ -= 2;
    if (u < 0xD800 || u > 0xDFFF) {
      *c = u;
      return true;
    }
    if (u <= 0xDBFF && n_ >= 2) {
      const uint16_t low = Unit(0);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        p_ += 2;
        n_ -= 2;
        *c = 0x10000 + ((static_cast<uint32_t>(u) - 0xD800) << 10) + (low - 0xDC00);
        return true;
      }
    }
    *c = kReplacement;
    return true;
  }

  const uint8_t* p_;
  size_t n_;
  uint8_t encoding_;
  bool bigEndian_ = false;
};

size_t ToUtf16(uint32_t c, uint16_t units[2]) {
  if (c < 0x10000) {
    units[0] = static_cast<uint16_t>(c);
    return 1;
  }
  c -= 0x10000;
  units[0] = static_cast<uint16_t>(0xD800 + (c >> 10));
  units[1] = static_cast<uint16_t>(0xDC00 + (c & 0x3FF));
  return 2;
}

// The text in the code page, cut to width bytes without splitting a
// character, over whatever the slot (width + 1 bytes) held.
void PutText(const Text& text, AnsiCharConverter toAnsi, char* slot, size_t width) {
  std::memset(slot, 0, width + 1);
  Characters chars(text);
  size_t used = 0;
  uint32_t c = 0;
  while (chars.Next(&c)) {
    uint16_t units[2];
    const size_t count = ToUtf16(c, units);
    char bytes[kAnsiCharMax];
    size_t n = toAnsi(units, count, bytes, sizeof bytes);
    if (n > sizeof bytes) n = sizeof bytes;
    if (used + n > width) break;
    std::memcpy(slot + used, bytes, n);
    used += n;
  }
}

// Whether a string has any character: a description of a byte-order mark alone is empty.
bool HasCharacters(const Text& text) {
  Characters chars(text);
  uint32_t c = 0;
  return chars.Next(&c);
}

// The leading number of a string, as in "5/12"; 0 for none or one out of range.
int32_t LeadingNumber(const Text& text) {
  Characters chars(text);
  uint32_t c = 0;
  bool more = chars.Next(&c);
  while (more && c == ' ') more = chars.Next(&c);
  int32_t value = 0;
  bool digits = false;
  while (more && c >= '0' && c <= '9') {
    digits = true;
    if (value <= kLastTrack) value = value * 10 + static_cast<int32_t>(c - '0');
    more = chars.Next(&c);
  }
  return digits && value >= 1 && value <= kLastTrack ? value : 0;
}

// The genre an entry of TCON names: a number of the 0..125 list, or a name
// of it; -1 for none. entry is ASCII, anything else in it a byte that no
// name holds.
int32_t GenreOfEntry(const char* entry, size_t n) {
  while (n > 0 && entry[0] == ' ') {
    ++entry;
    --n;
  }
  while (n > 0 && entry[n - 1] == ' ') --n;
  if (n == 0) return -1;
  bool number = true;
  int32_t value = 0;
  for (size_t i = 0; i < n; ++i) {
    if (entry[i] < '0' || entry[i] > '9')
      number = false;
    else if (value < kGenreUnknown)
      value = value * 10 + (entry[i] - '0');
  }
  if (number) return value < kGenreUnknown ? value : -1;
  char name[kGenreEntryMax + 1];
  if (n > kGenreEntryMax) return -1;
  std::memcpy(name, entry, n);
  name[n] = '\0';
  return GenreNamed(name);
}

// The first entry of one TCON string that names a genre: "(17)", "17",
// "Rock" and "(17)Rock" alike; "((" begins a name with a parenthesis.
int32_t GenreOfString(const Text& text) {
  char entry[kGenreEntryMax * 2];
  size_t n = 0;
  Characters chars(text);
  uint32_t c = 0;
  while (n < sizeof entry && chars.Next(&c)) entry[n++] = c < 0x80 ? static_cast<char>(c) : '\x7F';
  size_t at = 0;
  while (at < n && entry[at] == '(') {
    if (at + 1 < n && entry[at + 1] == '(') {
      ++at;  // the text from here on, its first parenthesis unescaped
      break;
    }
    const void* close = std::memchr(entry + at, ')', n - at);
    if (close == nullptr) break;
    const size_t end = static_cast<size_t>(static_cast<const char*>(close) - entry);
    const int32_t genre = GenreOfEntry(entry + at + 1, end - at - 1);
    if (genre >= 0) return genre;
    at = end + 1;
  }
  return GenreOfEntry(entry + at, n - at);
}

// Where the text of a frame goes, and how many bytes of it.
struct Slot {
  char* text;
  size_t width;
};

Slot SlotOf(TagFields* f, Kind kind) {
  switch (kind) {
    case Kind::Title: return {f->title, kTextWidth};
    case Kind::Artist: return {f->artist, kTextWidth};
    case Kind::Album: return {f->album, kTextWidth};
    default: return {f->year, kYearWidth};  // the year and the recording time
  }
}

struct Reading {
  TagFields* fields;
  AnsiCharConverter toAnsi;
  bool seen[kKinds];             // a frame of the kind was read: the first one counts
  bool commentHasNoDescription;  // the comment is final
  int32_t genre;                 // -1 until an entry names one
};

void ApplyFrame(Kind kind, const uint8_t* data, size_t n, Reading* r) {
  if (n == 0 || data[0] > kId3v2Utf8) return;
  Text rest = {data + 1, n - 1, data[0]};
  TagFields* f = r->fields;
  const size_t k = static_cast<size_t>(kind);
  if (kind == Kind::Comment) {
    if (r->commentHasNoDescription || rest.size < kId3v2LanguageSize) return;
    rest.bytes += kId3v2LanguageSize;
    rest.size -= kId3v2LanguageSize;
    const bool described = HasCharacters(NextString(&rest));
    // The first comment without a description, else the first comment.
    if (described && r->seen[k]) return;
    PutText(NextString(&rest), r->toAnsi, f->comment, kTextWidth);
    r->commentHasNoDescription = !described;
  } else if (kind == Kind::Genre) {
    while (r->genre < 0 && rest.size > 0) r->genre = GenreOfString(NextString(&rest));
  } else if (!r->seen[k]) {
    const Text first = NextString(&rest);
    // The recording time of 2.4 begins with the year; a year frame says it alone.
    const bool yearKnown = r->seen[static_cast<size_t>(Kind::Year)];
    if (kind == Kind::Track) {
      f->track = LeadingNumber(first);
    } else if (kind != Kind::Date || !yearKnown) {
      const Slot slot = SlotOf(f, kind);
      PutText(first, r->toAnsi, slot.text, slot.width);
    }
  }
  r->seen[k] = true;
}

// Whether a frame, or the end of the frames, may start at offset: where iTunes
// wrote plain sizes into 2.4 tags, only one of the two readings lands there.
bool FrameMayStartAt(const Id3v2Source& source, const Id3v2Cursor& bytes, uint64_t offset) {
  if (offset == bytes.end()) return true;
  if (offset > bytes.end()) return false;
  uint8_t id[4] = {};
  const size_t want = bytes.end() - offset < sizeof id ? static_cast<size_t>(bytes.end() - offset) : sizeof id;
  const size_t got = source.readAt(source.context, offset, id, want);
  if (got == 0) return false;
  return id[0] == 0 || (got == sizeof id && IsId3v2FrameId(id, sizeof id));
}

uint32_t V24FrameSize(const Id3v2Source& source, const Id3v2Cursor& bytes, const Id3v2FrameHeader& frame) {
  const uint32_t plain = frame.plain;
  if (!frame.sizeSound) return plain;
  const uint32_t syncsafe = frame.size;
  if (syncsafe == plain || FrameMayStartAt(source, bytes, bytes.position() + syncsafe)) return syncsafe;
  return FrameMayStartAt(source, bytes, bytes.position() + plain) ? plain : syncsafe;
}

// Reads the frames into r, or with r null only walks them; *framesEnd (may be
// null) gets the offset behind the last frame that was whole.
ParseResult ReadFrames(const Id3v2Source& source, Id3v2Cursor* bytes, const Id3v2Header& tag, Reading* r,
                       uint64_t* framesEnd) {
  const int major = tag.major;
  const size_t headerSize = Id3v2FrameHeaderSize(major);
  for (int frame = 0; frame < kId3v2FramesMax; ++frame) {
    if (framesEnd != nullptr) *framesEnd = bytes->position();
    uint8_t h[kId3v2FrameHeaderMax];
    if (bytes->storedLeft() < headerSize || !bytes->Take(h, headerSize))
      return bytes->cut() ? ParseResult::Malformed : ParseResult::Ok;
    if (h[0] == 0) return ParseResult::Ok;  // padding: no frame follows
    Id3v2FrameHeader f{};
    if (!ReadId3v2FrameHeader(h, major, &f)) return ParseResult::Malformed;
    const uint32_t size = major == 4 ? V24FrameSize(source, *bytes, f) : f.size;
    if (size > bytes->storedLeft()) return ParseResult::Malformed;
    const Kind kind = KindOf(h, major);
    if (kind == Kind::Other || !Id3v2FrameReadable(f, major) || r == nullptr) {
      if (!bytes->Skip(size)) return ParseResult::Malformed;
      continue;
    }
    uint8_t body[kId3v2FrameReadMax];
    const size_t taken = size < sizeof body ? size : sizeof body;
    if (!bytes->Take(body, taken)) return ParseResult::Malformed;
    const uint8_t* content = nullptr;
    size_t n = 0;
    if (TakeId3v2FrameContent(body, taken, major, tag.flags, f.format, &content, &n)) ApplyFrame(kind, content, n, r);
    if (!bytes->Skip(size - taken)) return ParseResult::Malformed;
  }
  if (framesEnd != nullptr) *framesEnd = bytes->position();
  return ParseResult::Ok;
}

bool SkipExtendedHeader(Id3v2Cursor* bytes, int major) {
  uint8_t sizeBytes[kId3v2ExtendedSizeBytes];
  uint32_t rest = 0;
  return bytes->Take(sizeBytes, sizeof sizeBytes) && ReadId3v2ExtendedSize(sizeBytes, major, &rest) &&
         bytes->Skip(rest);
}

int CountFound(const TagFields& f, bool genreNamed) {
  return (f.title[0] != 0) + (f.artist[0] != 0) + (f.album[0] != 0) + (f.year[0] != 0) + (f.comment[0] != 0) +
         (f.track != 0) + (genreNamed ? 1 : 0);
}

// The tag at the start of the source, of a version this reader knows. Absent
// otherwise, and for a whole-tag compressed 2.2 tag.
ParseResult ReadKnownHeader(const Id3v2Source& source, Id3v2Header* header) {
  uint8_t bytes[kId3v2HeaderSize] = {};
  const size_t got = source.readAt(source.context, 0, bytes, sizeof bytes);
  const ParseResult head = ParseId3v2Header(bytes, got, header);
  if (head != ParseResult::Ok) return head;
  if (header->major < kId3v2FirstMajor || header->major > kId3v2LastMajor ||
      (header->major == 2 && (header->flags & kId3v2ExtendedFlag)))
    return ParseResult::Absent;
  return ParseResult::Ok;
}

// Walks or reads the frames of the tag whose frames area ends at end.
ParseResult ReadTagFrames(const Id3v2Source& source, const Id3v2Header& header, uint64_t end, Reading* r,
                          uint64_t* framesEnd) {
  const int major = header.major;
  Id3v2Cursor bytes(source, kId3v2HeaderSize, end, major < 4 && (header.flags & kId3v2UnsyncFlag));
  if (framesEnd != nullptr) *framesEnd = kId3v2HeaderSize;
  if (major > 2 && (header.flags & kId3v2ExtendedFlag) && !SkipExtendedHeader(&bytes, major))
    return ParseResult::Malformed;
  return ReadFrames(source, &bytes, header, r, framesEnd);
}

}  // namespace

ParseResult ReadId3v2Fields(const Id3v2Source& source, AnsiCharConverter toAnsi, TagFields* fields, int* found) {
  std::memset(fields, 0, sizeof *fields);
  fields->genre = kGenreOther;
  if (found != nullptr) *found = 0;
  Id3v2Header header{};
  const ParseResult head = ReadKnownHeader(source, &header);
  if (head != ParseResult::Ok) return head;
  Reading r = {};
  r.fields = fields;
  r.toAnsi = toAnsi;
  r.genre = -1;
  const ParseResult result = ReadTagFrames(source, header, kId3v2HeaderSize + uint64_t{header.bodySize}, &r, nullptr);
  if (r.genre >= 0) fields->genre = r.genre;
  if (found != nullptr) *found = CountFound(*fields, r.genre >= 0);
  return result;
}

Id3v2CommentKind ClassifyId3v2Comment(const uint8_t* content, size_t n) {
  if (n == 0 || content[0] > kId3v2Utf8 || n - 1 < kId3v2LanguageSize) return Id3v2CommentKind::Unread;
  Text rest = {content + 1 + kId3v2LanguageSize, n - 1 - kId3v2LanguageSize, content[0]};
  return HasCharacters(NextString(&rest)) ? Id3v2CommentKind::Described : Id3v2CommentKind::Plain;
}

ParseResult FindId3v2FramesEnd(const Id3v2Source& source, uint64_t limit, uint64_t* end) {
  *end = 0;
  Id3v2Header header{};
  const ParseResult head = ReadKnownHeader(source, &header);
  if (head != ParseResult::Ok) return head;
  if (limit < kId3v2HeaderSize) return ParseResult::Malformed;
  ReadTagFrames(source, header, limit, nullptr, end);
  return ParseResult::Ok;
}
