// The ID3v2 fields reader on tags built byte by byte: the frames of each
// version, the text encodings through a stand-in for the code page, field
// widths, the genre and track forms, the comment chosen, the tag's structure
// (unsynchronisation, extended headers, skipped frames) and its damage.
#include "formats/id3v2_fields.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "formats/genres.h"
#include "formats/id3v2.h"
#include "tests/formats/id3v2_bytes.h"

namespace {

using namespace id3v2test;

// Text frame bodies: the encoding byte, then the string's bytes.
Bytes Utf8(const std::string& s) { return Cat({Bytes{3}, Of(s)}); }
// Adds neither an encoding byte nor a byte order mark, so callers can build unmarked strings or
// the part behind a terminator. It walks code units, not characters: one beyond U+FFFF goes out as
// its two surrogates, and a lone surrogate goes out as it stands.
Bytes Utf16Units(const std::u16string& s, bool bigEndian) {
  Bytes out;
  for (char16_t u : s) {
    const uint8_t hi = static_cast<uint8_t>(u >> 8), lo = static_cast<uint8_t>(u);
    out.push_back(bigEndian ? hi : lo);
    out.push_back(bigEndian ? lo : hi);
  }
  return out;
}
// Encoding byte 1 followed by a mark in the same order as the units, so mark and text agree here.
// Cases where the mark is absent or contradicts the encoding byte are put together by hand from
// Utf16Units.
Bytes Utf16(const std::u16string& s, bool bigEndian = false) {
  return Cat({Bytes{1}, bigEndian ? Bytes{0xFE, 0xFF} : Bytes{0xFF, 0xFE}, Utf16Units(s, bigEndian)});
}

// The code page stand-ins. Latin-1: a byte for U+0000..U+00FF, '?' for
// anything else. A double-byte one: two bytes for anything beyond ASCII.
size_t Latin1Page(const uint16_t* units, size_t count, char* out, size_t capacity) {
  // Zero bytes written means that the character does not fit, which is how a converter tells the
  // reader to stop filling a field.
  if (capacity < 1) return 0;
  // A surrogate pair arrives as one call with two units, so count is 2 and the whole character
  // becomes a single '?', not one for each half.
  out[0] = count == 1 && units[0] < 0x100 ? static_cast<char>(units[0]) : '?';
  return 1;
}
// Returns 0 when only one byte of room is left, so half a character is never written. U+00E9
// becomes 0x82 0x69: 0xE9 & 0x3F is 0x29, and 0x40 is added to it, which keeps the second byte
// within 0x40..0x7F.
size_t DoubleBytePage(const uint16_t* units, size_t, char* out, size_t capacity) {
  if (units[0] < 0x80) return Latin1Page(units, 1, out, capacity);
  if (capacity < 2) return 0;
  out[0] = '\x82';
  out[1] = static_cast<char>(0x40 + (units[0] & 0x3F));
  return 2;
}

// The context behind an Id3v2Source in these tests. The counter grows with each read, so a test
// can tell a frame that was stepped over from one whose body was fetched.
struct Memory {
  Bytes bytes;
  uint64_t read = 0;  // bytes handed out
};

// Follows the contract of a file read: a short count at the end of the data and 0 from there on,
// never an error. Truncated files are therefore modelled simply by a shorter vector.
size_t ReadMemory(void* context, uint64_t offset, uint8_t* buffer, size_t count) {
  Memory* m = static_cast<Memory*>(context);
  if (offset >= m->bytes.size()) return 0;
  // The minimum is taken in 64 bits before narrowing to size_t. The subtraction cannot wrap,
  // because an offset at or past the end has already returned.
  const size_t n = static_cast<size_t>(std::min<uint64_t>(count, m->bytes.size() - offset));
  std::copy(m->bytes.begin() + static_cast<std::ptrdiff_t>(offset),
            m->bytes.begin() + static_cast<std::ptrdiff_t>(offset + n), buffer);
  m->read += n;
  return n;
}

// What one call of the reader produced, together with what it cost: read is the number of bytes
// the source handed out, not the size of the tag.
struct Result {
  ParseResult result;
  TagFields fields;
  int found;
  uint64_t read;
};

// Each call works on its own copy of the file and its own counter, so results do not influence
// each other. The counter has to be copied out after the parse, since m ends with the function.
Result Read(const Bytes& file, AnsiCharConverter page = Latin1Page) {
  Memory m{file};
  Result r{};
  r.result = ReadId3v2Fields(Id3v2Source{&m, ReadMemory}, page, &r.fields, &r.found);
  r.read = m.read;
  return r;
}

const char* Name(ParseResult r) {
  return r == ParseResult::Ok ? "Ok" : r == ParseResult::Absent ? "Absent" : "Malformed";
}

// The fields as one line, for comparisons that show both sides.
std::string Show(const TagFields& f) {
  return "title \"" + std::string(f.title) + "\" artist \"" + f.artist + "\" album \"" + f.album + "\" year \"" +
         f.year + "\" comment \"" + f.comment + "\" track " + std::to_string(f.track) + " genre " +
         std::to_string(f.genre);
}

// Builds an expected value under the same width limits as the real one: snprintf cuts each string
// to its array and terminates it, and the empty initialiser clears the rest.
TagFields Fields(const char* title, const char* artist, const char* album, const char* year, const char* comment,
                 int32_t track, int32_t genre) {
  TagFields f = {};
  std::snprintf(f.title, sizeof f.title, "%s", title);
  std::snprintf(f.artist, sizeof f.artist, "%s", artist);
  std::snprintf(f.album, sizeof f.album, "%s", album);
  std::snprintf(f.year, sizeof f.year, "%s", year);
  std::snprintf(f.comment, sizeof f.comment, "%s", comment);
  f.track = track;
  f.genre = genre;
  return f;
}

// Every field's frame in the ids of a version.
Bytes AllFrames(int major) {
  // Version 2.2 has three-letter ids where the later ones have four. Version 2.4 gets its year
  // from a full date in TDRC, so "1999-04-01" must come out as "1999", the same as the plain year
  // in the other two.
  const bool v22 = major == 2;
  return Cat({Frame(major, v22 ? "TT2" : "TIT2", Latin1("Title")), Frame(major, v22 ? "TP1" : "TPE1", Latin1("Artist")),
              Frame(major, v22 ? "TAL" : "TALB", Latin1("Album")),
              Frame(major,
                    v22          ? "TYE"
                    : major == 4 ? "TDRC"
                                 : "TYER",
                    Latin1(major == 4 ? "1999-04-01" : "1999")),
              Frame(major, v22 ? "COM" : "COMM", Comment("", "Comment")),
              Frame(major, v22 ? "TRK" : "TRCK", Latin1("5/12")), Frame(major, v22 ? "TCO" : "TCON", Latin1("(8)"))});
}

// One expected value serves all three versions, since the ids and header layouts differ but the
// meaning does not. The 100 bytes of padding behind the frames must not spoil the result, and
// found counts the seven fields: title, artist, album, year, comment, track and genre.
TEST(Id3v2Fields, EveryFieldInEachVersion) {
  const TagFields expected = Fields("Title", "Artist", "Album", "1999", "Comment", 5, 8);
  for (int major : {2, 3, 4}) {
    const Result r = Read(Tag(major, AllFrames(major), 0, 100));
    EXPECT_EQ(r.result, ParseResult::Ok) << "2." << major << ": " << Name(r.result);
    EXPECT_EQ(Show(r.fields), Show(expected)) << "2." << major;
    EXPECT_EQ(r.found, 7) << "2." << major;
  }
}

// Each body goes in as a title frame, and the title is compared after it has passed through
// Latin1Page. A fault in the text costs at most characters: bad input turns into '?' or an empty
// title, which is why only the string is checked and not the parse result.
TEST(Id3v2Fields, TextEncodingsReachTheCodePage) {
  struct Case {
    const char* name;
    Bytes body;
    const char* title;
  };
  // Some literals are split in two because a hex escape takes in every hex digit that follows:
  // "\xBF" directly before "Caf" would swallow the letters. The unmarked UTF-16 cases come in both
  // byte orders with the same encoding byte, so the reader has to tell the order from the units.
  // With encoding 2 a mark overrides the big-endian default. Broken UTF-8 costs one '?' for a
  // sequence that breaks off, but one for each byte of the overlong pair 0xC0 0xAF.
  const Case cases[] = {
      {"ISO-8859-1", Latin1("Caf\xE9"), "Caf\xE9"},
      {"UTF-16, little-endian mark", Utf16(u"Caf\u00E9"), "Caf\xE9"},
      {"UTF-16, big-endian mark", Utf16(u"Caf\u00E9", true), "Caf\xE9"},
      {"UTF-16 without a mark, little-endian", Cat({Bytes{1}, Utf16Units(u"Caf\u00E9", false)}), "Caf\xE9"},
      {"UTF-16 without a mark, big-endian", Cat({Bytes{1}, Utf16Units(u"Caf\u00E9", true)}), "Caf\xE9"},
      {"UTF-16BE", Cat({Bytes{2}, Utf16Units(u"Caf\u00E9", true)}), "Caf\xE9"},
      {"UTF-16BE with a mark", Cat({Bytes{2, 0xFF, 0xFE}, Utf16Units(u"Caf\u00E9", false)}), "Caf\xE9"},
      {"UTF-8", Utf8("Caf\xC3\xA9"), "Caf\xE9"},
      {"UTF-8 with a mark",
       Utf8("\xEF\xBB\xBF"
            "Caf\xC3\xA9"),
       "Caf\xE9"},
      {"beyond the code page",
       Utf8("\xE6\x97\xA5\xE6\x9C\xAC"
            "!"),
       "??"
       "!"},
      {"a character beyond U+FFFF", Utf16(u"a\U0001F600b"), "a?b"},
      {"a lone surrogate",
       Utf16(u"a\xD800"
             u"b"),
       "a?b"},
      {"UTF-8 that breaks off", Utf8("a\xC3"), "a?"},
      {"UTF-8 overlong",
       Utf8("a\xC0\xAF"
            "b"),
       "a??b"},
      {"terminated, then more", Latin1(std::string("One\0Two", 7)), "One"},
      {"UTF-16 terminated, then more", Cat({Utf16(u"One"), Bytes{0, 0}, Utf16Units(u"Two", false)}), "One"},
      {"UTF-16 cut in a unit", Cat({Utf16(u"Ab"), Bytes{'c'}}), "Ab"},
      {"an unknown encoding", Cat({Bytes{4}, Of("Title")}), ""},
  };
  for (const Case& c : cases) {
    const Result r = Read(Tag(3, Frame(3, "TIT2", c.body)));
    EXPECT_STREQ(r.fields.title, c.title) << c.name;
  }
}

// A title holds 30 bytes and a year 4, each followed by a terminator. The width is counted in
// bytes of the code page, not in characters, so a two-byte character that would straddle the end
// is dropped whole.
TEST(Id3v2Fields, FieldWidthsNeverSplitACharacter) {
  const std::string long35(35, 'L');
  std::string twoByte;  // sixteen characters of two bytes each in the double-byte page
  for (int i = 0; i < 16; ++i) twoByte += "\xC3\xA9";
  struct Case {
    const char* name;
    Bytes frames;
    AnsiCharConverter page;
    std::string title, year;
  };
  // Sixteen two-byte characters need 32 bytes: fifteen fit and give 30. With an "a" in front,
  // fourteen fit and give 1 + 28 = 29, and the thirtieth byte stays empty because the next
  // character needs two. For the year, a TYER frame wins over TDRC whichever of them comes first.
  const Case cases[] = {
      {"35 characters", Frame(3, "TIT2", Latin1(long35)), Latin1Page, std::string(30, 'L'), ""},
      {"two-byte characters", Frame(3, "TIT2", Utf8(twoByte)), DoubleBytePage, std::string(30, ' '), ""},
      {"one byte, then two-byte ones", Frame(3, "TIT2", Utf8("a" + twoByte)), DoubleBytePage, std::string(29, ' '), ""},
      {"the year of a recording time", Frame(4, "TDRC", Latin1("2004-05-06T10:00")), Latin1Page, "", "2004"},
      {"a year frame before a recording time",
       Cat({Frame(4, "TYER", Latin1("1987")), Frame(4, "TDRC", Latin1("2004"))}), Latin1Page, "", "1987"},
      {"a year frame after a recording time", Cat({Frame(4, "TDRC", Latin1("2004")), Frame(4, "TYER", Latin1("1987"))}),
       Latin1Page, "", "1987"},
      {"a year of five digits", Frame(3, "TYER", Latin1("12345")), Latin1Page, "", "1234"},
  };
  for (const Case& c : cases) {
    // The tag is 2.4 even where the frame was built as 2.3. That works because these bodies are
    // shorter than 128 bytes, and below that a plain size and a syncsafe one have the same bytes.
    const Result r = Read(Tag(4, c.frames), c.page);
    const std::string title = r.fields.title;
    EXPECT_EQ(title.size(), c.title.size()) << c.name;
    // For the double-byte page the table's title is only spaces of the right length, so there the
    // length alone is compared.
    if (c.page == Latin1Page) {
      EXPECT_EQ(title, c.title) << c.name;
    }
    EXPECT_EQ(std::string(r.fields.year), c.year) << c.name;
    // Index 30 is the last place a terminator may stand. It must be zero even when the text fills
    // the field completely.
    EXPECT_EQ(r.fields.title[30], '\0') << c.name;
  }
}

// The field takes 1 to 254, and 0 stands for no track. Anything outside that range, or text that
// does not start with a number, leaves it at 0.
TEST(Id3v2Fields, TrackIsTheLeadingNumber) {
  struct Case {
    const char* text;
    int32_t track;
  };
  // Leading spaces and zeros are passed over, and reading stops at the first character that is no
  // digit, so "5/12" gives 5 and "12abc" gives 12. The fourteen nines are there for overflow: a
  // number too long for the integer must be rejected, not wrapped into a value that happens to be
  // in range.
  const Case cases[] = {{"5/12", 5}, {"05", 5}, {" 7", 7}, {"254", 254},          {"255", 0},   {"0", 0},
                        {"1", 1},    {"x3", 0}, {"", 0},   {"99999999999999", 0}, {"12abc", 12}};
  for (const Case& c : cases) {
    const Result r = Read(Tag(3, Cat({Frame(3, "TIT2", Latin1("T")), Frame(3, "TRCK", Latin1(c.text))})));
    EXPECT_EQ(r.fields.track, c.track) << "\"" << c.text << "\"";
  }
}

// Entries are tried in order, and one that names no genre is passed over instead of ending the
// search. A genre that is found is counted as a field, one that is not leaves the default.
TEST(Id3v2Fields, GenreIsTheFirstEntryThatNamesOne) {
  struct Case {
    const char* name;
    Bytes body;
    int32_t genre;  // -1: none named, the field stays "Other"
  };
  // "(200)Jazz" has a number outside the list, so the text behind it decides and gives 8.
  // "(RX)(8)" likewise goes on to the second bracket. 125 is the last number accepted, 126 names
  // nothing. Names match without regard to case or surrounding spaces, but must be spelled as in
  // the list, "Psychadelic" included. The 2.4 list is given with its length, 8 + 1 + 4 + 1 + 4 =
  // 18, so that the zeros between its entries stay in the string. In the UTF-16 list the second
  // entry has a mark of its own.
  const Case cases[] = {
      {"(17)", Latin1("(17)"), 17},
      {"17", Latin1("17"), 17},
      {"Rock", Latin1("Rock"), 17},
      {"rock", Latin1("rock"), 17},
      {"(17)Rock", Latin1("(17)Rock"), 17},
      {"(200)Jazz", Latin1("(200)Jazz"), 8},
      {"(RX)(8)", Latin1("(RX)(8)"), 8},
      {"(0)", Latin1("(0)"), 0},
      {"(125)", Latin1("(125)"), 125},
      {"(126)", Latin1("(126)"), -1},
      {"Unknown", Latin1("Unknown"), -1},
      {"Other", Latin1("Other"), 12},
      {"Psychadelic", Latin1("Psychadelic"), 67},
      {"a name not in the list", Latin1("Synthpop"), -1},
      {"((Rock)", Latin1("((Rock)"), -1},
      {"an unclosed number", Latin1("(17"), -1},
      {"a 2.4 list", Latin1(std::string("Synthpop\0Jazz\0Rock", 18)), 8},
      {"a UTF-16 list", Cat({Utf16(u"Synthpop"), Bytes{0, 0}, Utf16Units(u"\uFEFFBlues", false)}), 0},
      {"spaces around a name", Latin1(" Rock "), 17},
      {"empty", Latin1(""), -1},
  };
  for (const Case& c : cases) {
    const Result r = Read(Tag(4, Cat({Frame(4, "TIT2", Latin1("T")), Frame(4, "TCON", c.body)})));
    EXPECT_EQ(r.fields.genre, c.genre < 0 ? kGenreOther : c.genre) << c.name;
    // The title always counts as one. The genre value alone cannot tell a frame that says "Other"
    // from one that names nothing, since both leave the same number: the count is 2 for the first
    // and 1 for the second.
    EXPECT_EQ(r.found, c.genre < 0 ? 1 : 2) << c.name;
  }
  // A later genre frame names one when the first named none.
  const Result two = Read(Tag(3, Cat({Frame(3, "TCON", Latin1("Synthpop")), Frame(3, "TCON", Latin1("(9)"))})));
  EXPECT_EQ(two.fields.genre, 9);
}

// A tag may hold several comments, and those with a description are often notes of a program. The
// first without a description wins wherever it stands, and the first with one is kept only as a
// fallback.
TEST(Id3v2Fields, CommentWithoutDescriptionFirst) {
  struct Case {
    const char* name;
    Bytes frames;
    const char* comment;
  };
  // A later comment may replace an earlier one only when it has no description and the earlier one
  // has: "x" gives way to "Real", but "First" does not give way to "Second". A UTF-16 description
  // made of a mark and a terminator counts as empty. In the last two cases the body ends within
  // the language or before the description's terminator, so there is no text to take and the field
  // stays empty.
  const Case cases[] = {
      {"one with a description", Frame(3, "COMM", Comment("iTunNORM", "0000 1111")), "0000 1111"},
      {"described, then not", Cat({Frame(3, "COMM", Comment("iTunNORM", "x")), Frame(3, "COMM", Comment("", "Real"))}),
       "Real"},
      {"not, then described", Cat({Frame(3, "COMM", Comment("", "Real")), Frame(3, "COMM", Comment("d", "x"))}),
       "Real"},
      {"two described", Cat({Frame(3, "COMM", Comment("a", "First")), Frame(3, "COMM", Comment("b", "Second"))}),
       "First"},
      {"two without", Cat({Frame(3, "COMM", Comment("", "First")), Frame(3, "COMM", Comment("", "Second"))}), "First"},
      {"a UTF-16 description of a mark alone",
       Cat({Frame(3, "COMM", Comment("d", "x")),
            Frame(3, "COMM", Cat({Bytes{1}, Of("eng"), Bytes{0xFF, 0xFE, 0, 0}, Utf16Units(u"\uFEFFText", false)}))}),
       "Text"},
      {"no language", Frame(3, "COMM", Bytes{0, 'e'}), ""},
      {"no text", Frame(3, "COMM", Cat({Bytes{0}, Of("eng"), Of("desc")})), ""},
  };
  for (const Case& c : cases) {
    const Result r = Read(Tag(3, c.frames));
    EXPECT_STREQ(r.fields.comment, c.comment) << c.name;
  }
}

// Unsynchronisation inserts a zero byte behind every 0xFF that could start a
// sync (and behind a 0xFF that ends the data): the reader drops them again.
Bytes Unsynchronise(const Bytes& data) {
  // Written out here separately from the library's own function, so the reader is checked against
  // a second opinion. FF E0 is stored as FF 00 E0.
  Bytes out;
  for (size_t i = 0; i < data.size(); ++i) {
    out.push_back(data[i]);
    // A real zero behind 0xFF needs the extra one too: FF 00 is stored as FF 00 00, otherwise the
    // reader would drop a byte of the data. The end of the data is tested first, which keeps
    // data[i + 1] within the vector.
    if (data[i] == 0xFF && (i + 1 == data.size() || data[i + 1] == 0 || (data[i + 1] & 0xE0) == 0xE0)) out.push_back(0);
  }
  return out;
}

// The same two frames, title and artist, are wrapped in each structure a tag can have and must
// come out unchanged. Where a tag is damaged, Malformed does not mean empty: fields read before
// the damage are still expected.
TEST(Id3v2Fields, StructureOfTheTag) {
  const Bytes titleY = Latin1("Ti\xFF\xE0tle\xFF");  // 0xFF bytes that unsynchronisation protects
  const Bytes framesV23 = Cat({Frame(3, "TIT2", titleY), Frame(3, "TPE1", Latin1("Artist"))});
  const Bytes framesV24 = Cat({Frame(4, "TIT2", titleY), Frame(4, "TPE1", Latin1("Artist"))});
  // In 2.4 only the frame's body is unsynchronised, never its header, and the size in the header
  // counts the stored bytes with the inserted zeros. Whether the reader undoes it depends on
  // format bit 0x02 here or on 0x80 in the tag's flags.
  auto unsyncV24Frame = [](const std::string& id, const Bytes& body, uint8_t format) {
    return Frame(4, id, Unsynchronise(body), format);
  };
  // The bytes given are the start of a picture frame, and resize fills it up to 307200 bytes. This
  // is far above the read limit checked at the end of the test, so the case fails if the body is
  // fetched.
  Bytes bigPicture = Cat({Bytes{0}, Of("image/jpeg"), Bytes{0, 3, 0}});
  bigPicture.resize(300 * 1024, 0xFF);
  // The two versions count differently. In 2.3 the size leaves out its own four bytes: 6 stands
  // for two flag bytes and four of padding size, ten bytes in all.
  const Bytes extendedV23 = Cat({BigEndian(6, 4), Bytes{0, 0}, BigEndian(0, 4)});
  // In 2.4 the size is syncsafe and includes itself: 4 + 1 + 1 = 6. A size of 2 is therefore
  // impossible, and the case with it expects Malformed and no fields, since the start of the
  // frames cannot be known.
  const Bytes extendedV24 = Cat({Syncsafe(6), Bytes{1, 0}});
  struct Case {
    const char* name;
    Bytes file;
    ParseResult result;
    const char* title;
    const char* artist;
  };
  // Skipped frames do not claim their field: the compressed title is followed by a plain one,
  // which must still be taken. Bits 0x80 and 0x40 mark compression and encryption in 2.3, 0x08 and
  // 0x04 in 2.4. A group id puts one byte before the text and a data length four more, which must
  // not reach the title. In the case where syncsafe sizes are kept, a TPE1 frame lies inside the
  // PRIV body, so an empty artist shows that the reader did not land within it.
  const Case cases[] = {
      {"2.3 unsynchronised as a whole", Cat({Tag(3, Unsynchronise(framesV23), 0x80)}), ParseResult::Ok,
       "Ti\xFF\xE0tle\xFF", "Artist"},
      {"2.2 unsynchronised as a whole",
       Tag(2, Unsynchronise(Cat({Frame(2, "TT2", titleY), Frame(2, "TP1", Latin1("Artist"))})), 0x80), ParseResult::Ok,
       "Ti\xFF\xE0tle\xFF", "Artist"},
      {"2.4 frames unsynchronised by their flag",
       Tag(4, Cat({unsyncV24Frame("TIT2", titleY, 0x02), Frame(4, "TPE1", Latin1("Artist"))})), ParseResult::Ok,
       "Ti\xFF\xE0tle\xFF", "Artist"},
      {"2.4 frames unsynchronised by the tag's flag",
       Tag(4, Cat({unsyncV24Frame("TIT2", titleY, 0), unsyncV24Frame("TPE1", Latin1("Artist"), 0)}), 0x80),
       ParseResult::Ok, "Ti\xFF\xE0tle\xFF", "Artist"},
      {"2.3 extended header", Tag(3, Cat({extendedV23, framesV23}), 0x40), ParseResult::Ok, "Ti\xFF\xE0tle\xFF",
       "Artist"},
      {"2.3 extended header, unsynchronised", Tag(3, Unsynchronise(Cat({extendedV23, framesV23})), 0xC0),
       ParseResult::Ok, "Ti\xFF\xE0tle\xFF", "Artist"},
      {"2.4 extended header", Tag(4, Cat({extendedV24, framesV24}), 0x40), ParseResult::Ok, "Ti\xFF\xE0tle\xFF",
       "Artist"},
      {"2.4 extended header of a bad size", Tag(4, Cat({Syncsafe(2), Bytes{1, 0}, framesV24}), 0x40),
       ParseResult::Malformed, "", ""},
      {"2.3 compressed and encrypted frames skipped",
       Tag(3, Cat({Frame(3, "TIT2", Cat({BigEndian(9, 4), Of("zlibdata")}), 0x80), Frame(3, "TPE1", Latin1("x"), 0x40),
                   framesV23})),
       ParseResult::Ok, "Ti\xFF\xE0tle\xFF", "Artist"},
      {"2.4 compressed and encrypted frames skipped",
       Tag(4, Cat({Frame(4, "TIT2", Of("zlibdata"), 0x09), Frame(4, "TPE1", Of("\x80x"), 0x04), framesV24})),
       ParseResult::Ok, "Ti\xFF\xE0tle\xFF", "Artist"},
      {"2.3 group id", Tag(3, Cat({Frame(3, "TIT2", Cat({Bytes{7}, Latin1("Grouped")}), 0x20)})), ParseResult::Ok,
       "Grouped", ""},
      {"2.4 group id and data length",
       Tag(4, Cat({Frame(4, "TIT2", Cat({Bytes{7}, Syncsafe(8), Latin1("Grouped")}), 0x41)})), ParseResult::Ok,
       "Grouped", ""},
      {"a 300 KB picture stepped over", Tag(3, Cat({Frame(3, "APIC", bigPicture), framesV23})), ParseResult::Ok,
       "Ti\xFF\xE0tle\xFF", "Artist"},
      // iTunes writes 2.4 sizes as plain numbers: 200 is no syncsafe number, 256 reads as 128 but lands nowhere.
      {"2.4 sizes written plain", Tag(4, Cat({Frame(3, "PRIV", Bytes(200, 1)), Frame(3, "TIT2", Latin1("Plain"))})),
       ParseResult::Ok, "Plain", ""},
      {"2.4 sizes written plain, syncsafe-looking",
       Tag(4, Cat({Frame(3, "PRIV", Bytes(256, 1)), Frame(3, "TIT2", Latin1("Plain"))})), ParseResult::Ok, "Plain", ""},
      {"2.4 syncsafe sizes that land on a frame are kept",
       Tag(4,
           Cat({Frame(4, "PRIV", Cat({Bytes(128, 1), Frame(4, "TPE1", Latin1("A"))})), Frame(4, "TIT2", Latin1("S"))})),
       ParseResult::Ok, "S", ""},
      {"padding ends the frames",
       Tag(3, Cat({Frame(3, "TIT2", Latin1("T")), Bytes(50, 0), Frame(3, "TPE1", Latin1("A"))})), ParseResult::Ok, "T",
       ""},
      {"several tags: the first", Cat({Tag(3, Frame(3, "TIT2", Latin1("First"))), Tag(3, framesV23)}), ParseResult::Ok,
       "First", ""},
      {"the first frame of a kind", Tag(3, Cat({Frame(3, "TIT2", Latin1("One")), Frame(3, "TIT2", Latin1("Two"))})),
       ParseResult::Ok, "One", ""},
      {"a frame size past the tag's end",
       Tag(3, Cat({Frame(3, "TIT2", Latin1("Title")), Of("TPE1"), BigEndian(5000, 4), Bytes{0, 0}, Latin1("A")})),
       ParseResult::Malformed, "Title", ""},
      {"a bad frame id", Tag(3, Cat({Frame(3, "TIT2", Latin1("Title")), Frame(3, "tpe1", Latin1("A"))})),
       ParseResult::Malformed, "Title", ""},
      {"a tag longer than the file",
       Cat({Bytes{'I', 'D', '3', 3, 0, 0}, Syncsafe(4000), Frame(3, "TIT2", Latin1("T")),
            Frame(3, "TPE1", Latin1("Artist"))}),
       ParseResult::Malformed, "T", "Artist"},
      {"2.2 compressed as a whole", Tag(2, Frame(2, "TT2", Latin1("T")), 0x40), ParseResult::Absent, "", ""},
      {"version 2.5", Tag(5, Frame(4, "TIT2", Latin1("T"))), ParseResult::Absent, "", ""},
      {"no tag", Of("\xFF\xFB\x90\x00"), ParseResult::Absent, "", ""},
      {"a header cut short", Of("ID3\x03"), ParseResult::Malformed, "", ""},
      {"empty", Bytes{}, ParseResult::Absent, "", ""},
  };
  for (const Case& c : cases) {
    const Result r = Read(c.file);
    EXPECT_EQ(r.result, c.result) << c.name << ": " << Name(r.result);
    EXPECT_STREQ(r.fields.title, c.title) << c.name;
    EXPECT_STREQ(r.fields.artist, c.artist) << c.name;
    // Holds for all cases, but bites on the big picture: 300 KB must be passed by moving the
    // offset, not by reading.
    EXPECT_LT(r.read, 20000u) << c.name << ": read more than the frames looked at";
  }
}

// A sound tag with nothing usable is Ok with a count of 0, which callers can tell from Absent. The
// empty title, the unlisted genre and track 0 are frames of known kinds that still do not count.
TEST(Id3v2Fields, ATagWithoutAnyFieldYieldsNone) {
  // The picture body is 5000 zeros. They belong to a frame and must be stepped over by its size,
  // not mistaken for the padding that ends the frames.
  const Bytes frames =
      Cat({Frame(3, "APIC", Bytes(5000, 0)), Frame(3, "TXXX", Latin1("replaygain_track_gain")),
           Frame(3, "TIT2", Latin1("")), Frame(3, "TCON", Latin1("Synthpop")), Frame(3, "TRCK", Latin1("0"))});
  const Result r = Read(Tag(3, frames));
  EXPECT_EQ(r.result, ParseResult::Ok);
  EXPECT_EQ(r.found, 0);
  EXPECT_EQ(Show(r.fields), Show(Fields("", "", "", "", "", 0, kGenreOther)));
}

// Every cut of a tag: whatever is read is what the whole tag gives, field by
// field, or nothing; never a read past the bytes (ASan watches the copy).
TEST(Id3v2Fields, TruncationSweep) {
  for (int major : {2, 3, 4}) {
    // The 2.3 tag carries the unsynchronisation flag although nothing was inserted. The frames
    // hold no 0xFF, so their stored form is the same, and the sweep also covers the path that
    // looks for inserted zeros.
    const Bytes file = Tag(major, AllFrames(major), major == 3 ? 0x80 : 0, 20);
    const Result whole = Read(file);
    ASSERT_EQ(whole.found, 7);
    for (size_t n = 0; n <= file.size(); ++n) {
      SCOPED_TRACE(testing::Message() << "2." << major << " cut at " << n);
      const Result r = Read(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)));
      const TagFields& f = r.fields;
      const TagFields& w = whole.fields;
      // make_pair turns the arrays into pointers to their first characters. They point into r and
      // whole, both of which outlive the loop.
      for (const auto& pair :
           {std::make_pair(f.title, w.title), std::make_pair(f.artist, w.artist), std::make_pair(f.album, w.album),
            std::make_pair(f.year, w.year), std::make_pair(f.comment, w.comment)}) {
        // A prefix of the right text is a failure as well: a frame that is cut gives nothing, not
        // the part that was there.
        EXPECT_TRUE(pair.first[0] == '\0' || std::string(pair.first) == pair.second) << pair.first;
      }
      EXPECT_TRUE(f.track == 0 || f.track == w.track);
      EXPECT_TRUE(f.genre == kGenreOther || f.genre == w.genre);
      // Below this length the cut goes through the header or the frames. Only Ok is ruled out,
      // because an empty file is Absent and a longer piece Malformed. Cuts within the 20 bytes of
      // padding lose no field, so their result is left open.
      if (n < file.size() - 20) {
        EXPECT_NE(r.result, ParseResult::Ok) << "a cut tag read as whole";
      }
    }
  }
}

