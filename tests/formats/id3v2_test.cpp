/*
 * Checks how ID3v2 tags at the start of a file are measured and skipped, from a single header up
 * to several tags in a row. Most inputs are built in memory by Tag and Cat and run through tables
 * of cases that state the expected result, size and further bytes needed. SkipByReads plays the
 * caller with a file: it adds each total to its offset and reads on until the needed count is 0.
 * The same loop is then run over files written by lame and ffmpeg, where the offset it reaches
 * must hold a frame header.
 */
#include "formats/id3v2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats/frame_header.h"
#include "tests/formats/tool_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A tag of the given body size, its header's version and flags as given.
Bytes Tag(uint32_t body, uint8_t major = 3, uint8_t flags = 0) {
  // The size leaves out the header and any footer and takes seven bits to a byte: 300000 is 00 12
  // 27 60.
  Bytes t = {'I', 'D', '3', major, 0, flags,
             static_cast<uint8_t>((body >> 21) & 0x7F), static_cast<uint8_t>((body >> 14) & 0x7F),
             static_cast<uint8_t>((body >> 7) & 0x7F), static_cast<uint8_t>(body & 0x7F)};
  // The filler is 'x', which starts neither a tag nor a frame, so a walk that lands inside a body
  // finds nothing there.
  t.resize(kId3v2HeaderSize + body, 'x');
  // Only a 2.4 tag gets a footer, ten bytes that the size does not count: Tag(20, 4, 0x10) is 10 +
  // 20 + 10 = 40 bytes long.
  if (major == 4 && (flags & 0x10)) {
    Bytes footer = {'3', 'D', 'I', major, 0, flags, t[6], t[7], t[8], t[9]};
    t.insert(t.end(), footer.begin(), footer.end());
  }
  return t;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Twelve bytes, more than the ten of a tag header, so that a buffer ending with it is long enough
// to show that no further tag follows.
const Bytes kFrameStart = {0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0, 0, 0, 0, 0};

const char* Name(ParseResult r) {
  return r == ParseResult::Ok ? "Ok" : r == ParseResult::Absent ? "Absent" : "Malformed";
}

TEST(Id3v2Header, Cases) {
  struct Case {
    const char* name;
    Bytes bytes;
    ParseResult result;
    uint64_t size;
  };
  // Only the ten header bytes matter, so a size may be given without its body, as in the largest
  // one. Input that does not begin with "ID3" is Absent; once it does, a bad version, revision or
  // size byte, or too few bytes, makes it Malformed.
  const Case cases[] = {
      {"frame sync", kFrameStart, ParseResult::Absent, 0},
      {"empty v2.3 tag", Tag(0), ParseResult::Ok, 10},
      {"v2.3 with 1000-byte body", Tag(1000), ParseResult::Ok, 1010},
      {"v2.2", Tag(5, 2), ParseResult::Ok, 15},
      {"v2.4 footer adds 10", Tag(20, 4, 0x10), ParseResult::Ok, 40},
      {"footer flag outside v2.4 adds nothing", Bytes{'I', 'D', '3', 3, 0, 0x10, 0, 0, 0, 20}, ParseResult::Ok, 30},
      {"largest syncsafe size", Bytes{'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, ParseResult::Ok,
       10 + 0x0FFFFFFFu},
      {"major 0xFF", Bytes{'I', 'D', '3', 0xFF, 0, 0, 0, 0, 0, 0}, ParseResult::Malformed, 0},
      {"revision 0xFF", Bytes{'I', 'D', '3', 3, 0xFF, 0, 0, 0, 0, 0}, ParseResult::Malformed, 0},
      {"size byte with top bit", Bytes{'I', 'D', '3', 3, 0, 0, 0, 0, 0x80, 0}, ParseResult::Malformed, 0},
      {"header cut short", Bytes{'I', 'D', '3', 3, 0, 0}, ParseResult::Malformed, 0},
      {"lower-case id", Bytes{'i', 'd', '3', 3, 0, 0, 0, 0, 0, 0}, ParseResult::Absent, 0},
      {"footer id at the start", Bytes{'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, 0}, ParseResult::Absent, 0},
      {"empty", Bytes{}, ParseResult::Absent, 0},
  };
  for (const Case& c : cases) {
    // 99 is no expected size, so the rows with 0 prove that the function sets it on failure too.
    uint64_t size = 99;
    ParseResult r = ReadId3v2Header(c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size(), &size);
    EXPECT_EQ(r, c.result) << c.name << ": expected " << Name(c.result) << ", got " << Name(r);
    EXPECT_EQ(size, c.size) << c.name;
  }
}

TEST(Id3v2TotalSize, Cases) {
  struct Case {
    const char* name;
    Bytes bytes;
    ParseResult result;
    uint64_t total;
    // How many bytes the buffer must hold, counted from its start, before the answer can be final;
    // 0 when it already is.
    uint64_t needed;
  };
  const Bytes big = Tag(300000);
  const Bytes bigHead(big.begin(), big.begin() + 10240);  // one read of a file with a big cover
  // After a tag another header may follow, so a buffer ending at 60 needs 70. Two bytes FF FB
  // settle it, as they cannot begin "ID3", while "ID" alone still can. A bad second header keeps
  // the 60 bytes of the first tag in the total.
  const Case cases[] = {
      {"no tag", kFrameStart, ParseResult::Absent, 0, 0},
      {"one tag, then a frame", Cat({Tag(100), kFrameStart}), ParseResult::Ok, 110, 0},
      {"three tags in a row", Cat({Tag(100), Tag(0, 4, 0x10), Tag(7, 2), kFrameStart}), ParseResult::Ok,
       110 + 20 + 17, 0},
      {"tag reaches past the buffer", bigHead, ParseResult::Ok, 300010, 300020},
      {"buffer ends with the tag", Tag(50), ParseResult::Ok, 60, 70},
      {"buffer ends inside the next header", Cat({Tag(50), Bytes{'I', 'D', '3', 4}}), ParseResult::Ok, 60, 70},
      {"a few bytes of something else after it", Cat({Tag(50), Bytes{0xFF, 0xFB}}), ParseResult::Ok, 60, 0},
      {"bad second header", Cat({Tag(50), Bytes{'I', 'D', '3', 3, 0, 0, 0x80, 0, 0, 0}, kFrameStart}),
       ParseResult::Malformed, 60, 0},
      {"bad first header", Bytes{'I', 'D', '3', 0xFF, 0, 0, 0, 0, 0, 0, 0xFF}, ParseResult::Malformed, 0, 0},
      {"empty buffer", Bytes{}, ParseResult::Absent, 0, 10},
      {"just \"ID\"", Bytes{'I', 'D'}, ParseResult::Absent, 0, 10},
      {"junk before the frame", Cat({Bytes(100, 0), kFrameStart}), ParseResult::Absent, 0, 0},
  };
  for (const Case& c : cases) {
    uint64_t total = 99, needed = 99;
    ParseResult r = Id3v2TotalSize(c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size(), &total, &needed);
    EXPECT_EQ(r, c.result) << c.name << ": expected " << Name(c.result) << ", got " << Name(r);
    EXPECT_EQ(total, c.total) << c.name;
    EXPECT_EQ(needed, c.needed) << c.name;
  }
}

// How a caller with a file walks the tags: read a buffer, and while the answer
// is not final, read again at the end of the tags found so far.
uint64_t SkipByReads(const Bytes& file, size_t readSize, ParseResult* last) {
  // Offset in the file of the next read. Each total counts from the start of its own buffer, so
  // the totals add up.
  uint64_t skip = 0;
  for (int reads = 0; reads < 1000; ++reads) {
    size_t n = skip < file.size() ? std::min(readSize, static_cast<size_t>(file.size() - skip)) : 0;
    uint64_t total = 0, needed = 0;
    *last = Id3v2TotalSize(n ? file.data() + skip : nullptr, n, &total, &needed);
    skip += total;
    // Ends on damage, on a final answer, or when no whole header fits behind the tags found. Reads
    // must be at least ten bytes long: with fewer, no header is ever complete and skip would not
    // move.
    if (*last == ParseResult::Malformed || needed == 0 || skip + kId3v2HeaderSize > file.size()) return skip;
  }
  ADD_FAILURE() << "no end after 1000 reads";
  return skip;
}

TEST(Id3v2TotalSize, ReadsInSmallPiecesAgreeWithTheWhole) {
  const Bytes file = Cat({Tag(300000), Tag(3), Tag(20, 4, 0x10), kFrameStart, Bytes(500, 0)});
  const uint64_t expected = 300010 + 13 + 40;
  // 10 is just one header, so each tag takes a read of its own: the offset goes to 300010, 300023
  // and 300063. The largest size takes the whole file at once.
  for (size_t readSize : {10, 11, 64, 4096, 10240, 1 << 20}) {
    ParseResult last;
    EXPECT_EQ(SkipByReads(file, readSize, &last), expected) << "read size " << readSize;
    // Ok or Absent are both right here: Absent comes when the last read starts at the frame
    // itself.
    EXPECT_NE(last, ParseResult::Malformed) << "read size " << readSize;
  }
}

// Every length of a stream of two tags and a frame: the answer is either not
// final yet or agrees with the one for the whole stream.
TEST(Id3v2TotalSize, TruncationSweep) {
  const Bytes full = Cat({Tag(30), Tag(5, 4, 0x10), kFrameStart});
  const uint64_t whole = 40 + 25;
  for (size_t n = 0; n <= full.size(); ++n) {
    Bytes part(full.begin(), full.begin() + n);  // exactly sized, for the sanitizers
    uint64_t total = 0, needed = 0;
    ParseResult r = Id3v2TotalSize(n ? part.data() : nullptr, n, &total, &needed);
    SCOPED_TRACE("length " + std::to_string(n) + " result " + Name(r) + " total " + std::to_string(total) +
                 " needed " + std::to_string(needed));
    ASSERT_NE(r, ParseResult::Malformed);
    // A needed count no larger than n would have the caller read the same bytes again without end.
    // At n = 40 the first tag is complete, yet the answer waits for 50 bytes, as a second header
    // may follow.
    if (needed != 0) {
      EXPECT_GT(needed, n);
      EXPECT_LE(total, whole);
    } else {
      EXPECT_EQ(total, whole);
    }
  }
}

#ifndef _WIN32
// Tags as Debian's lame and ffmpeg write them: the skip must land on the first
// frame header.
TEST(Id3v2RealFiles, SkipLandsOnTheFirstFrame) {
  const std::string wav = tooltest::ToneWav(44100, 2);
  const std::string picture = tooltest::Scratch("cover.jpg");
  // A 300 KB picture: a JPEG start marker is all lame looks at.
  {
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
    // A fixed start value gives the same bytes on every run. The unsigned product wraps around by
    // design, and bits 16 to 23 are used.
    for (uint32_t i = 0, x = 1; i < 300000; ++i) {
      x = x * 1103515245u + 12345u;
      jpeg.push_back(static_cast<uint8_t>(x >> 16));
    }
    // The stream is a temporary, closed at the end of this statement, so the picture is complete
    // on disk before lame opens it.
    std::ofstream(picture, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
  }
  struct Case {
    const char* name;
    std::string command;  // %in and %out are replaced
    bool tagged;
  };
  const Case cases[] = {
      {"lame --add-id3v2 with a 300 KB picture",
       "lame --quiet -b 128 --add-id3v2 --tt Title --ta Artist --ti '" + picture + "' %in %out", true},
      {"lame ID3v1 and v2 together", "lame --quiet -V 4 --add-id3v2 --tt Title --tg Rock %in %out", true},
      {"ffmpeg ID3v2.4", "ffmpeg -v error -y -i %in -c:a libmp3lame -b:a 96k -metadata title=Title %out", true},
      {"lame without tags", "lame --quiet -b 128 %in %out", false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = tooltest::Scratch("id3v2_" + std::to_string(index++) + ".mp3");
    std::string cmd = c.command;
    // Replaces until none is left, so the path put in must not contain the mark itself. The quotes
    // keep a path with spaces together in the shell.
    for (size_t at; (at = cmd.find("%in")) != std::string::npos;) cmd.replace(at, 3, "'" + wav + "'");
    for (size_t at; (at = cmd.find("%out")) != std::string::npos;) cmd.replace(at, 4, "'" + out + "'");
    ASSERT_TRUE(tooltest::Run(cmd)) << cmd;
    const Bytes file = tooltest::ReadAll(out);
    ParseResult last;
    // One read is far smaller than the tag with the picture, so that case needs at least a second
    // read at the tag's end.
    const uint64_t skip = SkipByReads(file, 10240, &last);
    EXPECT_NE(last, ParseResult::Malformed);
    EXPECT_EQ(skip > 0, c.tagged) << "skip " << skip;
    // Stops the case here, since file.size() - skip below would wrap around if the skip ran past
    // the end.
    ASSERT_LT(skip, file.size());
    FrameHeader header;
    EXPECT_EQ(ParseFrameHeader(file.data() + skip, file.size() - skip, &header), ParseResult::Ok)
        << "no frame header at " << skip;
  }
}
#endif

}  // namespace
