/*
 * Checks ReadTagBlock and WriteTagBlock against the 128-byte ID3v1 layout: marker at 0, title at
 * 3, artist at 33, album at 63, year at 93, comment at 97 and genre at 127. A zero in byte 125
 * turns byte 126 into a track number and limits the comment to 28 characters. The reader tests
 * edit or cut a block from FullBlock, and the writer tests look at the stored bytes and then read
 * them back. Outside Windows, two more tests exchange blocks with the command-line programs lame
 * and eyeD3.
 */
#include "formats/tagblock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/formats/tool_files.h"

namespace {

// Makes raw field bytes readable in failure messages: printable ASCII stays as it is, anything
// else becomes \xNN.
std::string Printable(const uint8_t* bytes, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    char buf[8];
    if (bytes[i] >= 0x20 && bytes[i] < 0x7F) {
      s += static_cast<char>(bytes[i]);
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02X", bytes[i]);
      s += buf;
    }
  }
  return s;
}

// A block with every text field filled to its width.
std::vector<uint8_t> FullBlock() {
  // Each text field has its own alphabet, so a read from the wrong offset shows in the result. No
  // text byte is zero; bytes 125 and 126 hold 'S' and 'T', so the block has no track until a test
  // sets byte 125 to zero.
  std::vector<uint8_t> b(kTagBlockSize, 0);
  std::memcpy(b.data(), "TAG", 3);
  for (size_t i = 3; i < 33; ++i) b[i] = static_cast<uint8_t>('A' + (i - 3) % 26);
  for (size_t i = 33; i < 63; ++i) b[i] = static_cast<uint8_t>('a' + (i - 33) % 26);
  for (size_t i = 63; i < 93; ++i) b[i] = static_cast<uint8_t>('0' + (i - 63) % 10);
  std::memcpy(&b[93], "1999", 4);
  for (size_t i = 97; i < 127; ++i) b[i] = static_cast<uint8_t>('K' + (i - 97) % 10);
  b[127] = 17;
  return b;
}

// The text must be shorter than the slot, as nothing here checks it and the last byte has to stay
// zero. Clearing the whole slot first also makes the bytes behind the text predictable, which the
// round trip relies on.
void SetText(char* slot, size_t slotSize, const std::string& text) {
  std::memset(slot, 0, slotSize);
  std::memcpy(slot, text.data(), text.size());
}

TEST(TagBlockRead, Cases) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing. Each one
    // changes a fresh FullBlock, so rows do not affect each other.
    void (*edit)(std::vector<uint8_t>&);
    ParseResult result;
    const char* comment;
    int32_t track;
    int32_t genre;
  };
  // Byte 125 decides. With 0 there and 7 in byte 126 the comment stops at 28 characters and the
  // track is 7; with 'x' there, both bytes belong to the comment and the same 7 is its 30th
  // character. The lower-case row expects empty text and zeros, so a block without the marker must
  // leave cleared fields. In the TAGX row the X is simply the first letter of the title.
  const Case cases[] = {
      {"full 30-char comment, no track", [](std::vector<uint8_t>&) {}, ParseResult::Ok,
       "KLMNOPQRSTKLMNOPQRSTKLMNOPQRST", 0, 17},
      {"byte 125 zero, 126 = 7: track 7", [](std::vector<uint8_t>& b) { b[125] = 0; b[126] = 7; }, ParseResult::Ok,
       "KLMNOPQRSTKLMNOPQRSTKLMNOPQR", 7, 17},
      {"byte 125 = 'x': 30-char comment", [](std::vector<uint8_t>& b) { b[125] = 'x'; b[126] = 7; },
       ParseResult::Ok, "KLMNOPQRSTKLMNOPQRSTKLMNOPQRx\x07", 0, 17},
      {"byte 125 and 126 zero: no track", [](std::vector<uint8_t>& b) { b[125] = 0; b[126] = 0; }, ParseResult::Ok,
       "KLMNOPQRSTKLMNOPQRSTKLMNOPQR", 0, 17},
      {"track 255", [](std::vector<uint8_t>& b) { b[125] = 0; b[126] = 255; }, ParseResult::Ok,
       "KLMNOPQRSTKLMNOPQRSTKLMNOPQR", 255, 17},
      {"genre 255 kept", [](std::vector<uint8_t>& b) { b[127] = 255; }, ParseResult::Ok,
       "KLMNOPQRSTKLMNOPQRSTKLMNOPQRST", 0, 255},
      {"short comment ends at zero", [](std::vector<uint8_t>& b) { b[99] = 0; }, ParseResult::Ok, "KL", 0, 17},
      {"lower-case marker", [](std::vector<uint8_t>& b) { std::memcpy(b.data(), "tag", 3); }, ParseResult::Absent, "",
       0, 0},
      {"marker TAGX still a tag", [](std::vector<uint8_t>& b) { b[3] = 'X'; }, ParseResult::Ok,
       "KLMNOPQRSTKLMNOPQRSTKLMNOPQRST", 0, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = FullBlock();
    c.edit(b);
    TagFields f;
    EXPECT_EQ(ReadTagBlock(b.data(), b.size(), &f), c.result);
    EXPECT_EQ(std::string(f.comment), c.comment);
    EXPECT_EQ(f.track, c.track);
    EXPECT_EQ(f.genre, c.genre);
  }
}

