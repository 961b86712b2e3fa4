// The ID3v2 editor on tags built byte by byte: round trips that give back
// the same bytes, truncation sweeps, the tags it refuses, field edits read
// back by the fields reader with every other frame byte for byte, the
// host's fields against the baseline, and where the written tag goes.
#include "formats/id3v2_edit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "formats/genres.h"
#include "tests/formats/id3v2_bytes.h"

namespace {

using namespace id3v2test;

// Stuffs a zero byte after an 0xFF wherever the pair could be misread: FF E0 becomes FF 00 E0, and
// FF 00 becomes FF 00 00, while FF 41 stays as it is. Use it on finished frames, so that their
// size fields still count the bytes before stuffing.
Bytes Unsync(const Bytes& in) {
  Bytes out;
  for (size_t i = 0; i < in.size(); ++i) {
    out.push_back(in[i]);
    // An 0xFF at the very end is stuffed too, because Tag may put zero padding after it and the
    // first padding byte would then be taken for a stuffed one.
    if (in[i] == 0xFF && (i + 1 == in.size() || in[i + 1] == 0 || in[i + 1] >= 0xE0)) out.push_back(0);
  }
  return out;
}

// The frames of a version that every case carries: text, a picture-like
// binary frame, a described comment, private and unknown frames.
Bytes Frames(int major) {
  // The picture data holds FF 00, the pair that undoing unsynchronisation would shorten, so a copy
  // that wrongly touches a binary body no longer matches.
  const Bytes picture = Cat({Bytes{0}, Of("image/png"), Bytes{0, 3, 0}, Bytes{0xFF, 0xD8, 0xFF, 0x00, 0xE0, 0x7F}});
  if (major == 2)
    return Cat({Frame(2, "TT2", Latin1("Title")), Frame(2, "PIC", picture), Frame(2, "TP1", Latin1("Artist")),
                Frame(2, "COM", Comment("", "Plain")), Frame(2, "COM", Comment("iTunNORM", " 0000")),
                Frame(2, "TCO", Latin1("(17)")), Frame(2, "XYZ", Bytes{1, 2, 3})});
  // The plain comment stands before the described one, and "(17)" is Rock. The expected values in
  // FieldEdits rest on both, so a change here must be carried over there.
  return Cat({Frame(major, "TIT2", Latin1("Title")), Frame(major, "APIC", picture),
              Frame(major, "TPE1", Latin1("Artist")), Frame(major, "COMM", Comment("", "Plain")),
              Frame(major, "COMM", Comment("iTunNORM", " 0000")), Frame(major, "TCON", Latin1("(17)")),
              Frame(major, "PRIV", Cat({Of("owner"), Bytes{0, 9, 9}})), Frame(major, "XYZW", Bytes{1, 2, 3})});
}

// Owns a copy of the file for the length of one call. Parse and Written each build their own, so a
// parsed tag keeps offsets into the file and Written must be given the same bytes that were
// parsed.
struct Memory {
  Bytes bytes;
};

// Gives a short count near the end and 0 at or past it, as a file read would. With 10 bytes
// stored, a read of 4 at offset 8 returns 2. The offset check must come before the subtraction,
// which would otherwise wrap around.
size_t ReadMemory(void* context, uint64_t offset, uint8_t* buffer, size_t count) {
  const Memory* m = static_cast<const Memory*>(context);
  if (offset >= m->bytes.size()) return 0;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(count, m->bytes.size() - offset));
  std::copy_n(m->bytes.begin() + static_cast<std::ptrdiff_t>(offset), n, buffer);
  return n;
}

// Appends and never fails, so an empty result from Written comes from the placement or from the
// writer itself, not from the sink.
bool WriteMemory(void* context, const uint8_t* bytes, size_t count) {
  Bytes* out = static_cast<Bytes*>(context);
  out->insert(out->end(), bytes, bytes + count);
  return true;
}

// Every value other than Ok and Absent prints as "Malformed", so a new ParseResult value would
// need its own branch here.
const char* Name(ParseResult r) {
  return r == ParseResult::Ok ? "Ok" : r == ParseResult::Absent ? "Absent" : "Malformed";
}

// The source is gone when this returns, so the tag can be used afterwards only through its offsets
// and sizes, which FrameBytes applies to the same file.
ParseResult Parse(const Bytes& file, Id3v2Tag* tag) {
  Memory m{file};
  return ParseId3v2Tag(Id3v2Source{&m, ReadMemory}, tag);
}

// The tag written with its placement; empty when the placement or the write fails.
Bytes Written(const Bytes& source, const Id3v2Tag& tag, Id3v2Placement* placement) {
  Memory m{source};
  Bytes out;
  // The order matters: the writer takes the placement that PlaceId3v2Tag has just filled in, and
  // the short circuit skips the write when there is none.
  if (!PlaceId3v2Tag(tag, placement) ||
      !WriteId3v2Tag(tag, Id3v2Source{&m, ReadMemory}, *placement, Id3v2Sink{&out, WriteMemory}))
    return {};
  return out;
}

