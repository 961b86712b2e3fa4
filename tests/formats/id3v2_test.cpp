/*
 * Checks the ID3v2 building blocks against bytes written out by hand: measuring tags, writing and
 * reading tag and frame headers, unsynchronisation, and the cursor that walks a tag's stored
 * bytes. Tag and Cat assemble the input for the size tests, whose tables compare result and
 * outputs together. SkipByReads plays the part of a caller that holds only a buffer at a time, and
 * it serves both the synthetic files and the real ones. The last test, left out on Windows, has
 * lame and ffmpeg write files and checks that the skip ends on a frame header.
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
  // The size goes out seven bits to a byte: 300000 becomes 0, 18, 39, 96, since 18 * 16384 + 39 *
  // 128 + 96 = 300000. It counts the body only, neither the header nor a footer.
  Bytes t = {'I', 'D', '3', major, 0, flags,
             static_cast<uint8_t>((body >> 21) & 0x7F), static_cast<uint8_t>((body >> 14) & 0x7F),
             static_cast<uint8_t>((body >> 7) & 0x7F), static_cast<uint8_t>(body & 0x7F)};
  // Filled with 'x' because these tests only measure tags. The body holds no frames, so it is of
  // no use to a reader of fields.
  t.resize(kId3v2HeaderSize + body, 'x');
  // Only 2.4 has a footer, and it comes on top of the stated size: Tag(20, 4, 0x10) is 10 + 20 +
  // 10 = 40 bytes long.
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

// Twelve bytes, longer than a tag header, so a buffer that holds it whole is enough to decide that
// no further tag follows.
const Bytes kFrameStart = {0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0, 0, 0, 0, 0};

const char* Name(ParseResult r) {
  return r == ParseResult::Ok ? "Ok" : r == ParseResult::Absent ? "Absent" : "Malformed";
}

// The size is that of the whole tag with header and footer. Only the header has to be in the
// buffer: the largest size is accepted from ten bytes.
TEST(Id3v2Header, Cases) {
  struct Case {
    const char* name;
    Bytes bytes;
    ParseResult result;
    uint64_t size;
  };
  // The id decides between the two failures. Without "ID3" at the start there is no tag and the
  // answer is Absent, even for an empty buffer. With it, a bad version, a size byte above 0x7F or
  // too few bytes make it Malformed. The footer flag counts only in 2.4, so with 2.3 the size
  // stays 10 + 20 = 30.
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
    // Preset to a value no case expects, so a size of 0 shows that failures clear the output.
    uint64_t size = 99;
    ParseResult r = ReadId3v2Header(c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size(), &size);
    EXPECT_EQ(r, c.result) << c.name << ": expected " << Name(c.result) << ", got " << Name(r);
    EXPECT_EQ(size, c.size) << c.name;
  }
}

// total is the length of the tags found so far, counted from the start of the buffer. needed is 0
// once the answer is final, otherwise the number of bytes the buffer must hold before more can be
// said. Absent on its own is therefore not final: an empty buffer gives Absent with needed 10.
TEST(Id3v2TotalSize, Cases) {
  struct Case {
    const char* name;
    Bytes bytes;
    ParseResult result;
    uint64_t total;
    uint64_t needed;
  };
  const Bytes big = Tag(300000);
  const Bytes bigHead(big.begin(), big.begin() + 10240);  // one read of a file with a big cover
  // needed is the end of the tags plus one more header, as another tag may follow: 300010 + 10 =
  // 300020 for the big one, 60 + 10 = 70 for a buffer that ends with its tag. Two bytes that
  // cannot begin "ID3" settle the matter at once, whereas "ID" does not. A bad second header still
  // reports the 60 bytes of the good tag before it.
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
  uint64_t skip = 0;
  // The bound turns a walk that makes no progress into a test failure instead of a hang.
  for (int reads = 0; reads < 1000; ++reads) {
    // A tag can claim more bytes than the file has, which puts skip past the end. The comparison
    // keeps the subtraction from wrapping, and n becomes 0.
    size_t n = skip < file.size() ? std::min(readSize, static_cast<size_t>(file.size() - skip)) : 0;
    uint64_t total = 0, needed = 0;
    *last = Id3v2TotalSize(n ? file.data() + skip : nullptr, n, &total, &needed);
    // The buffer started at skip, so total is relative to it and is added, not assigned. On a bad
    // header it still covers the good tags in front.
    skip += total;
    // Stops on damage, on a final answer, or when fewer than ten bytes are left, as no further
    // header could fit there.
    if (*last == ParseResult::Malformed || needed == 0 || skip + kId3v2HeaderSize > file.size()) return skip;
  }
  ADD_FAILURE() << "no end after 1000 reads";
  return skip;
}

// The place where the walk ends must not depend on how the file is cut into reads.
TEST(Id3v2TotalSize, ReadsInSmallPiecesAgreeWithTheWhole) {
  const Bytes file = Cat({Tag(300000), Tag(3), Tag(20, 4, 0x10), kFrameStart, Bytes(500, 0)});
  const uint64_t expected = 300010 + 13 + 40;
  // Ten is the least that works, a whole tag header. With it the walk goes 300010, 300023, 300063,
  // one tag a read, and a last read sees the frame. The largest size holds the whole file and
  // needs a single call.
  for (size_t readSize : {10, 11, 64, 4096, 10240, 1 << 20}) {
    ParseResult last;
    EXPECT_EQ(SkipByReads(file, readSize, &last), expected) << "read size " << readSize;
    // The last result itself differs with the read size: Absent when the last buffer begins at the
    // frame, Ok when it still held a tag. Both are right, so only Malformed is excluded.
    EXPECT_NE(last, ParseResult::Malformed) << "read size " << readSize;
  }
}

// Every length of a stream of two tags and a frame: the answer is either not
// final yet or agrees with the one for the whole stream.
TEST(Id3v2TotalSize, TruncationSweep) {
  const Bytes full = Cat({Tag(30), Tag(5, 4, 0x10), kFrameStart});
  // 10 + 30 for the first tag, and 10 + 5 + 10 for the second with its footer.
  const uint64_t whole = 40 + 25;
  for (size_t n = 0; n <= full.size(); ++n) {
    Bytes part(full.begin(), full.begin() + n);  // exactly sized, for the sanitizers
    uint64_t total = 0, needed = 0;
    ParseResult r = Id3v2TotalSize(n ? part.data() : nullptr, n, &total, &needed);
    SCOPED_TRACE("length " + std::to_string(n) + " result " + Name(r) + " total " + std::to_string(total) +
                 " needed " + std::to_string(needed));
    // A header that is merely cut is no damage here. ReadId3v2Header calls such bytes Malformed,
    // but Id3v2TotalSize must ask for more, or a caller would give up on a good file at an unlucky
    // buffer end.
    ASSERT_NE(r, ParseResult::Malformed);
    if (needed != 0) {
      // needed must lie beyond what was given, otherwise a caller that reads up to it would ask
      // the same question again.
      EXPECT_GT(needed, n);
      EXPECT_LE(total, whole);
    } else {
      EXPECT_EQ(total, whole);
    }
  }
}

// The header and footer writers are the parsers' inverse.
TEST(Id3v2Header, WritersAreTheParsersInverse) {
  struct Case {
    const char* name;
    int major, revision;
    uint8_t flags;
    uint32_t bodySize;
    Bytes header;
  };
  // The sizes show the seven-bit split: 1000 is 7 * 128 + 104, hence 0x07 0x68, and 128 is 1 * 128
  // + 0, hence 1 and 0.
  const Case cases[] = {
      {"2.3, empty", 3, 0, 0, 0, {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0}},
      {"2.2 unsynchronised", 2, 0, 0x80, 1000, {'I', 'D', '3', 2, 0, 0x80, 0, 0, 0x07, 0x68}},
      {"2.4 with a footer", 4, 1, 0x10, 0x0FFFFFFF, {'I', 'D', '3', 4, 1, 0x10, 0x7F, 0x7F, 0x7F, 0x7F}},
      {"2.3 extended, experimental", 3, 0, 0x60, 128, {'I', 'D', '3', 3, 0, 0x60, 0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Id3v2Header fields{};
    fields.major = c.major;
    fields.revision = c.revision;
    fields.flags = c.flags;
    fields.bodySize = c.bodySize;
    uint8_t header[kId3v2HeaderSize];
    WriteId3v2Header(fields, header);
    EXPECT_EQ(Bytes(header, header + sizeof header), c.header);
    Id3v2Header back{};
    ASSERT_EQ(ParseId3v2Header(header, sizeof header, &back), ParseResult::Ok);
    EXPECT_EQ(back.major, c.major);
    EXPECT_EQ(back.revision, c.revision);
    EXPECT_EQ(back.flags, c.flags);
    EXPECT_EQ(back.bodySize, c.bodySize);
    uint8_t footer[kId3v2FooterSize];
    WriteId3v2Footer(fields, footer);
    EXPECT_EQ(Bytes(footer, footer + 3), Bytes({'3', 'D', 'I'}));
    EXPECT_TRUE(std::equal(header + 3, header + sizeof header, footer + 3)) << "the footer repeats the header";
    // WriteId3v2Footer writes the ten bytes for whatever version it is given, but the parser
    // accepts them only where a footer may exist, in 2.4 with the flag set. The other rows
    // therefore expect Malformed from well-formed bytes.
    const bool hasFooter = c.major == 4 && (c.flags & kId3v2FooterFlag) != 0;
    EXPECT_EQ(ParseId3v2Footer(footer, sizeof footer, &back), hasFooter ? ParseResult::Ok : ParseResult::Malformed);
  }
  // Syncsafe numbers: every value's bytes read back, a byte's top bit never set.
  for (uint32_t v = 0; v <= kId3v2SyncsafeMax; v = v * 3 + 1) {
    // The step takes v through 0, 1, 4, 13, 40 and so on, a sample over all magnitudes. It cannot
    // wrap: the largest value times three is still below 2^32, so the loop ends.
    uint8_t bytes[4];
    WriteSyncsafe32(bytes, v);
    uint32_t back = 0;
    ASSERT_TRUE(ReadSyncsafe32(bytes, &back)) << v;
    EXPECT_EQ(back, v);
  }
}

// Frame headers of each version written and read back, and the flags a
// reader takes them by.
TEST(Id3v2FrameHeader, WriterAndReader) {
  struct Case {
    const char* name;
    int major;
    const char* id;
    uint32_t size;
    uint8_t format;
    Bytes bytes;
  };
  // A 2.2 header is six bytes, three of id and three of size, without flags. In 2.3 the size is a
  // plain big-endian number, in 2.4 a syncsafe one: 300 is 2 * 128 + 44, stored as 2 and 0x2C.
  const Case cases[] = {
      {"2.2", 2, "TT2", 0x012345, 0, {'T', 'T', '2', 0x01, 0x23, 0x45}},
      {"2.3, a plain size", 3, "TIT2", 0x00012345, 0x20, {'T', 'I', 'T', '2', 0, 1, 0x23, 0x45, 0, 0x20}},
      {"2.4, a syncsafe size", 4, "COMM", 300, 0x02, {'C', 'O', 'M', 'M', 0, 0, 2, 0x2C, 0, 0x02}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t out[kId3v2FrameHeaderMax] = {};
    const size_t n = WriteId3v2FrameHeader(c.major, c.id, c.size, c.format, out);
    ASSERT_EQ(n, Id3v2FrameHeaderSize(c.major));
    EXPECT_EQ(Bytes(out, out + n), c.bytes);
    Id3v2FrameHeader f{};
    ASSERT_TRUE(ReadId3v2FrameHeader(out, c.major, &f));
    EXPECT_STREQ(f.id, c.id);
    EXPECT_TRUE(f.sizeSound);
    EXPECT_EQ(f.size, c.size);
    EXPECT_EQ(f.format, c.format);
    // The writer takes no status flags, so the byte reads back as 0.
    EXPECT_EQ(f.status, 0);
  }
  Id3v2FrameHeader f{};
  const uint8_t lower[] = {'t', 'i', 't', '2', 0, 0, 0, 1, 0, 0};
  EXPECT_FALSE(ReadId3v2FrameHeader(lower, 3, &f)) << "a frame id is capitals and digits";
  // In 2.4 the byte 0xC8 has its top bit set and cannot be part of a syncsafe size. The header is
  // accepted all the same, with the size marked unsound and the plain reading kept beside it, so
  // the caller can decide whether the tag was written with plain sizes.
  const uint8_t plain[] = {'T', 'I', 'T', '2', 0, 0, 0, 0xC8, 0, 0};
  ASSERT_TRUE(ReadId3v2FrameHeader(plain, 4, &f));
  EXPECT_FALSE(f.sizeSound) << "200 is no syncsafe number";
  EXPECT_EQ(f.plain, 200u);

  // Two separate questions. defined says whether the version knows every flag that is set,
  // readable whether the body can be used as it lies there. A compressed frame is defined but not
  // readable, and an unknown bit does not make a frame unreadable.
  struct Flags {
    const char* name;
    int major;
    uint8_t status, format;
    bool defined, readable;
  };
  // The same bit means different things by version: 0x40 is encryption in 2.3 but a group id in
  // 2.4, where 0x43 adds unsynchronisation and a data length. This is why both functions take the
  // major version.
  const Flags flags[] = {
      {"2.3 grouped, read only", 3, 0x20, 0x20, true, true}, {"2.3 compressed", 3, 0, 0x80, true, false},
      {"2.3 encrypted", 3, 0, 0x40, true, false},            {"2.3 an undefined format flag", 3, 0, 0x10, false, true},
      {"2.3 an undefined status flag", 3, 0x10, 0, false, true},
      {"2.4 grouped, unsynchronised, data length", 4, 0x70, 0x43, true, true},
      {"2.4 compressed", 4, 0, 0x08, true, false},           {"2.4 encrypted", 4, 0, 0x04, true, false},
      {"2.4 an undefined format flag", 4, 0, 0x20, false, true},
      {"2.4 an undefined status flag", 4, 0x80, 0, false, true},
  };
  for (const Flags& c : flags) {
    SCOPED_TRACE(c.name);
    Id3v2FrameHeader frame{};
    frame.status = c.status;
    frame.format = c.format;
    EXPECT_EQ(Id3v2FrameFlagsDefined(frame, c.major), c.defined);
    EXPECT_EQ(Id3v2FrameReadable(frame, c.major), c.readable);
  }
}

// Unsynchronisation and its undoing, over bytes rich in 0xFF, zeros and
// bytes that could pass for a sync.
TEST(Id3v2Unsync, ResyncUndoesIt) {
  // A fixed seed gives the same bytes on every run, so a failing round can be repeated.
  uint32_t seed = 5;
  const uint8_t alphabet[] = {0xFF, 0x00, 0xE0, 0xFB, 0x7F, 0x41};
  for (int round = 0; round < 500; ++round) {
    // Lengths run from 0 to 39 and repeat, which covers the empty input and many strings that end
    // in 0xFF.
    Bytes bytes(static_cast<size_t>(round % 40));
    for (uint8_t& b : bytes) {
      seed = seed * 1664525u + 1013904223u;
      // Taken from the top bits, since the low bits of such a generator repeat after a short
      // period.
      b = alphabet[(seed >> 24) % sizeof alphabet];
    }
    Bytes stored = UnsynchroniseId3v2(bytes);
    for (size_t i = 0; i < stored.size(); ++i) {
      // A 0xFF at the very end counts as unprotected too: whatever is stored behind the tag could
      // complete a sync.
      const bool falseSync = stored[i] == 0xFF && (i + 1 == stored.size() || stored[i + 1] >= 0xE0);
      ASSERT_FALSE(falseSync) << "round " << round << ": a 0xFF at " << i << " unprotected";
    }
    // ResyncId3v2 works in place and returns the shorter length, so the vector has to be cut to it
    // before the comparison.
    stored.resize(ResyncId3v2(stored.data(), stored.size()));
    ASSERT_EQ(stored, bytes) << "round " << round;
  }
}

// The cursor's source over a vector. It gives a short count at the end and 0 beyond, which is how
// the cursor learns that the source ends before the tag.
size_t ReadBytes(void* context, uint64_t offset, uint8_t* buffer, size_t count) {
  const Bytes* b = static_cast<const Bytes*>(context);
  if (offset >= b->size()) return 0;
  const size_t n = std::min<size_t>(count, b->size() - static_cast<size_t>(offset));
  std::copy(b->begin() + static_cast<std::ptrdiff_t>(offset), b->begin() + static_cast<std::ptrdiff_t>(offset + n),
            buffer);
  return n;
}

// The cursor over a tag's stored bytes: the zero that unsynchronisation put
// behind a 0xFF goes with it, and a source that ends before the tag is cut.
TEST(Id3v2Cursor, StoredBytesAsTheFramesSeeThem) {
  // Undone, these eight bytes are six: A, FF, B, FF, 00, C. Of the two zeros behind the second
  // 0xFF one was inserted and one is data.
  const Bytes stored = {'A', 0xFF, 0x00, 'B', 0xFF, 0x00, 0x00, 'C'};
  // The cast is needed only because the context is a plain void pointer. ReadBytes turns it back
  // into a pointer to const and does not write.
  const Id3v2Source source = {const_cast<Bytes*>(&stored), ReadBytes};
  {
    // The numbers are the offsets of the tag's start and end in the source, and the flag says
    // whether inserted zeros are to be dropped. Take counts bytes as the frames see them, position
    // and storedLeft count them as stored.
    Id3v2Cursor c(source, 0, stored.size(), true);
    uint8_t b[3] = {};
    ASSERT_TRUE(c.Take(b, 2));
    EXPECT_EQ(Bytes(b, b + 2), Bytes({'A', 0xFF}));
    EXPECT_EQ(c.position(), 3u) << "the zero behind the 0xFF is taken with it";
    ASSERT_TRUE(c.Take(b, 3));
    EXPECT_EQ(Bytes(b, b + 3), Bytes({'B', 0xFF, 0x00})) << "only the first zero was inserted";
    EXPECT_TRUE(c.Skip(1));
    EXPECT_EQ(c.storedLeft(), 0u);
    EXPECT_FALSE(c.Take(b, 1));
    // Running out at the tag's own end is not a cut, as the source delivered all that the tag
    // promised.
    EXPECT_FALSE(c.cut());
  }
  {
    // Without unsynchronisation a zero behind 0xFF is ordinary data. After 3 + 4 bytes one is
    // left, so skipping two must fail, and since that byte is 'C' the rest is not padding.
    Id3v2Cursor c(source, 0, stored.size(), false);
    uint8_t b[3] = {};
    ASSERT_TRUE(c.Take(b, 3));
    EXPECT_EQ(Bytes(b, b + 3), Bytes({'A', 0xFF, 0x00}));
    EXPECT_TRUE(c.Skip(4));
    EXPECT_FALSE(c.Skip(2)) << "past the tag's end";
    EXPECT_FALSE(c.RestIsZero());
  }
  {
    // Starts at offset 6, where the source has two bytes left while the tag claims over a hundred.
    // The request for four fails for want of data, not because the tag is over.
    Id3v2Cursor c(source, 6, stored.size() + 100, false);
    uint8_t b[4] = {};
    EXPECT_FALSE(c.Take(b, 4));
    EXPECT_TRUE(c.cut()) << "the source ends 100 bytes before the tag";
  }
  {
    const Bytes padding(50, 0);
    const Id3v2Source zeros = {const_cast<Bytes*>(&padding), ReadBytes};
    // From offset 10 to 50 there are only zeros. The check consumes them, so the position ends at
    // the tag's end.
    Id3v2Cursor c(zeros, 10, padding.size(), false);
    EXPECT_TRUE(c.RestIsZero());
    EXPECT_EQ(c.position(), padding.size());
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
    for (uint32_t i = 0, x = 1; i < 300000; ++i) {
      x = x * 1103515245u + 12345u;
      jpeg.push_back(static_cast<uint8_t>(x >> 16));
    }
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before lame opens it.
    std::ofstream(picture, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
  }
  struct Case {
    const char* name;
    std::string command;  // %in and %out are replaced
    bool tagged;
  };
  // Covers both outcomes: three files that begin with a tag and one without, for which the skip
  // must be exactly 0.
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
    // Replaces each mark in turn, searching from the start again after every change. The loop ends
    // only if the path put in does not contain the mark itself.
    for (size_t at; (at = cmd.find("%in")) != std::string::npos;) cmd.replace(at, 3, "'" + wav + "'");
    for (size_t at; (at = cmd.find("%out")) != std::string::npos;) cmd.replace(at, 4, "'" + out + "'");
    ASSERT_TRUE(tooltest::Run(cmd)) << cmd;
    const Bytes file = tooltest::ReadAll(out);
    ParseResult last;
    // With reads of 10240 bytes the tag with the 300 KB picture reaches far past the first buffer,
    // so the walk has to go on from a place it has not read yet.
    const uint64_t skip = SkipByReads(file, 10240, &last);
    EXPECT_NE(last, ParseResult::Malformed);
    EXPECT_EQ(skip > 0, c.tagged) << "skip " << skip;
    // An assertion that stops the test, because the pointer and the length below are formed from
    // skip and need it to lie within the file.
    ASSERT_LT(skip, file.size());
    FrameHeader header;
    EXPECT_EQ(ParseFrameHeader(file.data() + skip, file.size() - skip, &header), ParseResult::Ok)
        << "no frame header at " << skip;
  }
}
#endif

}  // namespace