TEST(TagBlockRead, FullWidthTextsHaveNoTerminatorInTheBlockButDoInTheSlot) {
  std::vector<uint8_t> b = FullBlock();
  TagFields f;
  ASSERT_EQ(ReadTagBlock(b.data(), b.size(), &f), ParseResult::Ok);
  // All 30 characters arrive, and the string ends there only because the slot has room for a
  // terminator. Without one it would run on into whatever follows the slot.
  EXPECT_EQ(std::string(f.title), "ABCDEFGHIJKLMNOPQRSTUVWXYZABCD");
  EXPECT_EQ(std::string(f.artist), "abcdefghijklmnopqrstuvwxyzabcd");
  EXPECT_EQ(std::string(f.album), "012345678901234567890123456789");
  EXPECT_EQ(std::string(f.year), "1999");
}

TEST(TagBlockRead, BytesPassThroughUnchanged) {
  std::vector<uint8_t> b = FullBlock();
  const uint8_t title[] = {0xE9, ' ', 0xFF, 0x80, ' ', ' '};  // code-page bytes and trailing blanks
  std::memcpy(&b[3], title, sizeof title);
  // Ends the title after its six bytes; otherwise the letters from FullBlock would follow. The two
  // blanks before this zero must survive, so the reader may not trim.
  b[3 + sizeof title] = 0;
  TagFields f;
  ASSERT_EQ(ReadTagBlock(b.data(), b.size(), &f), ParseResult::Ok);
  EXPECT_EQ(std::memcmp(f.title, title, sizeof title), 0) << Printable(reinterpret_cast<uint8_t*>(f.title), 8);
  EXPECT_EQ(f.title[sizeof title], '\0');
}

// Every length from 0 to 128: the reader takes only the bytes given (each run
// gets an exactly sized heap copy, so a sanitizer sees any overrun), and each
// field holds the part of it that lies within them.
TEST(TagBlockRead, TruncationSweep) {
  std::vector<uint8_t> full = FullBlock();
  // Gives the block track 9, so the comment is 28 characters wide in this test.
  full[125] = 0;
  full[126] = 9;
  for (size_t n = 0; n <= kTagBlockSize; ++n) {
    SCOPED_TRACE("length " + std::to_string(n));
    std::vector<uint8_t> part(full.begin(), full.begin() + n);
    TagFields f;
    ParseResult r = ReadTagBlock(part.empty() ? nullptr : part.data(), n, &f);
    // The marker itself is incomplete below three bytes, so there are no fields to compare.
    if (n < 3) {
      EXPECT_EQ(r, ParseResult::Absent);
      continue;
    }
    ASSERT_EQ(r, ParseResult::Ok);
    auto expectField = [&](const char* slot, size_t offset, size_t size) {
      // A cut at 50 leaves the title whole, gives the artist 50 - 33 = 17 characters and the album
      // none. The test against offset comes first because n - offset is unsigned and would wrap.
      size_t have = n > offset ? std::min(n - offset, size) : 0;
      EXPECT_EQ(std::string(slot), std::string(reinterpret_cast<const char*>(&full[offset]), have))
          << "field at " << offset;
    };
    expectField(f.title, 3, 30);
    expectField(f.artist, 33, 30);
    expectField(f.album, 63, 30);
    expectField(f.year, 93, 4);
    expectField(f.comment, 97, 28);
    // Byte 126 exists only from length 127 on. At 126 the zero in byte 125 is already there but
    // the number is not, so the track stays 0. The genre needs all 128 bytes.
    EXPECT_EQ(f.track, n > 126 ? 9 : 0);
    EXPECT_EQ(f.genre, n > 127 ? 17 : 0);
  }
}

