// The tag of an opened file as the host receives it: the chunk sequence into
// the special-data record, on the built module under wine.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/import/module_input.h"
#include "tests/import/mp3_fixtures.h"

namespace {

using zebtest::Filter;
using moduletest::OpenInput;

// Holds a copy of what the host receives, since ReadChunks reuses one record and one buffer for
// the whole sequence.
struct Chunk {
  std::string listType, chunkId;
  std::vector<uint8_t> data;  // dataSize bytes, the terminating zero included
};

// The terminating zero counts towards the data size: "Song" becomes 5 bytes.
std::vector<uint8_t> Text(const std::string& s) {
  std::vector<uint8_t> bytes(s.begin(), s.end());
  bytes.push_back(0);
  return bytes;
}

// The title chunk carries four bytes, 1 0 0 0, in front of its text. "Song" takes 4 + 4 + 1 = 9
// bytes, and a full title of 30 characters takes 35, the limit of the host's buffer.
std::vector<uint8_t> Disp(const std::string& title) {
  std::vector<uint8_t> bytes = {1, 0, 0, 0};
  std::vector<uint8_t> text = Text(title);
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

// Turns a sequence into text so that a failed comparison prints readably. Bytes outside printable
// ASCII appear as dots: the track chunk for "3" becomes INFO/ISBJ [2] "3.".
std::string Show(const std::vector<Chunk>& chunks) {
  std::string out;
  for (const Chunk& c : chunks) {
    out += c.listType + "/" + c.chunkId + " [" + std::to_string(c.data.size()) + "] \"";
    for (uint8_t b : c.data) out += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
    out += "\"\n";
  }
  return out;
}

// Guard bytes behind the part of the buffer that the filter may fill.
constexpr size_t kCanary = 64;

// Every chunk the host gets, in its calling order; checks the fixed words and
// that nothing is written past 35 bytes of the host's buffer.
std::vector<Chunk> ReadChunks(HGLOBAL handle) {
  std::vector<Chunk> chunks;
  uint8_t buffer[kSpecialDataMax + kCanary];
  std::memset(buffer, 0xEE, sizeof buffer);
  SpecialDataRecord record;
  // The nonzero fill makes sure that the fixed words checked below were really written by the
  // filter. It has to come before the data pointer is set, which it would overwrite.
  std::memset(&record, 0x5A, sizeof record);
  record.data = reinterpret_cast<char*>(buffer);
  // The same record goes back into each call because the position in the sequence is kept in its
  // cursor.
  for (int32_t more = Filter().firstSpecial(handle, &record); more; more = Filter().nextSpecial(handle, &record)) {
    EXPECT_EQ(record.secondWord, 0u);
    EXPECT_EQ(record.fourthWord, 1u);
    EXPECT_LE(record.dataSize, kSpecialDataMax);
    Chunk c;
    c.listType.assign(record.listType, strnlen(record.listType, sizeof record.listType));
    c.chunkId.assign(record.chunkId, strnlen(record.chunkId, sizeof record.chunkId));
    // EXPECT_LE does not stop the function, so the copy is bounded again here in case dataSize is
    // too large.
    c.data.assign(buffer, buffer + std::min<size_t>(record.dataSize, kSpecialDataMax));
    chunks.push_back(c);
    for (size_t i = kSpecialDataMax; i < sizeof buffer; ++i)
      EXPECT_EQ(buffer[i], 0xEE) << "byte " << i << " of the host's buffer written";
    // Refilled for each chunk, so bytes left from the previous one cannot pass as data of the
    // next.
    std::memset(buffer, 0xEE, sizeof buffer);
    // A full tag gives seven chunks, so an eighth means the sequence does not end, and the loop
    // has to stop by itself.
    if (chunks.size() > 7) break;
  }
  // The end must be stable: asking again with the same record still returns 0.
  EXPECT_EQ(Filter().nextSpecial(handle, &record), 0) << "after the end";
  return chunks;
}

std::vector<uint8_t> Stream() {
  fixtures::Mp3Options o;
  o.channels = 1;
  o.bitrate = 64;
  o.milliseconds = 400;
  return fixtures::EncodeMp3(o).bytes;
}

// Texts longer than their field are cut, and shorter ones keep the zero bytes from the
// initialisation behind them.
TagFields Tag(const char* title, const char* artist, const char* album, const char* year, const char* comment,
              int32_t track, int32_t genre) {
  TagFields t = {};
  // Copying stops at the first zero byte, so "A comment \0 x" puts only "A comment " into the
  // field, and the terminator itself is not copied.
  auto put = [](char* field, const char* text, size_t width) { std::memcpy(field, text, strnlen(text, width)); };
  put(t.title, title, 30);
  put(t.artist, artist, 30);
  put(t.album, album, 30);
  put(t.year, year, 4);
  put(t.comment, comment, 30);
  t.track = track;
  t.genre = genre;
  return t;
}

// Chunks come in a fixed order: DISP, IART, INAM, ICMT, ICRD, ISBJ, IGNR. Empty texts and track 0
// are left out, but a tag block yields a genre chunk even when everything else is empty.
TEST(SpecialData, ChunkSequences) {
  const std::string thirty(30, 'T');
  // With a track present, the comment has only 28 characters, because the last two bytes of its
  // field hold a zero and the track number.
  const std::string twentyEight(28, 'c');
  struct Case {
    const char* name;
    TagFields tag;
    std::vector<Chunk> expected;
  };
  // Trailing blanks are removed before the emptiness check, so "99  " arrives as "99" and an album
  // of three blanks gives no chunk. Genres 126, 200 and 255 arrive as "Unknown". Track 255 is
  // passed on here, although the filter ignores "255" when the host sends it. Genre names are
  // compared letter by letter, so "Psychadelic" has to stay spelled this way.
  const std::vector<Case> cases = {
      {"title of four letters and genre 255",
       Tag("Song", "", "", "", "", 0, 255),
       {{"WAVE", "DISP", Disp("Song")}, {"INFO", "IGNR", Text("Unknown")}}},
      {"every field, track 3, genre 17",
       Tag("Title", "Artist", "Album", "2001", "Comment", 3, 17),
       {{"WAVE", "DISP", Disp("Title")},
        {"INFO", "IART", Text("Artist")},
        {"INFO", "INAM", Text("Album")},
        {"INFO", "ICMT", Text("Comment")},
        {"INFO", "ICRD", Text("2001")},
        {"INFO", "ISBJ", Text("3")},
        {"INFO", "IGNR", Text("Rock")}}},
      {"empty texts, genre 0", Tag("", "", "", "", "", 0, 0), {{"INFO", "IGNR", Text("Blues")}}},
      {"track 255, genre 126", Tag("", "", "", "", "", 255, 126),
       {{"INFO", "ISBJ", Text("255")}, {"INFO", "IGNR", Text("Unknown")}}},
      {"texts padded with blanks, genre 200",
       Tag("Track Title      ", "Artist ", "   ", "99  ", "A comment \0 x", 0, 200),
       {{"WAVE", "DISP", Disp("Track Title")},
        {"INFO", "IART", Text("Artist")},
        {"INFO", "ICMT", Text("A comment")},
        {"INFO", "ICRD", Text("99")},
        {"INFO", "IGNR", Text("Unknown")}}},
      {"fields that fill their width",
       Tag(thirty.c_str(), thirty.c_str(), thirty.c_str(), "1999", twentyEight.c_str(), 12, 67),
       {{"WAVE", "DISP", Disp(thirty)},
        {"INFO", "IART", Text(thirty)},
        {"INFO", "INAM", Text(thirty)},
        {"INFO", "ICMT", Text(twentyEight)},
        {"INFO", "ICRD", Text("1999")},
        {"INFO", "ISBJ", Text("12")},
        {"INFO", "IGNR", Text("Psychadelic")}}},
  };
  for (const Case& c : cases) {
    OpenInput in(moduletest::WriteScratchFile("tag.mp3", moduletest::WithTagBlock(Stream(), c.tag)));
    ASSERT_NE(in.handle, nullptr) << c.name;
    std::vector<Chunk> got = ReadChunks(in.handle);
    EXPECT_EQ(Show(got), Show(c.expected)) << c.name;
  }
}

TEST(SpecialData, ThirtyCharacterCommentWithoutTrack) {
  // Byte 125 is not zero: bytes 125 and 126 are comment characters and there is no track.
  std::vector<uint8_t> file = moduletest::WithTagBlock(Stream(), Tag("", "", "", "", "", 0, 1));
  uint8_t* block = file.data() + file.size() - kTagBlockSize;
  // Fills bytes 97 to 126 and stops short of the genre at 127, so genre 1 still arrives as
  // "Classic Rock" while no ISBJ chunk may appear.
  std::memset(block + 97, 'm', 30);
  OpenInput in(moduletest::WriteScratchFile("comment.mp3", file));
  ASSERT_NE(in.handle, nullptr);
  std::vector<Chunk> expected = {{"INFO", "ICMT", Text(std::string(30, 'm'))}, {"INFO", "IGNR", Text("Classic Rock")}};
  EXPECT_EQ(Show(ReadChunks(in.handle)), Show(expected));
}

TEST(SpecialData, NoTagNoChunks) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> lowerCase = moduletest::WithTagBlock(Stream(), Tag("x", "", "", "", "", 0, 0));
  // Only the three marker bytes change; the title "x" and genre 0 stay in the block and would give
  // chunks if the marker were compared without regard to case.
  std::memcpy(lowerCase.data() + lowerCase.size() - kTagBlockSize, "tag", 3);
  const Case cases[] = {{"no tag block", Stream()}, {"\"tag\" in lower case", lowerCase}};
  for (const Case& c : cases) {
    OpenInput in(moduletest::WriteScratchFile("notag.mp3", c.bytes));
    ASSERT_NE(in.handle, nullptr) << c.name;
    char data[kSpecialDataMax] = {};
    SpecialDataRecord record = {};
    record.data = data;
    EXPECT_EQ(Filter().firstSpecial(in.handle, &record), 0) << c.name;
    // Asking for the next chunk after a failed first call must not start the sequence either.
    EXPECT_EQ(Filter().nextSpecial(in.handle, &record), 0) << c.name << ": no genre chunk for a file without a tag";
  }
}

// An ID3v2.3 tag of the given frames (id, then a body of ISO-8859-1 text).
std::vector<uint8_t> Id3v2(const std::vector<std::pair<std::string, std::string>>& frames) {
  // Collects the frames first, because the tag header in front needs their total size.
  std::vector<uint8_t> body;
  for (const auto& f : frames) {
    // The size counts the text and the one encoding byte before it, but not the frame header: "V2
    // title" gives 8 + 1 = 9.
    const uint32_t size = static_cast<uint32_t>(f.second.size() + 1);
    body.insert(body.end(), f.first.begin(), f.first.end());
    // In version 2.3 a frame size is a plain big-endian number of 32 bits, unlike the tag size
    // below.
    for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<uint8_t>(size >> shift));
    // Two flag bytes that end the frame header, then encoding byte 0 for ISO-8859-1. Only the last
    // of the three is part of the frame size.
    body.insert(body.end(), {0, 0, 0});
    body.insert(body.end(), f.second.begin(), f.second.end());
  }
  // A hundred zero bytes of padding, which count towards the tag size.
  body.resize(body.size() + 100, 0);
  std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0};
  // The tag size uses seven bits per byte and leaves out the ten header bytes. The five frames of
  // v2Only take 87 bytes, with padding 187 = 1 * 128 + 59, which is written as 0 0 1 59.
  for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(static_cast<uint8_t>((body.size() >> shift) & 0x7F));
  tag.insert(tag.end(), body.begin(), body.end());
  return tag;
}