// Each frame's bytes as stored, in order.
std::vector<Bytes> FrameBytes(const Bytes& file) {
  // A file that fails to parse gives an empty list. The tests compare it with lists that hold at
  // least one frame, so such a failure shows up as a mismatch.
  Id3v2Tag tag;
  std::vector<Bytes> out;
  if (Parse(file, &tag) != ParseResult::Ok) return out;
  // The offset counts from the start of the file and storedSize takes in the frame's header, which
  // is why the results can be compared directly with what Frame builds.
  for (const Id3v2Frame& f : tag.frames)
    out.push_back(Bytes(file.begin() + static_cast<std::ptrdiff_t>(f.offset),
                        file.begin() + static_cast<std::ptrdiff_t>(f.offset + f.storedSize)));
  return out;
}

// The code page for the way out, called for one character at a time. A single unit below 0x100
// becomes that byte and anything else, such as the euro sign or a surrogate pair, becomes "?".
// That is where the question marks in the expected fields come from.
size_t Latin1Page(const uint16_t* units, size_t count, char* out, size_t capacity) {
  if (capacity < 1) return 0;
  out[0] = count == 1 && units[0] < 0x100 ? static_cast<char>(units[0]) : '?';
  return 1;
}

// The code page stand-in for the way in: each byte is its Latin-1
// character, except 0x80, which stands for the euro sign.
size_t Utf16OfLatin1(const char* text, size_t length, uint16_t* out, size_t capacity) {
  size_t n = 0;
  for (; n < length && n < capacity; ++n) {
    // The cast comes first because char may be signed: 0x80 would otherwise widen to 0xFF80 and
    // never equal the value tested for.
    const uint8_t b = static_cast<uint8_t>(text[n]);
    out[n] = b == 0x80 ? 0x20AC : b;
  }
  return n;
}

// Reads the tag back through the reader instead of the editor, so the tests check what a player
// would show. The found value is dropped, since callers judge the fields alone.
TagFields ReadFields(const Bytes& file) {
  Memory m{file};
  TagFields f;
  int found = 0;
  ReadId3v2Fields(Id3v2Source{&m, ReadMemory}, Latin1Page, &f, &found);
  return f;
}

// The readBack strings in HostFieldsAgainstTheBaseline are written in exactly this form, so a
// change of wording or order here must be made there too.
std::string Show(const TagFields& f) {
  return "title \"" + std::string(f.title) + "\" artist \"" + f.artist + "\" album \"" + f.album + "\" year \"" +
         f.year + "\" comment \"" + f.comment + "\" track " + std::to_string(f.track) + " genre " +
         std::to_string(f.genre);
}

// Comparing the printed form stops at each string's terminator, so leftover bytes behind it in the
// fixed arrays make no difference.
bool Same(const TagFields& a, const TagFields& b) { return Show(a) == Show(b); }

struct Sample {
  const char* what;
  Bytes tag;
};

// Tags of every version and structure the editor keeps whole.
std::vector<Sample> Samples() {
  // The size of 6 leaves out its own four bytes and counts the two flag bytes and the four-byte
  // padding size. That padding size is 32, the padding the sample using it asks Tag for.
  const Bytes v23Extended = Cat({BigEndian(6, 4), Bytes{0, 0}, BigEndian(32, 4)});
  // In 2.4 the size counts itself: 4 + 5 = 9. After the flag byte count, 0x50 sets update (0x40)
  // and restrictions (0x10); update has data of length 0, restrictions has length 1 and the byte
  // 0x2A.
  const Bytes v24Extended = Cat({Syncsafe(9), Bytes{1, 0x50, 0, 1, 0x2A}});
  // Covers both outcomes of stuffing: the FF before the next frame's "T" stays alone, while FF FF
  // becomes FF 00 FF and the picture's FF E0 becomes FF 00 E0.
  const Bytes unsyncFrames =
      Cat({Frame(3, "TIT2", Latin1("T\xFF")), Frame(3, "TPE1", Latin1("\xFF\xFF")), Frame(3, "APIC", Bytes{0xFF, 0xE0})});
  // In the sample with grouped, unsynchronised and sized frames, format flag 0x40 puts a group
  // byte (7) before the body, 0x02 marks a stuffed body, and 0x01 puts a syncsafe data length (2)
  // before it. An unchanged tag must keep these extra bytes as well.
  return {
      {"2.2 with padding", Tag(2, Frames(2), 0, 40)},
      {"2.3 with padding", Tag(3, Frames(3), 0, 40)},
      {"2.3 without padding", Tag(3, Frames(3))},
      {"2.4 with padding", Tag(4, Frames(4), 0, 40)},
      {"2.3 unsynchronised", Tag(3, Unsync(unsyncFrames), 0x80, 16)},
      {"2.3 extended header", Tag(3, Cat({v23Extended, Frames(3)}), 0x40, 32)},
      {"2.3 experimental flag and frame status flags",
       Tag(3, Cat({Frame(3, "TIT2", Latin1("T"), 0, 0xE0), Frame(3, "TXXX", Bytes{0, 'a', 0, 'b'}, 0x20, 0)}), 0x20, 8)},
      {"2.4 extended header, update and restrictions", Tag(4, Cat({v24Extended, Frames(4)}), 0x40, 8)},
      {"2.4 footer", [] {
         // The size in the header leaves out the footer, so the tag is 20 bytes longer than its
         // size field says. There is no padding, since a tag with a footer may not have any.
         Bytes t = Tag(4, Frames(4), 0x10);
         Bytes footer(t.begin(), t.begin() + 10);
         // A footer repeats the header's version, flags and size, and only the identifier is
         // turned round to "3DI".
         footer[0] = '3', footer[1] = 'D', footer[2] = 'I';
         return Cat({t, footer});
       }()},
      {"2.4 grouped, unsynchronised and sized frames",
       Tag(4, Cat({Frame(4, "TIT2", Cat({Bytes{7}, Latin1("G")}), 0x40, 0x70), Frame(4, "APIC", Bytes{0xFF, 0x00, 1}, 0x02, 0),
                   Frame(4, "TPE1", Cat({Syncsafe(2), Latin1("A")}), 0x01, 0)}),
           0, 8)},
      {"2.4 unsynchronised tag", Tag(4, Frames(4), 0x80, 8)},
      {"frames with no body", Tag(3, Cat({Frame(3, "TIT2", {}), Frame(3, "TPE1", Latin1("A"))}), 0, 4)},
  };
}