TEST(TagBlockWrite, Cases) {
  struct Case {
    const char* name;
    const char* comment;
    int32_t track;
    int32_t genre;
    uint8_t byte125, byte126, byte127;
    const char* commentBytes;  // as stored, up to the track bytes
  };
  // Only track 0 means no track: then bytes 125 and 126 take the 29th and 30th comment characters,
  // here '9' and '0'. Any other value claims both bytes, even -1, which is stored as 0 and 255.
  // Genre 0x1FF likewise keeps its low byte, 255.
  const Case cases[] = {
      {"track 5 cuts a 30-char comment to 28", "123456789012345678901234567890", 5, 17, 0, 5, 17,
       "1234567890123456789012345678"},
      {"no track keeps 30 chars", "123456789012345678901234567890", 0, 0, '9', '0', 0,
       "1234567890123456789012345678"},
      {"short comment zero-filled", "hi", 0, 12, 0, 0, 12, "hi"},
      {"negative track gives its low byte", "", -1, 12, 0, 255, 12, ""},
      {"genre above 255 gives its low byte", "", 0, 0x1FF, 0, 0, 255, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TagFields f{};
    SetText(f.title, sizeof f.title, "T");
    SetText(f.comment, sizeof f.comment, c.comment);
    f.track = c.track;
    f.genre = c.genre;
    uint8_t b[kTagBlockSize];
    // The check at the end of the loop looks for this fill, so no row may expect 0xAA as output; a
    // genre of 170, for instance, would fail there.
    std::memset(b, 0xAA, sizeof b);
    WriteTagBlock(f, b);
    EXPECT_EQ(std::memcmp(b, "TAG", 3), 0);
    EXPECT_EQ(b[125], c.byte125) << Printable(b + 97, 31);
    EXPECT_EQ(b[126], c.byte126);
    EXPECT_EQ(b[127], c.byte127);
    std::string stored(reinterpret_cast<const char*>(b + 97), std::strlen(c.commentBytes));
    EXPECT_EQ(stored, c.commentBytes);
    // The rest of the comment must be zeros up to byte 124; bytes 125 and 126 have been checked
    // above.
    for (size_t i = 97 + std::strlen(c.commentBytes); i < 125; ++i) EXPECT_EQ(b[i], 0) << "byte " << i;
    // Every byte was written: none of the fill pattern is left.
    for (size_t i = 0; i < kTagBlockSize; ++i) EXPECT_NE(b[i], 0xAA) << "byte " << i << " not written";
  }
}

TEST(TagBlockWrite, RoundTripsThroughTheReader) {
  TagFields in{};
  SetText(in.title, sizeof in.title, "ABCDEFGHIJKLMNOPQRSTUVWXYZABCD");
  SetText(in.artist, sizeof in.artist, "Artist");
  SetText(in.album, sizeof in.album, "Album \xE4");
  SetText(in.year, sizeof in.year, "2001");
  SetText(in.comment, sizeof in.comment, "comment");
  in.track = 12;
  in.genre = 67;
  uint8_t b[kTagBlockSize];
  WriteTagBlock(in, b);
  TagFields out;
  ASSERT_EQ(ReadTagBlock(b, sizeof b, &out), ParseResult::Ok);
  // The comparison covers whole slots, not just the strings, so the reader must also zero the
  // bytes behind each text. The comment is short enough that the track cuts nothing off.
  EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0) << "title " << out.title << " artist " << out.artist;
}

