/*
 * Drives ReadStreamTag with the heads of ID3v2, APE and ID3v1 tags, whole, damaged and cut short.
 * One table, kCases, feeds three tests: a direct check of each row, a comparison of the ID3v2 rows
 * with ReadId3v2Header, and a replay of the recognised heads at every length. An Absent result has
 * two meanings, told apart by the needed count: zero says that no tag starts here, and a nonzero
 * value is the total number of bytes, counted from the start, that the reader must see before it
 * can decide.
 */
#include "formats/stream_tag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/id3v2.h"
#include "formats/tagblock.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char* Name(ParseResult r) {
  return r == ParseResult::Ok ? "Ok" : r == ParseResult::Absent ? "Absent" : "Malformed";
}

const char* Name(StreamTagKind k) {
  return k == StreamTagKind::Id3v2 ? "ID3v2" : k == StreamTagKind::Ape ? "APE" : "ID3v1";
}

// An ID3v2 header of the given version and flags for a body of the given size.
Bytes Id3v2Head(uint8_t major, uint8_t flags, uint32_t body) {
  // The size is stored with seven bits to a byte and each top bit clear, so 1000 becomes 0, 0, 7,
  // 104 (7 * 128 + 104). Only the low 28 bits of body survive.
  return {'I', 'D', '3', major, 0, flags, static_cast<uint8_t>((body >> 21) & 0x7F),
          static_cast<uint8_t>((body >> 14) & 0x7F), static_cast<uint8_t>((body >> 7) & 0x7F),
          static_cast<uint8_t>(body & 0x7F)};
}

// An APE block: version, size of items and footer, item count, flags, reserved.
Bytes ApeBlock(uint32_t version, uint32_t size, uint32_t flags, uint8_t reserved = 0) {
  Bytes b = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
  // The four numbers are little-endian: version 2000 is stored as D0 07 00 00. With the 8-byte id
  // they fill 24 bytes, and the resize below adds the reserved bytes as zeros, the last of which
  // the caller may set.
  for (uint32_t v : {version, size, 1u, flags}) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  b.resize(kApeBlockSize, 0);
  b[kApeBlockSize - 1] = reserved;
  return b;
}

constexpr uint32_t kApeHeader = 0xA0000000;  // has a header, is the header
constexpr uint32_t kApeFooter = 0x80000000;  // has a header, is the footer

Bytes Id3v1Block() {
  Bytes b(kTagBlockSize, 0);
  b[0] = 'T', b[1] = 'A', b[2] = 'G';
  return b;
}

// For rows that are not Ok, kind is never compared with the tag. It still matters there: it picks
// the rows for the comparison with ReadId3v2Header and the head size in the sweep.
struct Case {
  const char* name;
  Bytes bytes;
  ParseResult result;
  StreamTagKind kind;
  uint64_t length;
  size_t needed;
};

