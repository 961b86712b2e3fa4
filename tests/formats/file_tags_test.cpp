// The tags at the end of a file and the fields shown for it, over files built
// in memory: every order of APE, Lyrics3, appended ID3v2.4 and ID3v1, APE
// tags of every size around the block's 128 bytes, marks that close no tag,
// and a truncation sweep.
#include "formats/file_tags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/formats/tag_fixtures.h"

namespace {

using tagtest::Bytes;
using tagtest::Cat;

struct MemorySource {
  const Bytes* bytes;
  int reads = 0;
};

size_t ReadMemory(void* context, uint64_t offset, uint8_t* buffer, size_t count) {
  MemorySource* m = static_cast<MemorySource*>(context);
  ++m->reads;
  if (offset >= m->bytes->size()) return 0;
  const size_t n = std::min<size_t>(count, m->bytes->size() - static_cast<size_t>(offset));
  std::memcpy(buffer, m->bytes->data() + offset, n);
  return n;
}

EndTags Locate(const Bytes& file, int* reads = nullptr) {
  MemorySource m{&file};
  const EndTags tags = LocateEndTags(Id3v2Source{&m, ReadMemory}, file.size());
  if (reads != nullptr) *reads = m.reads;
  return tags;
}

// Bytes that hold none of the marks: '@', 'A' .. 'L'.
Bytes Audio(size_t n) {
  Bytes a(n);
  for (size_t i = 0; i < n; ++i) a[i] = static_cast<uint8_t>(0x40 + i % 13);
  return a;
}

const char* Name(EndTagKind kind) {
  switch (kind) {
    case EndTagKind::Id3v1: return "ID3v1";
    case EndTagKind::Ape: return "APE";
    case EndTagKind::Lyrics3v1: return "Lyrics3v1";
    case EndTagKind::Lyrics3v2: return "Lyrics3v2";
    default: return "ID3v2";
  }
}

std::string Kinds(const EndTags& tags) {
  std::string s;
  for (int i = tags.count - 1; i >= 0; --i) s += std::string(s.empty() ? "" : " ") + Name(tags.tags[i].kind);
  return s;
}

struct Piece {
  EndTagKind kind;
  Bytes bytes;
};

// Every order of the four tags, and each alone: all are stepped over, the
// last bytes are an ID3v1 block only when it closes the file, and the
// appended ID3v2 tag is the one the reader is pointed at.
TEST(EndTags, EveryOrder) {
  const Bytes audio = Audio(5000);
  std::vector<Piece> pieces = {
      {EndTagKind::Ape, tagtest::ApeTag({{"Title", "An APE title"}, {"Artist", "Someone"}})},
      {EndTagKind::Lyrics3v2, tagtest::Lyrics3v2("Some words to sing")},
      {EndTagKind::Id3v2, tagtest::Id3v2Tag(tagtest::SongFrames(4), {4, 20, true})},
      {EndTagKind::Id3v1, tagtest::Id3v1("A block")},
  };
  std::vector<int> order = {0, 1, 2, 3};
  std::sort(order.begin(), order.end());
  do {
    Bytes file = audio;
    std::string expected;
    for (int i : order) {
      file = Cat({file, pieces[static_cast<size_t>(i)].bytes});
      expected += std::string(expected.empty() ? "" : " ") + Name(pieces[static_cast<size_t>(i)].kind);
    }
    SCOPED_TRACE(expected);
    const EndTags tags = Locate(file);
    EXPECT_EQ(Kinds(tags), expected);
    EXPECT_EQ(tags.audioEnd, audio.size());
    EXPECT_EQ(tags.id3v1, order.back() == 3);
    ASSERT_GE(tags.block, 0);
    EXPECT_EQ(tags.tags[tags.block].kind, EndTagKind::Id3v1);
    ASSERT_GE(tags.id3v2, 0);
    EXPECT_EQ(tags.tags[tags.id3v2].kind, EndTagKind::Id3v2);
    EXPECT_EQ(tags.tags[tags.id3v2].length, pieces[2].bytes.size());
  } while (std::next_permutation(order.begin(), order.end()));
  for (const Piece& p : pieces) {
    SCOPED_TRACE(Name(p.kind));
    const EndTags tags = Locate(Cat({audio, p.bytes}));
    EXPECT_EQ(tags.count, 1);
    EXPECT_EQ(tags.audioEnd, audio.size());
  }
  const EndTags none = Locate(audio);
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(none.audioEnd, audio.size());
  EXPECT_FALSE(none.id3v1);
  EXPECT_EQ(none.id3v2, -1);
}

// APE tags of 100 to 200 bytes, with and without their header, with and
// without an ID3v1 block behind: the tag's own "TAG" (in "APETAGEX", at 128
// bytes from the end for a tag of 131 bytes) is never taken for a block.
TEST(EndTags, ApeTagsAroundTheBlockSize) {
  const Bytes audio = Audio(3000);
  for (size_t size = 100; size <= 200; ++size) {
    for (bool header : {true, false}) {
      const Bytes ape = tagtest::ApeTagOfSize(size, header);
      for (bool block : {false, true}) {
        SCOPED_TRACE(testing::Message() << "APE tag of " << ape.size() << " bytes, " << (header ? "with" : "without")
                                        << " its header" << (block ? ", then an ID3v1 block" : ""));
        const EndTags tags = Locate(Cat({audio, ape, block ? tagtest::Id3v1("Block") : Bytes{}}));
        EXPECT_EQ(tags.audioEnd, audio.size());
        EXPECT_EQ(tags.id3v1, block);
        EXPECT_EQ(Kinds(tags), block ? "APE ID3v1" : "APE");
      }
    }
  }
}

TEST(EndTags, Lyrics3) {
  const Bytes audio = Audio(8000);
  struct Case {
    const char* name;
    Bytes tag;
    const char* kinds;
  };
  const Case cases[] = {
      {"v1", tagtest::Lyrics3v1("La la la"), "Lyrics3v1"},
      {"v1 of the most text it holds", tagtest::Lyrics3v1(std::string(kLyrics3v1TextMax, 'x')), "Lyrics3v1"},
      {"v1 of more than it holds: no tag", tagtest::Lyrics3v1(std::string(kLyrics3v1TextMax + 1, 'x')), ""},
      {"v2", tagtest::Lyrics3v2("Words"), "Lyrics3v2"},
      {"v2 of 20000 bytes", tagtest::Lyrics3v2(std::string(20000, 'w')), "Lyrics3v2"},
      {"v1 before an ID3v1 block", Cat({tagtest::Lyrics3v1("La"), tagtest::Id3v1("T")}), "Lyrics3v1 ID3v1"},
      {"v2 before an ID3v1 block", Cat({tagtest::Lyrics3v2("Wo"), tagtest::Id3v1("T")}), "Lyrics3v2 ID3v1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = Cat({audio, c.tag});
    const EndTags tags = Locate(file);
    EXPECT_EQ(Kinds(tags), c.kinds);
    EXPECT_EQ(tags.audioEnd, std::string(c.kinds).empty() ? file.size() : audio.size());
  }
}

// Marks whose tag is not where they say: the walk stops before them and
// their bytes count as the file's.
TEST(EndTags, MarksThatCloseNoTag) {
  const Bytes audio = Audio(2000);
  Bytes apeTooLong = tagtest::ApeTag({{"Title", "x"}}, {2000, false});
  apeTooLong[apeTooLong.size() - 17] = 0x7F;  // the size field's top byte: far more than the file
  Bytes apeReserved = tagtest::ApeTag({{"Title", "x"}});
  apeReserved.back() = 1;
  Bytes footerAlone = tagtest::Id3v2Tag(tagtest::SongFrames(4), {4, 0, true});
  footerAlone[0] = 'X';  // the header the footer points at is gone
  Bytes lyricsDigits = tagtest::Lyrics3v2("Words");
  lyricsDigits[lyricsDigits.size() - 12] = 'x';
  Bytes lyricsBegin = tagtest::Lyrics3v2("Words");
  lyricsBegin[0] = 'X';
  Bytes footerOfV3 = tagtest::Id3v2Tag(tagtest::SongFrames(3), {4, 0, true});
  footerOfV3[3] = 3;  // a version 3 header: no footer belongs to it
  Bytes lowerCase = tagtest::Id3v1("T");
  std::memcpy(lowerCase.data(), "tag", 3);
  struct Case {
    const char* name;
    Bytes file;
    const char* kinds;
    bool id3v1;
  };
  const Case cases[] = {
      {"an APE footer whose size runs past the file", Cat({audio, apeTooLong}), "", false},
      {"an APE footer with its reserved bytes set", Cat({audio, apeReserved}), "", false},
      {"an ID3v2 footer without its header", Cat({audio, footerAlone}), "", false},
      {"an ID3v2 footer behind a version 3 header", Cat({audio, footerOfV3}), "", false},
      {"LYRICS200 behind a size that is no number", Cat({audio, lyricsDigits}), "", false},
      {"LYRICS200 without its LYRICSBEGIN", Cat({audio, lyricsBegin}), "", false},
      {"an APE tag behind a false mark", Cat({audio, apeTooLong, tagtest::Id3v1("T")}), "ID3v1", true},
      {"TAG in the last 128 bytes of a file of 128", tagtest::Id3v1("Alone"), "", false},
      {"TAG in the last 128 bytes of a file of 129", Cat({Audio(1), tagtest::Id3v1("Alone")}), "ID3v1", true},
      {"a lower-case tag marker", Cat({audio, lowerCase}), "", false},
      {"a file of 5 bytes", Audio(5), "", false},
      {"a file of 3 bytes: TAG", Bytes{'T', 'A', 'G'}, "", false},
      {"an empty file", Bytes{}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EndTags tags = Locate(c.file);
    EXPECT_EQ(Kinds(tags), c.kinds);
    EXPECT_EQ(tags.id3v1, c.id3v1);
    if (tags.count == 0) {
      EXPECT_EQ(tags.audioEnd, c.file.size());
    }
  }
}

// Every cut of a file with all four tags: nothing is read beyond the bytes,
// and what is found lies back to back within them.
TEST(EndTags, TruncationSweep) {
  const Bytes file = Cat({Audio(700), tagtest::ApeTag({{"Title", "T"}}), tagtest::Lyrics3v1("La"),
                          tagtest::Id3v2Tag(tagtest::SongFrames(4), {4, 0, true}), tagtest::Id3v1("Block")});
  for (size_t n = 0; n <= file.size(); ++n) {
    const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
    int reads = 0;
    const EndTags tags = Locate(cut, &reads);
    ASSERT_LE(tags.audioEnd, n) << "cut at " << n;
    // A handful of short reads for each tag, whatever the file.
    EXPECT_LE(reads, 10 * (tags.count + 1)) << "cut at " << n;
    uint64_t end = n;
    for (int i = 0; i < tags.count; ++i) {
      EXPECT_EQ(tags.tags[i].offset + tags.tags[i].length, end) << "cut at " << n << ", tag " << i;
      end = tags.tags[i].offset;
    }
    EXPECT_EQ(end, tags.audioEnd) << "cut at " << n;
  }
  EXPECT_EQ(Locate(file).count, 4);
}

size_t AsciiOnly(const uint16_t* units, size_t count, char* out, size_t capacity) {
  if (count != 1 || capacity < 1) return 0;
  out[0] = units[0] < 0x80 ? static_cast<char>(units[0]) : '?';
  return 1;
}

// The fields shown: the ID3v1 block nearest the end, else the leading ID3v2
// tag, else the appended one.
TEST(ShownTag, BlockThenLeadingThenAppended) {
  const Bytes audio = Audio(3000);
  const Bytes leading = tagtest::Id3v2Tag(tagtest::SongFrames(3, "Leading"), {3, 10});
  const Bytes appended = tagtest::Id3v2Tag(tagtest::SongFrames(4, "Appended"), {4, 0, true});
  const Bytes emptyLeading = tagtest::Id3v2Tag(Bytes{}, {3, 100});
  struct Case {
    const char* name;
    Bytes file;
    bool shown;
    const char* title;
  };
  const Case cases[] = {
      {"a block and both tags", Cat({leading, audio, appended, tagtest::Id3v1("Block")}), true, "Block"},
      // mutagen appends an APE tag behind the block a file ends in.
      {"a block under an APE tag", Cat({leading, audio, tagtest::Id3v1("Block"), tagtest::ApeTag({{"Title", "Ape"}})}),
       true, "Block"},
      {"the leading tag before the appended one", Cat({leading, audio, appended}), true, "Leading"},
      {"the appended tag alone", Cat({audio, appended}), true, "Appended"},
      {"the appended tag before an APE tag", Cat({audio, appended, tagtest::ApeTag({{"Title", "Ape"}})}), true,
       "Appended"},
      {"an empty leading tag: the appended one", Cat({emptyLeading, audio, appended}), true, "Appended"},
      {"the APE tag's TAG is no block", Cat({audio, tagtest::ApeTagOfSize(131)}), false, ""},
      {"no tag", audio, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource m{&c.file};
    const Id3v2Source source{&m, ReadMemory};
    TagFields fields;
    std::memset(&fields, 'x', sizeof fields);
    EXPECT_EQ(ReadShownTag(source, LocateEndTags(source, c.file.size()), AsciiOnly, &fields), c.shown);
    EXPECT_STREQ(fields.title, c.title);
    if (!c.shown) {
      EXPECT_EQ(fields.genre, 0);
    }
  }
}

}  // namespace