#ifndef _WIN32
// Blocks that Debian's lame writes read as it was told; blocks that the
// writer makes read back in eyeD3 as they were given.
TEST(TagBlockRealFiles, LameBlocksRead) {
  struct Case {
    // Pasted unchanged into the command line, so texts with blanks bring their own quotes.
    const char* options;
    const char* title;
    const char* comment;
    int32_t track;
    int32_t genre;
  };
  // The second comment is exactly 30 characters and comes without a track, so it has to fill bytes
  // 97 to 126. Without --tg the genre is expected to be 255, which differs from 0, the number for
  // Blues.
  const Case cases[] = {
      {"--tt Title --ta Artist --tl Album --ty 1999 --tc Comment --tn 3 --tg Rock", "Title", "Comment", 3, 17},
      {"--tt 'A title of exactly thirty!' --tc 'A comment of thirty characters' --tg Blues",
       "A title of exactly thirty!", "A comment of thirty characters", 0, 0},
      {"--tt Solo", "Solo", "", 0, 255},
  };
  const std::string wav = tooltest::ToneWav(44100, 2);
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string out = tooltest::Scratch("v1_" + std::to_string(index++) + ".mp3");
    ASSERT_TRUE(tooltest::Run("lame --quiet -b 64 --id3v1-only " + std::string(c.options) + " '" + wav + "' '" +
                              out + "'"));
    const std::vector<uint8_t> file = tooltest::ReadAll(out);
    // Guards the subtraction below: in a file shorter than a block, the pointer would land before
    // the buffer.
    ASSERT_GT(file.size(), kTagBlockSize);
    TagFields f;
    ASSERT_EQ(ReadTagBlock(file.data() + file.size() - kTagBlockSize, kTagBlockSize, &f), ParseResult::Ok);
    EXPECT_EQ(std::string(f.title), c.title);
    EXPECT_EQ(std::string(f.comment), c.comment);
    EXPECT_EQ(f.track, c.track);
    EXPECT_EQ(f.genre, c.genre);
  }
}

TEST(TagBlockRealFiles, WrittenBlocksReadInEyeD3) {
  struct Case {
    const char* title;
    const char* artist;
    int32_t track;
    int32_t genre;
    // Each entry is searched for as a substring, so its place in the listing does not matter.
    std::vector<std::string> lines;  // in eyeD3's listing
  };
  const Case cases[] = {
      {"Title", "Artist", 5, 17, {"title: Title", "artist: Artist", "track: 5", "genre: Rock (id 17)"}},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCD", "X", 0, 67, {"title: ABCDEFGHIJKLMNOPQRSTUVWXYZABCD", "(id 67)"}},
  };
  const std::string wav = tooltest::ToneWav(44100, 2);
  const std::string plain = tooltest::Scratch("plain.mp3");
  // Encoded once without tag options. Each case appends its block to a fresh copy of these bytes,
  // so blocks never pile up.
  ASSERT_TRUE(tooltest::Run("lame --quiet -b 64 '" + wav + "' '" + plain + "'"));
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TagFields f{};
    SetText(f.title, sizeof f.title, c.title);
    SetText(f.artist, sizeof f.artist, c.artist);
    SetText(f.year, sizeof f.year, "2001");
    f.track = c.track;
    f.genre = c.genre;
    std::vector<uint8_t> file = tooltest::ReadAll(plain);
    uint8_t block[kTagBlockSize];
    WriteTagBlock(f, block);
    file.insert(file.end(), block, block + kTagBlockSize);
    const std::string out = tooltest::Scratch("written_" + std::to_string(index++) + ".mp3");
    tooltest::WriteAll(out, file);
    // The -1 option limits eyeD3 to ID3v1 tags, and --no-color keeps escape codes from splitting
    // the text searched for.
    const std::string listing = tooltest::Capture("eyeD3 -1 --no-color '" + out + "'");
    for (const std::string& line : c.lines) EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
  }
}
#endif

}  // namespace