// An ID3v2 length is 10 plus the body, and 10 more for a footer in version 4: 1000 gives 1010 or
// 1020. An APE header adds its 32 bytes to the stored size, so 500 gives 532, and the largest size
// passes 32 bits, which is why length is 64-bit. An APE footer counts only its own 32 bytes,
// because the items lie before it.
const Case kCases[] = {
    {"ID3v2.3", Id3v2Head(3, 0, 1000), ParseResult::Ok, StreamTagKind::Id3v2, 1010, 0},
    {"ID3v2.4 with footer", Id3v2Head(4, 0x10, 1000), ParseResult::Ok, StreamTagKind::Id3v2, 1020, 0},
    {"ID3v2.3 footer flag: no footer before version 4", Id3v2Head(3, 0x10, 1000), ParseResult::Ok,
     StreamTagKind::Id3v2, 1010, 0},
    {"ID3v2.2", Id3v2Head(2, 0, 5), ParseResult::Ok, StreamTagKind::Id3v2, 15, 0},
    {"ID3v2 version 0xFF", Id3v2Head(0xFF, 0, 5), ParseResult::Malformed, StreamTagKind::Id3v2, 0, 0},
    {"ID3v2 size byte with its top bit", Bytes{'I', 'D', '3', 3, 0, 0, 0, 0x80, 0, 0}, ParseResult::Malformed,
     StreamTagKind::Id3v2, 0, 0},
    {"ID3v2 header cut short", Bytes{'I', 'D', '3', 3, 0}, ParseResult::Absent, StreamTagKind::Id3v2, 0, 10},
    {"just \"I\"", Bytes{'I'}, ParseResult::Absent, StreamTagKind::Id3v2, 0, 10},
    {"APE header", ApeBlock(2000, 500, kApeHeader), ParseResult::Ok, StreamTagKind::Ape, 532, 0},
    {"APE footer: its own block only", ApeBlock(2000, 500, kApeFooter), ParseResult::Ok, StreamTagKind::Ape, 32, 0},
    {"APE header of the largest size", ApeBlock(2000, 0xFFFFFFFF, kApeHeader), ParseResult::Ok, StreamTagKind::Ape,
     32 + 0xFFFFFFFFull, 0},
    {"APE version 1000", ApeBlock(1000, 500, kApeHeader), ParseResult::Malformed, StreamTagKind::Ape, 0, 0},
    {"APE reserved byte set", ApeBlock(2000, 500, kApeHeader, 1), ParseResult::Malformed, StreamTagKind::Ape, 0, 0},
    {"APE block cut short", Bytes{'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07}, ParseResult::Absent,
     StreamTagKind::Ape, 0, 32},
    {"\"APE\" alone", Bytes{'A', 'P', 'E'}, ParseResult::Absent, StreamTagKind::Ape, 0, 32},
    {"ID3v1 block", Id3v1Block(), ParseResult::Ok, StreamTagKind::Id3v1, 128, 0},
    {"ID3v1 id alone", Bytes{'T', 'A', 'G'}, ParseResult::Ok, StreamTagKind::Id3v1, 128, 0},
    {"\"TA\"", Bytes{'T', 'A'}, ParseResult::Absent, StreamTagKind::Id3v1, 0, 3},
    {"lower-case id", Bytes{'t', 'a', 'g'}, ParseResult::Absent, StreamTagKind::Id3v1, 0, 0},
    {"frame sync", Bytes{0xFF, 0xFB, 0x90, 0x00}, ParseResult::Absent, StreamTagKind::Id3v2, 0, 0},
    {"ID3v2 footer id", Bytes{'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, 0}, ParseResult::Absent, StreamTagKind::Id3v2, 0, 0},
    {"\"APETAGEY\"", Bytes{'A', 'P', 'E', 'T', 'A', 'G', 'E', 'Y'}, ParseResult::Absent, StreamTagKind::Ape, 0, 0},
    {"empty", Bytes{}, ParseResult::Absent, StreamTagKind::Id3v2, 0, 0},
};

TEST(StreamTag, Cases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Both outputs start at 99 so that a value the reader fails to set shows up, also on the
    // Absent and Malformed paths.
    StreamTag tag{StreamTagKind::Ape, 99};
    size_t needed = 99;
    const ParseResult r = ReadStreamTag(c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size(), &tag, &needed);
    ASSERT_EQ(r, c.result) << "expected " << Name(c.result) << ", got " << Name(r);
    EXPECT_EQ(needed, c.needed);
    if (r != ParseResult::Ok) {
      EXPECT_EQ(tag.length, 0u) << "nothing reported without a tag";
      continue;
    }
    EXPECT_EQ(tag.kind, c.kind) << "expected " << Name(c.kind) << ", got " << Name(tag.kind);
    EXPECT_EQ(tag.length, c.length);
  }
}

// The ID3v2 rules are those of the reader of leading tags, extent included.
TEST(StreamTag, Id3v2AgreesWithTheLeadingTagReader) {
  for (const Case& c : kCases) {
    // Shorter rows are left out because ReadId3v2Header has no way to ask for more bytes. The
    // "3DI" row stays in, so agreement on Absent is covered as well.
    if (c.bytes.size() < kId3v2HeaderSize || c.kind != StreamTagKind::Id3v2) continue;
    SCOPED_TRACE(c.name);
    StreamTag tag{};
    size_t needed = 0;
    uint64_t size = 0;
    const ParseResult leading = ReadId3v2Header(c.bytes.data(), c.bytes.size(), &size);
    EXPECT_EQ(ReadStreamTag(c.bytes.data(), c.bytes.size(), &tag, &needed), leading);
    EXPECT_EQ(tag.length, size);
  }
}

// Every length of each head: until it is whole the answer waits for exactly
// its size; from then on it is the answer for the whole head.
TEST(StreamTag, TruncationSweep) {
  for (const Case& c : kCases) {
    // Absent rows have no whole head to grow towards. The row with just the three id bytes is
    // dropped too, since the full ID3v1 block passes through the same lengths.
    if (c.result == ParseResult::Absent || c.bytes.size() <= sizeof kTagBlockId) continue;
    const size_t head = c.kind == StreamTagKind::Id3v2 ? kId3v2HeaderSize
                        : c.kind == StreamTagKind::Ape ? kApeBlockSize
                                                       : sizeof kTagBlockId;
    for (size_t n = 0; n <= c.bytes.size(); ++n) {
      const Bytes part(c.bytes.begin(), c.bytes.begin() + static_cast<long>(n));  // exactly sized, for the sanitizers
      StreamTag tag{};
      size_t needed = 0;
      const ParseResult r = ReadStreamTag(n ? part.data() : nullptr, n, &tag, &needed);
      SCOPED_TRACE(std::string(c.name) + ", length " + std::to_string(n) + ": " + Name(r) + " needed " +
                   std::to_string(needed));
      if (n == 0) {
        EXPECT_EQ(r, ParseResult::Absent);
        // With no bytes there is no id to begin matching, so the reader asks for nothing.
        EXPECT_EQ(needed, 0u);
      } else if (n < head) {
        // This holds for malformed heads too: version 0xFF is visible from length 4, yet lengths 4
        // to 9 must still answer Absent and ask for 10.
        EXPECT_EQ(r, ParseResult::Absent);
        EXPECT_EQ(needed, head);
      } else {
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(needed, 0u);
        // Malformed rows carry length 0, so this also checks that they report no extent.
        EXPECT_EQ(tag.length, c.length);
      }
    }
  }
}

}  // namespace