TEST(Id3v2Edit, UnchangedTagsWriteBackTheSameBytes) {
  // Audio follows the tag so that a parser or writer running past the tag's end is noticed. It
  // starts with FF FB, an MPEG frame sync.
  const Bytes audio = {0xFF, 0xFB, 0x90, 0x64, 1, 2, 3};
  for (const Sample& s : Samples()) {
    SCOPED_TRACE(s.what);
    const Bytes file = Cat({s.tag, audio});
    Id3v2Tag tag;
    ASSERT_EQ(Parse(file, &tag), ParseResult::Ok) << Name(Parse(file, &tag));
    // The size takes in header, padding and footer, which makes it the offset where the audio
    // begins.
    EXPECT_EQ(tag.size, s.tag.size());
    Id3v2Placement placement;
    const Bytes out = Written(file, tag, &placement);
    EXPECT_TRUE(placement.inPlace);
    EXPECT_EQ(placement.size, s.tag.size());
    // The output is the tag alone: the audio in the source must not be copied along.
    EXPECT_EQ(out, s.tag);
  }
}

TEST(Id3v2Edit, TruncatedTagsAreNeverTakenWhole) {
  for (const Sample& s : Samples()) {
    SCOPED_TRACE(s.what);
    // Cuts after every byte and stops before the full length, the one length that must parse.
    for (size_t n = 0; n < s.tag.size(); ++n) {
      Id3v2Tag tag;
      const ParseResult r = Parse(Bytes(s.tag.begin(), s.tag.begin() + static_cast<std::ptrdiff_t>(n)), &tag);
      EXPECT_NE(r, ParseResult::Ok) << n << " of " << s.tag.size() << " bytes";
      // Only an empty file counts as having no tag. Even a lone "I" is Malformed, because it may
      // be the start of a tag that was cut off.
      EXPECT_EQ(r == ParseResult::Absent, n == 0) << n << " bytes: " << Name(r);
    }
  }
}