// Without a tag block, an ID3v2 tag at the start reaches the host through the
// same chunks; with both, the tag block does. A tag-only update writes a tag
// block, which the next open shows.
TEST(SpecialData, Id3v2TagWhenThereIsNoTagBlock) {
  const std::vector<uint8_t> stream = Stream();
  auto before = [&stream](std::vector<uint8_t> tag) {
    tag.insert(tag.end(), stream.begin(), stream.end());
    return tag;
  };
  // Covers values that need parsing: track "3/7" must arrive as "3", and genre "(17)Rock" as
  // "Rock".
  const std::vector<uint8_t> v2Only = before(Id3v2({{"TIT2", "V2 title"}, {"TPE1", "V2 artist"}, {"TYER", "2005"},
                                                    {"TRCK", "3/7"}, {"TCON", "(17)Rock"}}));
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<Chunk> expected;
  };
  // The two tags are not merged: with a tag block present, the artist, year and track of the ID3v2
  // tag do not appear. An ID3v2 tag that has a genre but no text field gives no chunks at all, not
  // even IGNR.
  const Case cases[] = {
      {"ID3v2 alone", v2Only,
       {{"WAVE", "DISP", Disp("V2 title")},
        {"INFO", "IART", Text("V2 artist")},
        {"INFO", "ICRD", Text("2005")},
        {"INFO", "ISBJ", Text("3")},
        {"INFO", "IGNR", Text("Rock")}}},
      {"both tags", moduletest::WithTagBlock(v2Only, Tag("V1 title", "", "", "", "", 0, 8)),
       {{"WAVE", "DISP", Disp("V1 title")}, {"INFO", "IGNR", Text("Jazz")}}},
      {"ID3v2 without any text field", before(Id3v2({{"TXXX", "replaygain"}, {"TCON", "Synthpop"}})), {}},
  };
  for (const Case& c : cases) {
    OpenInput in(moduletest::WriteScratchFile("id3v2.mp3", c.file));
    ASSERT_NE(in.handle, nullptr) << c.name;
    EXPECT_EQ(Show(ReadChunks(in.handle)), Show(c.expected)) << c.name;
  }

  // The file has no tag block yet, so the update appends one, and from then on that block hides
  // the ID3v2 title and artist. Genre "Other" is the 12 that an update writes when no genre was
  // sent.
  const std::string path = moduletest::WriteScratchFile("id3v2_update.mp3", v2Only);
  HGLOBAL update = Filter().openUpdate(path.c_str());
  ASSERT_NE(update, nullptr);
  // The size of 10 is the nine characters of "New album" and the terminating zero.
  EXPECT_EQ(Filter().writeSpecial(update, "INFO", "INAM", "New album", 10), 1);
  // Has to come before the file is opened again, since the new block is complete only after
  // closing.
  Filter().closeOutput(update);
  OpenInput after(path);
  ASSERT_NE(after.handle, nullptr);
  const std::vector<Chunk> updated = {{"INFO", "INAM", Text("New album")}, {"INFO", "IGNR", Text("Other")}};
  EXPECT_EQ(Show(ReadChunks(after.handle)), Show(updated)) << "after a tag-only update";
}