// Where a tag's frames really end, whatever its header's size says: behind
// the last whole frame before padding, a byte that starts no frame (the
// audio) or the limit.
TEST(Id3v2Fields, FramesEndWhereTheFramesDo) {
  // Starts with 0xFF, which is neither padding nor a character of a frame id, so the walk must
  // stop in front of it.
  const Bytes audio = {0xFF, 0xFB, 0x90, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  const Bytes frames = Cat({Frame(3, "TIT2", Latin1("Title")), Frame(3, "TPE1", Latin1("Artist"))});
  // The end is an offset from the start of the file, so the ten bytes of the tag header count.
  const uint64_t framesEnd = kId3v2HeaderSize + frames.size();
  // A header that says 5 bytes, with the frames behind it.
  Bytes shortHeader = Tag(3, frames);
  // Byte 9 is the lowest of the four size bytes. The two frames take fewer than 128 bytes, so the
  // three above are zero already and the header now says exactly 5.
  shortHeader[9] = 5;
  // Unsynchronised whole, its last frame ending in 0xFF: the zero behind it is the frame's.
  const Bytes endsInFF = Unsynchronise(Frame(3, "TIT2", Latin1("Ti\xFF")));
  struct Case {
    const char* name;
    Bytes file;
    uint64_t limit;  // 0: the file's size
    ParseResult result;
    uint64_t end;
  };
  // With the limit one byte short, the second frame no longer fits and the end falls behind the
  // first, still as Ok. The 2.4 case shares framesEnd because its frame headers are ten bytes long
  // too. A limit of 9 cannot hold the tag header, so there the answer is Malformed and the end 0.
  const Case cases[] = {
      {"padding behind the frames", Cat({Tag(3, frames, 0, 50), audio}), 0, ParseResult::Ok, framesEnd},
      {"a size short of the frames", Cat({shortHeader, audio}), 0, ParseResult::Ok, framesEnd},
      {"a size past them, the audio behind", Cat({Tag(3, frames), audio}), 0, ParseResult::Ok, framesEnd},
      {"a frame past the limit", Cat({Tag(3, frames), audio}), framesEnd - 1, ParseResult::Ok,
       kId3v2HeaderSize + Frame(3, "TIT2", Latin1("Title")).size()},
      {"2.4 frames", Cat({Tag(4, Cat({Frame(4, "TIT2", Latin1("Title")), Frame(4, "TPE1", Latin1("Artist"))})), audio}),
       0, ParseResult::Ok, framesEnd},
      {"unsynchronised, the last frame ending in 0xFF", Cat({Tag(3, endsInFF, 0x80), audio}), 0, ParseResult::Ok,
       kId3v2HeaderSize + endsInFF.size()},
      {"no tag", audio, 0, ParseResult::Absent, 0},
      {"a limit short of the header", Cat({Tag(3, frames), audio}), 9, ParseResult::Malformed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Memory m{c.file};
    // A value that no case expects, so the cases ending in 0 prove that the function sets the
    // output even when it finds no tag or a bad one.
    uint64_t end = 12345;
    const ParseResult r = FindId3v2FramesEnd(Id3v2Source{&m, ReadMemory}, c.limit ? c.limit : c.file.size(), &end);
    EXPECT_EQ(r, c.result) << Name(r);
    EXPECT_EQ(end, c.end);
  }
}

// Each byte carries seven bits, so 0 0 1 0 is 128 and four times 0x7F is 28 ones.
TEST(Id3v2Fields, SyncsafeNumbers) {
  struct Case {
    Bytes bytes;
    bool ok;
    uint32_t value;
  };
  const Case cases[] = {{{0, 0, 0, 0}, true, 0},
                        {{0, 0, 1, 0}, true, 128},
                        {{0x7F, 0x7F, 0x7F, 0x7F}, true, 0x0FFFFFFF},
                        {{0, 0, 0, 0x80}, false, 7}};
  for (const Case& c : cases) {
    // Preset to 7 to show that a failed read leaves the output alone: the case with a top bit set
    // expects this very value back.
    uint32_t value = 7;
    EXPECT_EQ(ReadSyncsafe32(c.bytes.data(), &value), c.ok);
    EXPECT_EQ(value, c.value);
  }
}

}  // namespace