TEST(Id3v2Edit, RefusesWhatItCannotKeepWhole) {
  const Bytes title = Frame(3, "TIT2", Latin1("T"));
  // Each entry breaks one rule. For example, a plain size of 200 ends in the byte 0xC8, which has
  // the high bit that a syncsafe size never sets, and the frame claiming 50 bytes has a single
  // body byte left.
  const Sample cases[] = {
      {"2.3 compressed frame", Tag(3, Cat({title, Frame(3, "APIC", Bytes(8, 1), 0x80, 0)}))},
      {"2.3 encrypted frame", Tag(3, Cat({title, Frame(3, "APIC", Bytes(8, 1), 0x40, 0)}))},
      {"2.3 unknown format flag", Tag(3, Frame(3, "TIT2", Latin1("T"), 0x01, 0))},
      {"2.3 unknown status flag", Tag(3, Frame(3, "TIT2", Latin1("T"), 0, 0x10))},
      {"2.4 compressed frame", Tag(4, Frame(4, "TIT2", Cat({Syncsafe(2), Latin1("T")}), 0x09, 0))},
      {"2.4 encrypted frame", Tag(4, Frame(4, "TIT2", Latin1("T"), 0x04, 0))},
      {"2.4 unknown format flag", Tag(4, Frame(4, "TIT2", Latin1("T"), 0x20, 0))},
      {"2.4 unknown status flag", Tag(4, Frame(4, "TIT2", Latin1("T"), 0, 0x80))},
      {"2.2 compression flag", Tag(2, Frame(2, "TT2", Latin1("T")), 0x40)},
      {"2.2 unknown tag flag", Tag(2, Frame(2, "TT2", Latin1("T")), 0x20)},
      {"2.3 unknown tag flag", Tag(3, title, 0x10)},
      {"2.4 unknown tag flag", Tag(4, Frame(4, "TIT2", Latin1("T")), 0x08)},
      {"version 5", Tag(5, title)},
      {"bad frame id", Tag(3, Cat({title, Frame(3, "TiT2", Latin1("T"))}))},
      {"frame past the tag's end", Tag(3, Cat({title, Of("TPE1"), BigEndian(50, 4), Bytes{0, 0, 0}}))},
      {"bytes after the padding", Tag(3, Cat({title, Bytes{0, 0, 0, 'x', 0}}))},
      {"a piece shorter than a frame header", Tag(3, Cat({title, Of("TP")}))},
      {"2.4 plain frame size", Tag(4, Cat({Of("APIC"), BigEndian(200, 4), Bytes{0, 0}, Bytes(200, 1),
                                           Frame(4, "TIT2", Latin1("T"))}))},
      {"2.3 extended header with a checksum",
       Tag(3, Cat({BigEndian(10, 4), Bytes{0x80, 0}, BigEndian(0, 4), BigEndian(0, 4), title}), 0x40)},
      {"2.3 unsynchronised extended header",
       Tag(3, Cat({BigEndian(6, 4), Bytes{0, 0}, BigEndian(0, 4), title}), 0xC0)},
      {"2.4 extended header with a checksum",
       Tag(4, Cat({Syncsafe(11), Bytes{1, 0x20, 5, 0, 0, 0, 0, 0}, Frame(4, "TIT2", Latin1("T"))}), 0x40)},
      {"2.4 extended header of the wrong size",
       Tag(4, Cat({Syncsafe(7), Bytes{1, 0, 0}, Frame(4, "TIT2", Latin1("T"))}), 0x40)},
      {"2.4 footer that does not match", Cat({Tag(4, Frame(4, "TIT2", Latin1("T")), 0x10), Of("3DI"), Bytes(7, 0)})},
      {"bad header size", Cat({Of("ID3"), Bytes{3, 0, 0, 0x80, 0, 0, 0}})},
  };
  for (const Sample& c : cases) {
    SCOPED_TRACE(c.what);
    Id3v2Tag tag;
    const ParseResult r = Parse(c.tag, &tag);
    // Absent would be wrong here, as it says that no tag stands at the start, while these files do
    // have one that must be left alone.
    EXPECT_EQ(r, ParseResult::Malformed) << Name(r);
  }
  Id3v2Tag tag;
  // Four bytes that cannot begin "ID3" mean no tag, unlike the cut-off headers in the truncation
  // sweep.
  EXPECT_EQ(Parse(Of("TAG and more"), &tag), ParseResult::Absent);
}