// The cursor names the next of seven fixed places, 0 for DISP to 6 for IGNR, and empty fields keep
// their place. This tag gives only three chunks, yet the genre is still found at cursor 6.
TEST(SpecialData, FirstStartsOverAndACursorOutsideTheSequenceIsSafe) {
  OpenInput in(moduletest::WriteScratchFile("cursor.mp3", moduletest::WithTagBlock(
                                                              Stream(), Tag("A", "B", "", "", "", 0, 2))));
  ASSERT_NE(in.handle, nullptr);
  char data[kSpecialDataMax];
  SpecialDataRecord record = {};
  record.data = data;
  ASSERT_EQ(Filter().firstSpecial(in.handle, &record), 1);
  ASSERT_EQ(Filter().nextSpecial(in.handle, &record), 1);
  EXPECT_STREQ(record.chunkId, "IART");
  // IART has place 1, so the cursor now points at place 2, the empty album, which the next call
  // would pass over.
  EXPECT_EQ(record.cursor, 2);
  // Starting over in the middle of the sequence must ignore the cursor left in the record and set
  // it anew.
  ASSERT_EQ(Filter().firstSpecial(in.handle, &record), 1);
  EXPECT_STREQ(record.chunkId, "DISP");
  EXPECT_EQ(record.cursor, 1);
  struct Case {
    int32_t cursor;
    int32_t result;
    const char* chunkId;
  };
  // A negative cursor counts as the start, and 7 or more as the end. INT32_MAX would overflow if
  // the cursor were advanced before being checked.
  const Case cases[] = {{-7, 1, "DISP"}, {6, 1, "IGNR"}, {7, 0, nullptr}, {1000, 0, nullptr}, {INT32_MAX, 0, nullptr}};
  for (const Case& c : cases) {
    record.cursor = c.cursor;
    // Cleared so that an id left by the previous call cannot satisfy the comparison below.
    std::memset(record.chunkId, 0, sizeof record.chunkId);
    EXPECT_EQ(Filter().nextSpecial(in.handle, &record), c.result) << "cursor " << c.cursor;
    if (c.chunkId != nullptr) {
      EXPECT_STREQ(record.chunkId, c.chunkId) << "cursor " << c.cursor;
    }
  }
  // A null record is answered with 0, the same value as the end of the sequence.
  EXPECT_EQ(Filter().firstSpecial(in.handle, nullptr), 0);
  EXPECT_EQ(Filter().nextSpecial(in.handle, nullptr), 0);
}

}  // namespace
