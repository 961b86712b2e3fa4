// The tag from the host (FilterWriteSpecialData) and the tag-only update
// (OpenFilterUpdate, then CloseFilterOutput), observed in the files they write.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/tags/update_fixture.h"

namespace zebtest {
namespace {

// The fields of a 128-byte block, texts up to their first zero byte.
struct Block {
  // The texts are compared as strings, so a field whose first byte is zero equals "" in the
  // expected blocks.
  std::string marker, title, artist, album, year, comment;
  // Bytes 125 and 126 are also the last two of the 30 comment bytes that start at 97. They are
  // kept as numbers because a track number takes their place: zero in 125, the track in 126.
  int byte125, byte126, genre;
  std::vector<uint8_t> raw;
};

// Stops at width as well as at a zero byte, since a text that fills its field has no terminator
// and would otherwise run into the next field.
std::string Field(const uint8_t* at, size_t width) {
  size_t n = 0;
  while (n < width && at[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(at), n);
}

// The file must hold at least 128 bytes, or the pointer lands in front of the data. Callers assert
// the size first.
Block ParseBlock(const std::vector<uint8_t>& file) {
  const uint8_t* b = file.data() + file.size() - 128;
  // With track 5 behind a comment, byte 125 is zero, so the comment text ends after 28 characters
  // at most and the track does not show up in it.
  return Block{std::string(reinterpret_cast<const char*>(b), 3), Field(b + 3, 30), Field(b + 33, 30),
               Field(b + 63, 30), Field(b + 93, 4), Field(b + 97, 30), b[125], b[126], b[127],
               std::vector<uint8_t>(b, b + 128)};
}

// Neighbouring bytes differ by 7 modulo 256, so the pattern can never contain "TAG" by chance, and
// audio moved by a few bytes no longer compares equal.
std::vector<uint8_t> Audio(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

// Every byte but the marker is 'z', so anything carried over from this old block into a new one
// shows up as text or as a wrong number.
std::vector<uint8_t> WithTag(std::vector<uint8_t> bytes, const char* marker) {
  std::vector<uint8_t> tag(128, 'z');
  std::memcpy(tag.data(), marker, 3);
  bytes.insert(bytes.end(), tag.begin(), tag.end());
  return bytes;
}

// Runs a tag-only update with the chunks; returns the file afterwards.
std::vector<uint8_t> Update(const std::string& name, const std::vector<uint8_t>& before,
                            const std::vector<Chunk>& chunks) {
  return UpdateAt(ScratchPath(name), before, chunks);
}

class SpecialWriteTest : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so no test calls through a module that did
  // not load.
  void SetUp() override {
    if (Filter().module == nullptr) GTEST_SKIP() << "module not loaded";
  }
};

TEST_F(SpecialWriteTest, ChunksToTagFields) {
  // The 30th character is 'J' and the 31st '!', so a cut one place off changes the text. A comment
  // cut to 30 puts 'I' and 'J' in bytes 125 and 126.
  const std::string forty = "0123456789abcdefghijABCDEFGHIJ!!!!!!!!!!";
  const std::string thirty = forty.substr(0, 30);
  struct Case {
    const char* what;
    std::vector<Chunk> chunks;
    // When false, the file must come back unchanged and expected is not looked at.
    bool tagged;
    Block expected;  // raw unused
  };
  // Genre is 12 wherever no genre chunk names another, and byte 126 is 0 without a track. Tracks
  // 0, 255, 300 and "abc" are ignored and leave an earlier value alone: 7 followed by 300 stays 7.
  // A negative number is not ignored but stored as its low byte, so -3 gives 256 - 3 = 253. Chunk
  // names match by exact case, hence "iart" and "info" count for nothing.
  const Case cases[] = {
      {"artist cut to 30", {InfoChunk("IART", forty)}, true, {"TAG", "", thirty, "", "", "", 0, 0, 12, {}}},
      {"album", {InfoChunk("INAM", "An Album")}, true, {"TAG", "", "", "An Album", "", "", 0, 0, 12, {}}},
      {"comment of 30, no track", {InfoChunk("ICMT", forty)}, true, {"TAG", "", "", "", "", thirty, 'I', 'J', 12, {}}},
      {"comment of 30 with a track keeps 28",
       {InfoChunk("ICMT", thirty), InfoChunk("ISBJ", "5")},
       true,
       {"TAG", "", "", "", "", thirty.substr(0, 28), 0, 5, 12, {}}},
      {"year", {InfoChunk("ICRD", "2001")}, true, {"TAG", "", "", "", "2001", "", 0, 0, 12, {}}},
      {"year cut to 4", {InfoChunk("ICRD", "20012")}, true, {"TAG", "", "", "", "2001", "", 0, 0, 12, {}}},
      {"track 254", {InfoChunk("ISBJ", "254")}, true, {"TAG", "", "", "", "", "", 0, 254, 12, {}}},
      {"track with blanks and sign", {InfoChunk("ISBJ", "  +7th")}, true, {"TAG", "", "", "", "", "", 0, 7, 12, {}}},
      {"negative track keeps its low byte", {InfoChunk("ISBJ", "-3")}, true, {"TAG", "", "", "", "", "", 0, 253, 12, {}}},
      {"genre by name", {InfoChunk("IGNR", "rock")}, true, {"TAG", "", "", "", "", "", 0, 0, 17, {}}},
      {"genre within the text", {InfoChunk("IGNR", "Classic Rock (live)")}, true, {"TAG", "", "", "", "", "", 0, 0, 1, {}}},
      {"genre Unknown is Other", {InfoChunk("IGNR", "Unknown")}, true, {"TAG", "", "", "", "", "", 0, 0, 12, {}}},
      {"title", {TitleChunk("A Title")}, true, {"TAG", "A Title", "", "", "", "", 0, 0, 12, {}}},
      {"title cut to 30", {TitleChunk(forty)}, true, {"TAG", thirty, "", "", "", "", 0, 0, 12, {}}},
      {"shorter text replaces longer",
       {InfoChunk("IART", "A long artist name"), InfoChunk("IART", "Short")},
       true,
       {"TAG", "", "Short", "", "", "", 0, 0, 12, {}}},
      {"every field",
       {TitleChunk("T"), InfoChunk("IART", "Ar"), InfoChunk("INAM", "Al"), InfoChunk("ICMT", "C"),
        InfoChunk("ICRD", "1999"), InfoChunk("ISBJ", "3"), InfoChunk("IGNR", "Blues")},
       true,
       {"TAG", "T", "Ar", "Al", "1999", "C", 0, 3, 0, {}}},
      {"ignored chunks alone leave no tag",
       {InfoChunk("ISBJ", "0"), InfoChunk("ISBJ", "255"), InfoChunk("ISBJ", "abc"), InfoChunk("IXYZ", "x"),
        InfoChunk("iart", "x"), Chunk{"info", "IART", {'x', 0}}, Chunk{"LIST", "IART", {'x', 0}},
        TitleChunk("Other format", 13), Chunk{"WAVE", "IART", {'x', 0}}},
       false,
       {}},
      {"ignored track beside an artist",
       {InfoChunk("ISBJ", "7"), InfoChunk("ISBJ", "300"), InfoChunk("IART", "x")},
       true,
       {"TAG", "", "x", "", "", "", 0, 7, 12, {}}},
  };
  const std::vector<uint8_t> before = Audio(1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same name serves every case, because the update helper writes the starting bytes anew
    // before it opens the file.
    const std::vector<uint8_t> after = Update("chunks.mp3", before, c.chunks);
    if (!c.tagged) {
      EXPECT_EQ(after, before) << "file changed";
      continue;
    }
    // Has to stop the test on failure, since ParseBlock reads the last 128 bytes.
    ASSERT_EQ(after.size(), before.size() + 128);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin())) << "audio changed";
    const Block got = ParseBlock(after);
    const Block& e = c.expected;
    EXPECT_EQ(got.marker, e.marker);
    EXPECT_EQ(got.title, e.title);
    EXPECT_EQ(got.artist, e.artist);
    EXPECT_EQ(got.album, e.album);
    EXPECT_EQ(got.year, e.year);
    EXPECT_EQ(got.comment, e.comment);
    EXPECT_EQ(got.byte125, e.byte125);
    EXPECT_EQ(got.byte126, e.byte126);
    EXPECT_EQ(got.genre, e.genre);
    // Behind a short text the block holds zero bytes only.
    const size_t starts[] = {3, 33, 63, 93};
    // Paired with starts by index. The comment is left out because a track may follow the zero in
    // byte 125.
    const size_t widths[] = {30, 30, 30, 4};
    for (int f = 0; f < 4; ++f)
      for (size_t i = starts[f]; i < starts[f] + widths[f]; ++i)
        if (got.raw[i] == 0) {
          // Field stops at the first zero and would miss leftovers. After "A long artist name" is
          // replaced by "Short", the zero at index 5 could still be followed by " artist name".
          for (size_t j = i; j < starts[f] + widths[f]; ++j) EXPECT_EQ(got.raw[j], 0) << "byte " << j;
          break;
        }
  }
}

// One argument is null in each call while the others are valid, so each check is exercised by
// itself. The calls still return 1.
TEST_F(SpecialWriteTest, NullArgumentsAreIgnored) {
  const std::vector<uint8_t> before = Audio(300);
  const std::string path = ScratchPath("nulls.mp3");
  WriteBytes(path, before);
  HGLOBAL handle = Filter().openUpdate(path.c_str());
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(Filter().writeSpecial(handle, nullptr, "IART", "x", 2), 1);
  EXPECT_EQ(Filter().writeSpecial(handle, "INFO", nullptr, "x", 2), 1);
  EXPECT_EQ(Filter().writeSpecial(handle, "INFO", "IART", nullptr, 2), 1);
  // The tag is written on close, so only now would a chunk taken by mistake reach the file.
  Filter().closeOutput(handle);
  EXPECT_EQ(ReadBytes(path), before);
}

TEST_F(SpecialWriteTest, UpdatePlacesTheBlock) {
  struct Case {
    const char* what;
    std::vector<uint8_t> before;
    // The new file is keep + 128 bytes long. An old block counted in keep stays as ordinary data,
    // one left out of it is replaced.
    size_t keep;  // bytes of the old file left in front of the new block
  };
  // An old block is replaced only if its marker is upper-case and something precedes it: 1128
  // bytes ending in "TAG" keep 1000, while a file of just 128 bytes keeps them all and grows to
  // 256. With "tag" all 1128 bytes stay.
  const Case cases[] = {
      {"ends in a tag block", WithTag(Audio(1000), "TAG"), 1000},
      {"no tag block", Audio(1000), 1000},
      {"lower-case marker is no tag block", WithTag(Audio(1000), "tag"), 1128},
      {"100 bytes", Audio(100), 100},
      {"128 bytes that begin with TAG", WithTag({}, "TAG"), 128},
      {"empty file", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> after = Update("placed.mp3", c.before, {InfoChunk("INAM", "New")});
    ASSERT_EQ(after.size(), c.keep + 128);
    EXPECT_TRUE(std::equal(c.before.begin(), c.before.begin() + static_cast<long>(c.keep), after.begin()));
    const Block got = ParseBlock(after);
    EXPECT_EQ(got.marker, "TAG");
    EXPECT_EQ(got.album, "New");
    // The replaced block had 'z' in every text, so empty fields show that the new block starts
    // blank instead of merging with the old one.
    EXPECT_EQ(got.title, "");
    EXPECT_EQ(got.artist, "");
    EXPECT_EQ(got.byte126, 0);
    EXPECT_EQ(got.genre, 12);
  }
}

// Without a chunk, closing neither adds a block nor removes the one already there.
TEST_F(SpecialWriteTest, UpdateClosedAtOnceLeavesTheFile) {
  const std::vector<std::vector<uint8_t>> files = {WithTag(Audio(1000), "TAG"), Audio(1000), Audio(100), {}};
  for (const std::vector<uint8_t>& before : files) {
    SCOPED_TRACE(::testing::Message() << before.size() << " bytes");
    EXPECT_EQ(Update("unchanged.mp3", before, {}), before);
  }
}

TEST_F(SpecialWriteTest, UpdateRefusals) {
  EXPECT_EQ(Filter().openUpdate(ScratchPath("missing.mp3").c_str()), nullptr);
  EXPECT_EQ(Filter().openUpdate(nullptr), nullptr);
  // A file another program holds open for writing without sharing.
  const std::string held = ScratchPath("held.mp3");
  WriteBytes(held, Audio(300));
  // Share mode 0 denies every further open until this handle is closed. Sharing is checked per
  // handle, so holding the file from this same process is enough.
  HANDLE other = CreateFileA(held.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  HGLOBAL handle = Filter().openUpdate(held.c_str());
  EXPECT_EQ(handle, nullptr) << "file held by another";
  // Reached only when the check above failed; closing keeps the file from staying open for the
  // rest of the run.
  if (handle != nullptr) Filter().closeOutput(handle);
  CloseHandle(other);
}

// An update handle has no engine: blocks are refused, not encoded.
TEST_F(SpecialWriteTest, UpdateHandleTakesNoAudio) {
  const std::vector<uint8_t> before = Audio(500);
  const std::string path = ScratchPath("noaudio.mp3");
  WriteBytes(path, before);
  HGLOBAL handle = Filter().openUpdate(path.c_str());
  ASSERT_NE(handle, nullptr);
  const std::vector<uint8_t> pcm(4096, 1);
  // The result 0 means that none of the 4096 bytes were taken.
  EXPECT_EQ(Filter().writeOutput(handle, pcm.data(), 4096), 0);
  Filter().closeOutput(handle);
  // A refused block does not count as a change, so closing adds no tag either.
  EXPECT_EQ(ReadBytes(path), before);
}

}  // namespace
}  // namespace zebtest