// One edit on the common frames of a version: what the reader then reads,
// the new frame's bytes, and the frames that must keep theirs.
TEST(Id3v2Edit, FieldEdits) {
  struct Case {
    const char* what;
    int major;
    Id3v2Field field;
    std::u16string text;
    // These are the values as Latin1Page returns them, so a euro sign in the new text is expected
    // as "?". There is no album here because Frames has none and it stays empty.
    const char* title;
    const char* artist;
    const char* year;
    const char* comment;
    int track;
    int genre;
    Bytes frame;  // the new or replaced frame as stored; empty when one goes
    int delta;    // frames added
    std::vector<std::string> untouched;  // ids of the frames that must keep their bytes
  };
  // These are the frames no field edit may touch. The 2.2 cases cannot use the list, since their
  // ids have three characters.
  const std::vector<std::string> allButText = {"APIC", "PRIV", "XYZW"};
  // The encoding is the narrowest the version has: é fits ISO-8859-1 (encoding 0), while the euro
  // sign becomes AC 20 after an FF FE mark in 2.2 and 2.3 (encoding 1) and E2 82 AC in 2.4
  // (encoding 3). When the plain comment is cleared, the reader falls back to the described one,
  // hence " 0000".
  const Case cases[] = {
      {"2.3 title in ISO-8859-1", 3, Id3v2Field::Title, u"New \u00e9", "New \xe9", "Artist", "", "Plain", 0, 17,
       Frame(3, "TIT2", Latin1("New \xe9")), 0, {"APIC", "TPE1", "COMM", "TCON", "PRIV", "XYZW"}},
      {"2.3 title in UTF-16", 3, Id3v2Field::Title, u"\u20ac5", "?5", "Artist", "", "Plain", 0, 17,
       Frame(3, "TIT2", Bytes{1, 0xFF, 0xFE, 0xAC, 0x20, '5', 0}), 0, {"APIC", "TPE1", "COMM", "TCON", "PRIV", "XYZW"}},
      {"2.4 title in UTF-8", 4, Id3v2Field::Title, u"\u20ac5", "?5", "Artist", "", "Plain", 0, 17,
       Frame(4, "TIT2", Bytes{3, 0xE2, 0x82, 0xAC, '5'}), 0, {"APIC", "TPE1", "COMM", "TCON", "PRIV", "XYZW"}},
      {"2.2 title in UTF-16", 2, Id3v2Field::Title, u"\u20ac", "?", "Artist", "", "Plain", 0, 17,
       Frame(2, "TT2", Bytes{1, 0xFF, 0xFE, 0xAC, 0x20}), 0, {}},
      {"2.4 artist cleared", 4, Id3v2Field::Artist, u"", "Title", "", "", "Plain", 0, 17, {}, -1,
       {"TIT2", "APIC", "COMM", "TCON", "PRIV", "XYZW"}},
      {"2.3 year added", 3, Id3v2Field::Year, u"1999", "Title", "Artist", "1999", "Plain", 0, 17,
       Frame(3, "TYER", Latin1("1999")), 1, {"TIT2", "APIC", "TPE1", "COMM", "TCON", "PRIV", "XYZW"}},
      {"2.4 year added", 4, Id3v2Field::Year, u"1999", "Title", "Artist", "1999", "Plain", 0, 17,
       Frame(4, "TDRC", Latin1("1999")), 1, {}},
      {"2.2 year added", 2, Id3v2Field::Year, u"1999", "Title", "Artist", "1999", "Plain", 0, 17,
       Frame(2, "TYE", Latin1("1999")), 1, {}},
      {"2.3 track added", 3, Id3v2Field::Track, u"7", "Title", "Artist", "", "Plain", 7, 17,
       Frame(3, "TRCK", Latin1("7")), 1, allButText},
      {"2.4 genre", 4, Id3v2Field::Genre, Id3v2GenreText(4, 8), "Title", "Artist", "", "Plain", 0, 8,
       Frame(4, "TCON", Latin1("8")), 0, {"TIT2", "APIC", "TPE1", "COMM", "PRIV", "XYZW"}},
      {"2.3 genre", 3, Id3v2Field::Genre, Id3v2GenreText(3, 0), "Title", "Artist", "", "Plain", 0, 0,
       Frame(3, "TCON", Latin1("(0)")), 0, allButText},
      {"2.3 plain comment replaced", 3, Id3v2Field::Comment, u"New", "Title", "Artist", "", "New", 0, 17,
       Frame(3, "COMM", Comment("", "New")), 0, {"TIT2", "APIC", "TPE1", "TCON", "PRIV", "XYZW"}},
      {"2.4 comment in UTF-8", 4, Id3v2Field::Comment, u"\u20ac", "Title", "Artist", "", "?", 0, 17,
       Frame(4, "COMM", Bytes{3, 'e', 'n', 'g', 0, 0xE2, 0x82, 0xAC}), 0, allButText},
      {"2.3 comment in UTF-16", 3, Id3v2Field::Comment, u"\u20ac", "Title", "Artist", "", "?", 0, 17,
       Frame(3, "COMM", Bytes{1, 'e', 'n', 'g', 0xFF, 0xFE, 0, 0, 0xFF, 0xFE, 0xAC, 0x20}), 0, allButText},
      {"2.2 plain comment cleared", 2, Id3v2Field::Comment, u"", "Title", "Artist", "", " 0000", 0, 17, {}, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 100 bytes of padding are more than any of these edits needs, so each result must stay in
    // place and keep the file's size.
    const Bytes before = Tag(c.major, Frames(c.major), 0, 100);
    Id3v2Tag tag;
    ASSERT_EQ(Parse(before, &tag), ParseResult::Ok);
    // This changes only the parsed tag. The bytes appear when Written runs, which takes the
    // untouched frames from the old file.
    SetId3v2Field(&tag, c.field, c.text);
    Id3v2Placement placement;
    const Bytes after = Written(before, tag, &placement);
    ASSERT_FALSE(after.empty());
    EXPECT_TRUE(placement.inPlace);
    EXPECT_EQ(after.size(), before.size());
    const TagFields got = ReadFields(after);
    const TagFields want = [&] {
      // Zeroing first leaves the album empty, which matches the frames used here.
      TagFields f = {};
      std::snprintf(f.title, sizeof f.title, "%s", c.title);
      std::snprintf(f.artist, sizeof f.artist, "%s", c.artist);
      std::snprintf(f.year, sizeof f.year, "%s", c.year);
      std::snprintf(f.comment, sizeof f.comment, "%s", c.comment);
      f.track = c.track;
      f.genre = c.genre;
      return f;
    }();
    EXPECT_TRUE(Same(got, want)) << "want " << Show(want) << "\n got " << Show(got);
    const std::vector<Bytes> old = FrameBytes(before), now = FrameBytes(after);
    if (!c.frame.empty()) {
      EXPECT_NE(std::find(now.begin(), now.end(), c.frame), now.end()) << "the new frame";
    }
    // The sizes are unsigned, so they are cast before subtracting; a removed frame would otherwise
    // give a huge number instead of -1.
    EXPECT_EQ(static_cast<int>(now.size()) - static_cast<int>(old.size()), c.delta) << "frames added";
    for (const Bytes& f : old) {
      const std::string id(f.begin(), f.begin() + (c.major == 2 ? 3 : 4));
      if (std::find(c.untouched.begin(), c.untouched.end(), id) == c.untouched.end()) continue;
      // Counting catches a kept frame that was written twice as well as one that was lost, which a
      // plain search would miss.
      EXPECT_EQ(std::count(now.begin(), now.end(), f), std::count(old.begin(), old.end(), f)) << id << " kept";
    }
  }
}

// Comments: the one shown is replaced; one with a description is never
// touched; duplicates of the shown one's key go with it, and a cleared one
// takes every comment without a description.
TEST(Id3v2Edit, CommentChoices) {
  // The tests match the whole frame list, so the order counts: a replaced comment stays where it
  // was and a new one goes to the end.
  struct Case {
    const char* what;
    Bytes frames;
    std::u16string text;
    std::vector<Bytes> want;  // the frames afterwards, in order
  };
  const Bytes described = Frame(3, "COMM", Comment("iTunSMPB", "gapless"));
  // Language and description together form a comment's key, so this one and the English plain one
  // are different comments though neither has a description.
  const Bytes german = Frame(3, "COMM", Comment("", "Deutsch", "deu"));
  const Bytes plain = Frame(3, "COMM", Comment("", "Plain"));
  const Bytes second = Frame(3, "COMM", Comment("", "Second"));
  // Encoding 7 does not exist and the body is too short for a language, so the editor must pass
  // over this frame and keep it as it is.
  const Bytes unread = Frame(3, "COMM", Bytes{7, 'x'});
  // The comment shown is the first plain one, and its language is kept. With the German one first,
  // "Neu" is written as "deu" and the English one stays; with the English one first, the later
  // English duplicate goes and the German one stays.
  const Case cases[] = {
      {"described only: a new one beside it", described, u"New", {described, Frame(3, "COMM", Comment("", "New"))}},
      {"described only, cleared: kept", described, u"", {described}},
      {"the first plain one after a described one", Cat({described, plain}), u"New",
       {described, Frame(3, "COMM", Comment("", "New"))}},
      {"the same key's duplicate goes", Cat({plain, german, second}), u"New",
       {Frame(3, "COMM", Comment("", "New")), german}},
      {"a cleared comment takes every plain one", Cat({plain, described, german, second}), u"", {described}},
      {"another language keeps its own", Cat({german, plain}), u"Neu", {Frame(3, "COMM", Comment("", "Neu", "deu")), plain}},
      {"an unread frame is no comment", Cat({unread, plain}), u"New", {unread, Frame(3, "COMM", Comment("", "New"))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes before = Tag(3, c.frames, 0, 64);
    Id3v2Tag tag;
    ASSERT_EQ(Parse(before, &tag), ParseResult::Ok);
    SetId3v2Field(&tag, Id3v2Field::Comment, c.text);
    Id3v2Placement placement;
    const Bytes after = Written(before, tag, &placement);
    EXPECT_EQ(FrameBytes(after), c.want);
  }
}

// Duplicates of a changed text frame go, since some readers show the last
// one; a year reaches both frames that carry it, and a tag whose year stands
// only in the other version's frame gets its own version's too, the one
// readers of that version look at.
TEST(Id3v2Edit, FramesOfOneField) {
  // Holds two titles and both year frames, so that one tag tests dropping a duplicate and updating
  // two frames for one field.
  const Bytes before = Tag(4, Cat({Frame(4, "TIT2", Latin1("One")), Frame(4, "TDRC", Latin1("2010-01-01")),
                                   Frame(4, "TIT2", Latin1("Two")), Frame(4, "TYER", Latin1("2010"))}),
                           0, 64);
  Id3v2Tag tag;
  ASSERT_EQ(Parse(before, &tag), ParseResult::Ok);
  SetId3v2Field(&tag, Id3v2Field::Title, u"New");
  SetId3v2Field(&tag, Id3v2Field::Year, u"2011");
  Id3v2Placement placement;
  // The new title takes the place of the first old one and the second is dropped, while both year
  // frames keep their places.
  const std::vector<Bytes> want = {Frame(4, "TIT2", Latin1("New")), Frame(4, "TDRC", Latin1("2011")),
                                   Frame(4, "TYER", Latin1("2011"))};
  EXPECT_EQ(FrameBytes(Written(before, tag, &placement)), want);
  // The same tag is edited again after a write, so writing must not use up the edits. Clearing the
  // year now has to remove both frames that were just replaced, which leaves only the title.
  SetId3v2Field(&tag, Id3v2Field::Year, u"");
  EXPECT_EQ(FrameBytes(Written(before, tag, &placement)), std::vector<Bytes>{want[0]});

  struct Case {
    const char* what;
    int major;
    const char* stored;  // the only year frame of the tag
    const char* own;     // the version's own year frame
  };
  const Case cases[] = {
      {"2.3 with TDRC", 3, "TDRC", "TYER"},
      {"2.4 with TYER", 4, "TYER", "TDRC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes other = Tag(c.major, Cat({Frame(c.major, c.stored, Latin1("1999-04-05")),
                                          Frame(c.major, "TIT2", Latin1("Title"))}), 0, 64);
    // The tag still holds edits from earlier, so parsing has to replace its contents completely; a
    // leftover frame would show in the exact list below.
    ASSERT_EQ(Parse(other, &tag), ParseResult::Ok);
    SetId3v2Field(&tag, Id3v2Field::Year, u"2011");
    // The stored frame is rewritten where it stands, the full date giving way to the bare year,
    // and the version's own frame is added at the end.
    const std::vector<Bytes> both = {Frame(c.major, c.stored, Latin1("2011")), Frame(c.major, "TIT2", Latin1("Title")),
                                     Frame(c.major, c.own, Latin1("2011"))};
    EXPECT_EQ(FrameBytes(Written(other, tag, &placement)), both);
  }
}

// New frames in unsynchronised tags are unsynchronised too, and the
// reader takes them back as written.
TEST(Id3v2Edit, UnsynchronisedTags) {
  for (int major : {3, 4}) {
    SCOPED_TRACE(major);
    // The tag has the unsynchronisation flag set but no 0xFF byte, so it needs no stuffing until
    // the new title arrives.
    const Bytes before = Tag(major, Frame(major, "TPE1", Latin1("A")), 0x80, 64);
    Id3v2Tag tag;
    ASSERT_EQ(Parse(before, &tag), ParseResult::Ok);
    // Both characters fit ISO-8859-1 as 0xFF, which puts two such bytes side by side, a pair that
    // unsynchronised data may not contain.
    SetId3v2Field(&tag, Id3v2Field::Title, u"\u00ff\u00ff");
    Id3v2Placement placement;
    const Bytes after = Written(before, tag, &placement);
    EXPECT_EQ(std::string(ReadFields(after).title), "\xFF\xFF");
    EXPECT_EQ(std::string(ReadFields(after).artist), "A");
    EXPECT_EQ(std::search(after.begin(), after.end(), Bytes{0xFF, 0xFF}.begin(), Bytes{0xFF, 0xFF}.end()), after.end())
        << "a false sync";
  }
}

TEST(Id3v2Edit, Placement) {
  struct Case {
    const char* what;
    Bytes tag;
    std::u16string title;
    bool inPlace;
    uint64_t size;
  };
  // The count is a 10-byte header, the encoding byte and 5 letters. With 10 bytes of padding, 26
  // bytes are open to frames and the whole tag has 36.
  const Bytes frames = Frame(3, "TIT2", Latin1("Title"));  // 16 bytes
  Bytes footer = Tag(4, Frame(4, "TIT2", Latin1("Title")), 0x10);
  footer = Cat({footer, Of("3DI"), Bytes(footer.begin() + 3, footer.begin() + 10)});
  // A title of 15 letters makes a frame of 10 + 1 + 15 = 26 bytes and just fits; 16 letters make
  // 27, so the tag moves and gets fresh padding. With a footer there is no padding to take up a
  // difference, so a title 4 letters shorter also means a new tag, 4 bytes smaller.
  const Case cases[] = {
      {"fits its padding", Tag(3, frames, 0, 10), u"Title and 9", true, 36},
      {"exactly fills it", Tag(3, frames, 0, 10), u"Title and fifte", true, 36},
      {"one byte too many", Tag(3, frames, 0, 10), u"Title and sixtee", false, 10 + 27 + kId3v2GrowPadding},
      {"smaller", Tag(3, frames, 0, 10), u"T", true, 36},
      {"footer, same size", footer, u"Eltit", true, footer.size()},
      {"footer, smaller: written anew without padding", footer, u"T", false, footer.size() - 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Id3v2Tag tag;
    ASSERT_EQ(Parse(c.tag, &tag), ParseResult::Ok);
    SetId3v2Field(&tag, Id3v2Field::Title, c.title);
    Id3v2Placement placement;
    const Bytes out = Written(c.tag, tag, &placement);
    EXPECT_EQ(placement.inPlace, c.inPlace);
    EXPECT_EQ(placement.size, c.size);
    // The number of bytes written has to agree with the size announced beforehand, since a caller
    // makes room by that size.
    EXPECT_EQ(out.size(), c.size);
    Id3v2Tag again;
    // Parsing the result again checks the rewritten size, padding and footer, which the length
    // alone would not show.
    EXPECT_EQ(Parse(out, &again), ParseResult::Ok);
  }
}

// The host's fields against the baseline the reader gave: what changed is
// written, what the host sent as shown keeps its frame.
TEST(Id3v2Edit, HostFieldsAgainstTheBaseline) {
  // Twice as long as the 30 characters the reader returns, so writing an unchanged title back from
  // the host's fields would cut it and be noticed.
  const std::string sixty(60, 'L');
  const Bytes before =
      Tag(3, Cat({Frame(3, "TIT2", Latin1(sixty)), Frame(3, "TPE1", Latin1("Artist")), Frame(3, "TALB", Latin1("Album")),
                  Frame(3, "TYER", Latin1("1999")), Frame(3, "COMM", Comment("", "Plain")),
                  Frame(3, "TRCK", Latin1("5/12")), Frame(3, "TCON", Latin1("Synthpop")), Frame(3, "APIC", Bytes(300, 7))}),
          0, 256);
  const TagFields baseline = ReadFields(before);
  // The cases below mean something only if the baseline really lost something: the title's second
  // half here, and the genre name that is not in the table next.
  ASSERT_EQ(std::string(baseline.title), sixty.substr(0, 30));
  ASSERT_EQ(baseline.genre, kGenreOther);
  struct Case {
    const char* what;
    void (*edit)(TagFields*);
    // An empty list also says that ApplyHostFields must report no change.
    std::vector<std::string> replaced;  // frame ids whose bytes change or go
    const char* readBack;               // the reader's fields afterwards, as Show prints them; null: the baseline's
  };
  // Track 0 removes the frame, and -3 is stored as its low byte, 256 - 3 = 253. The "5/12" and
  // "Synthpop" frames survive every edit that leaves their field alone, though the fields show
  // only 5 and 12.
  const Case cases[] = {
      {"nothing changed", [](TagFields*) {}, {}, nullptr},
      {"album", [](TagFields* f) { std::snprintf(f->album, sizeof f->album, "New album"); }, {"TALB"},
       "title \"LLLLLLLLLLLLLLLLLLLLLLLLLLLLLL\" artist \"Artist\" album \"New album\" year \"1999\" comment \"Plain\" "
       "track 5 genre 12"},
      {"title cleared", [](TagFields* f) { f->title[0] = 0; }, {"TIT2"},
       "title \"\" artist \"Artist\" album \"Album\" year \"1999\" comment \"Plain\" track 5 genre 12"},
      {"track cleared", [](TagFields* f) { f->track = 0; }, {"TRCK"},
       "title \"LLLLLLLLLLLLLLLLLLLLLLLLLLLLLL\" artist \"Artist\" album \"Album\" year \"1999\" comment \"Plain\" "
       "track 0 genre 12"},
      {"negative track: its low byte", [](TagFields* f) { f->track = -3; }, {"TRCK"},
       "title \"LLLLLLLLLLLLLLLLLLLLLLLLLLLLLL\" artist \"Artist\" album \"Album\" year \"1999\" comment \"Plain\" "
       "track 253 genre 12"},
      {"genre", [](TagFields* f) { f->genre = 17; }, {"TCON"},
       "title \"LLLLLLLLLLLLLLLLLLLLLLLLLLLLLL\" artist \"Artist\" album \"Album\" year \"1999\" comment \"Plain\" "
       "track 5 genre 17"},
      {"every field", [](TagFields* f) {
         std::snprintf(f->title, sizeof f->title, "T");
         // Utf16OfLatin1 turns this byte into the euro sign, which reads back as "?". A plain byte
         // copy would read back as 0x80, so this shows that the conversion was used.
         std::snprintf(f->artist, sizeof f->artist, "\x80");
         std::snprintf(f->album, sizeof f->album, "Al");
         std::snprintf(f->year, sizeof f->year, "2000");
         std::snprintf(f->comment, sizeof f->comment, "C");
         f->track = 1;
         f->genre = 0;
       }, {"TIT2", "TPE1", "TALB", "TYER", "COMM", "TRCK", "TCON"},
       "title \"T\" artist \"?\" album \"Al\" year \"2000\" comment \"C\" track 1 genre 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting from the baseline makes the edited fields the only ones that differ, which is how a
    // change is recognised.
    TagFields sent = baseline;
    c.edit(&sent);
    Id3v2Tag tag;
    ASSERT_EQ(Parse(before, &tag), ParseResult::Ok);
    EXPECT_EQ(ApplyHostFields(&tag, baseline, sent, Utf16OfLatin1), !c.replaced.empty());
    Id3v2Placement placement;
    const Bytes after = Written(before, tag, &placement);
    EXPECT_EQ(Show(ReadFields(after)), c.readBack != nullptr ? c.readBack : Show(baseline));
    const std::vector<Bytes> now = FrameBytes(after);
    for (const Bytes& f : FrameBytes(before)) {
      const std::string id(f.begin(), f.begin() + 4);
      const bool replaced = std::find(c.replaced.begin(), c.replaced.end(), id) != c.replaced.end();
      // Works both ways: a frame listed as replaced must be gone in its old form, and every other
      // must still be there byte for byte. Each id occurs once in this tag, so a search is enough.
      EXPECT_EQ(std::find(now.begin(), now.end(), f) != now.end(), !replaced) << id;
    }
  }
  // A genre above the table's end was shown as "Unknown", which comes back as "Other".
  TagFields shown = baseline, sent = baseline;
  // GenreName(255) is "Unknown" and GenreIndex gives 12 for that, the genre in sent. If 255
  // against 12 counted as an edit, the "Synthpop" frame would be overwritten although the user
  // changed nothing.
  shown.genre = 255;
  Id3v2Tag tag;
  ASSERT_EQ(Parse(before, &tag), ParseResult::Ok);
  EXPECT_FALSE(ApplyHostFields(&tag, shown, sent, Utf16OfLatin1));
}

}  // namespace
