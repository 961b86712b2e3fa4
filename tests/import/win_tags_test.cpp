/*
 * Checks on scratch files, through Win32 handles, which tag the import code shows and where a tag
 * update places its block. Small builders make the audio, the block and their concatenations, and
 * a file wrapper writes them to disk and owns the handle that the functions under test receive.
 * That handle's file pointer is shared state: reading must leave it alone, while locating for an
 * update must leave it at the write position. The case tables put other tag formats before or
 * after the block, and the sweep and the invalid handle cover the limits.
 */
#include "import/win_tags.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/common/filter_loader.h"
#include "tests/formats/tag_fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A block with title "Title", album "Album", track 4, genre 17.
Bytes Block() {
  // Zeroed first, so that fields not set below reach the block empty instead of as stack garbage.
  TagFields f{};
  std::strcpy(f.title, "Title");
  std::strcpy(f.album, "Album");
  f.track = 4;
  f.genre = 17;
  Bytes b(kTagBlockSize);
  WriteTagBlock(f, b.data());
  return b;
}

Bytes Audio(size_t n) {
  Bytes a(n);
  // The values run from 0x40 to 0x4C and 'T' is 0x54, so a marker in a test file can come only
  // from what is joined to the audio.
  for (size_t i = 0; i < n; ++i) a[i] = static_cast<uint8_t>(0x40 + i % 13);  // never "TAG"
  return a;
}

// The first argument is taken by value and extended, so callers can reuse their buffers and nest
// calls to stack several parts in file order.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Owns a scratch file and one open handle to it for the length of a test case. The content is
// written through a first handle and the file is then reopened, so a case starts with the pointer
// at 0.
class File {
 public:
  File(const std::string& name, const Bytes& content) : path_(zebtest::ScratchPath(name)) {
    HANDLE h = CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    if (!content.empty()) WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    // Must come before the reopening: this handle was opened with share mode 0, and a second open
    // would fail while it exists.
    CloseHandle(h);
    handle_ = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  ~File() {
    // Closed before the delete, because the handle was opened without FILE_SHARE_DELETE and would
    // make DeleteFileA fail.
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    DeleteFileA(path_.c_str());
  }
  HANDLE handle() const { return handle_; }
  uint64_t Position() const {
    // A move of zero bytes from the current position changes nothing and reports where the pointer
    // is.
    LARGE_INTEGER zero{}, now;
    SetFilePointerEx(handle_, zero, &now, FILE_CURRENT);
    return static_cast<uint64_t>(now.QuadPart);
  }
  void Seek(uint64_t at) const {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(at);
    SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN);
  }
  // Writes bytes at the file pointer, as the update writes its block.
  bool Write(const Bytes& bytes) const {
    DWORD written = 0;
    // WriteFile reports the count separately from its result, so a short write also counts as
    // failure.
    return WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
  }
  Bytes Content() const {
    LARGE_INTEGER size;
    GetFileSizeEx(handle_, &size);
    Bytes all(static_cast<size_t>(size.QuadPart));
    // Reading the whole file moves the same pointer that the tests check, so it is saved here and
    // put back after the read.
    uint64_t keep = Position();
    Seek(0);
    DWORD got = 0;
    if (!all.empty()) ReadFile(handle_, all.data(), static_cast<DWORD>(all.size()), &got, nullptr);
    Seek(keep);
    all.resize(got);
    return all;
  }

 private:
  std::string path_;
  HANDLE handle_;
};

// The block that ends a file is what the host is shown, by the locator's
// rule for the tags at the end; the file pointer stays where it was.
TEST(ShownTag, TheBlockAtTheEnd) {
  Bytes lower = Block();
  // Copies three bytes without the terminator, so just the marker at the start of the block
  // changes.
  std::memcpy(lower.data(), "tag", 3);
  struct Case {
    const char* name;
    Bytes content;
    bool present;
  };
  // The sizes sit on the edges of the rule: 128 bytes of block alone show nothing, while 129
  // bytes, one of audio and the block, do. In the 131-byte APE tag, "TAG" starts at byte 3 of
  // "APETAGEX", and 131 - 3 = 128.
  const Case cases[] = {
      {"audio and a block", Cat(Audio(1000), Block()), true},
      {"audio only", Audio(1000), false},
      {"lower-case marker", Cat(Audio(1000), lower), false},
      {"a block and one byte of audio", Cat(Audio(1), Block()), true},
      {"only a block: 128 bytes are never a tag", Block(), false},
      {"empty file", Bytes{}, false},
      {"short file", Bytes{'T', 'A', 'G'}, false},
      // Its "APETAGEX" header puts "TAG" 128 bytes before the end.
      {"a 131-byte APE tag", Cat(Audio(1000), tagtest::ApeTagOfSize(131)), false},
      {"an APE tag, then a block", Cat(Cat(Audio(1000), tagtest::ApeTagOfSize(150)), Block()), true},
      {"a Lyrics3 v2 block, then a block", Cat(Cat(Audio(1000), tagtest::Lyrics3v2("Words")), Block()), true},
      {"a block under an APE tag", Cat(Cat(Audio(1000), Block()), tagtest::ApeTagOfSize(150)), true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    File file("read_" + std::to_string(index++) + ".mp3", c.content);
    ASSERT_NE(file.handle(), INVALID_HANDLE_VALUE);
    // The middle of the file, 564 for the 1128-byte case, so that a reader that leaves the pointer
    // at the start or the end is noticed.
    const uint64_t resume = c.content.size() / 2;
    file.Seek(resume);
    TagFields f;
    // Filled with a non-zero pattern, so the empty strings and zeros expected when there is no tag
    // can only come from the call itself.
    std::memset(&f, 0x55, sizeof f);
    EXPECT_EQ(ReadShownTagFromFile(file.handle(), &f), c.present);
    EXPECT_EQ(file.Position(), resume) << "the file pointer moved";
    EXPECT_EQ(std::string(f.title), c.present ? "Title" : "");
    EXPECT_EQ(std::string(f.album), c.present ? "Album" : "");
    EXPECT_EQ(f.track, c.present ? 4 : 0);
    EXPECT_EQ(f.genre, c.present ? 17 : 0);
  }
}

TEST(ShownTag, SweepOverFileLengths) {
  // Only the whole file ends in a block; every shorter cut ends in audio or in
  // part of the block, neither of which has "TAG" 128 bytes before its end.
  const Bytes full = Cat(Audio(200), Block());
  File file("sweep.mp3", Bytes{});
  // Steps by 7 up to 126, then by 1, so each length around 128 is tried and the loop lands exactly
  // on the full 328 bytes.
  for (size_t n = 0; n <= full.size(); n += (n < 120 ? 7 : 1)) {
    // Rewinding and cutting the file at 0 lets each pass build its length from nothing through the
    // same handle.
    SetFilePointer(file.handle(), 0, nullptr, FILE_BEGIN);
    SetEndOfFile(file.handle());
    DWORD written = 0;
    if (n) WriteFile(file.handle(), full.data(), static_cast<DWORD>(n), &written, nullptr);
    TagFields f;
    EXPECT_EQ(ReadShownTagFromFile(file.handle(), &f), n == full.size()) << "length " << n;
  }
}

TEST(UpdateBlock, WhereTheUpdateWritesIt) {
  const Bytes appended = tagtest::Id3v2Tag(tagtest::SongFrames(4), {4, 100, true});
  struct Case {
    const char* name;
    Bytes content;
    uint64_t offset;
  };
  // An offset short of the file's end means the old block is replaced; one equal to the size means
  // the new block is appended. With an APE tag over the block the result is 1000 + 128 + 131 =
  // 1259: the old block is shown to the host but not overwritten, as it does not end the file.
  const Case cases[] = {
      {"over the old block", Cat(Audio(1000), Block()), 1000},
      {"appended without one", Audio(1000), 1000},
      {"100-byte file: appended", Audio(100), 100},
      {"128-byte block alone: appended", Block(), 128},
      {"empty file", Bytes{}, 0},
      {"behind a 131-byte APE tag", Cat(Audio(1000), tagtest::ApeTagOfSize(131)), 1131},
      {"over the block behind an APE tag", Cat(Cat(Audio(1000), tagtest::ApeTagOfSize(131)), Block()), 1131},
      {"behind an APE tag over a block", Cat(Cat(Audio(1000), Block()), tagtest::ApeTagOfSize(131)), 1259},
      {"behind a Lyrics3 v1 block", Cat(Audio(1000), tagtest::Lyrics3v1("La la")), 1025},
      {"behind an appended ID3v2.4 tag", Cat(Audio(1000), appended), 1000 + appended.size()},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    File file("locate_" + std::to_string(index++) + ".mp3", c.content);
    // A value that no case expects, so a call that succeeds without setting the offset fails the
    // comparison.
    uint64_t offset = 999999;
    ASSERT_TRUE(SeekTagBlockForUpdate(file.handle(), &offset));
    const uint64_t expected = c.offset;
    EXPECT_EQ(offset, expected);
    // The pointer matters as much as the returned offset, since the write below starts wherever
    // the call left it.
    EXPECT_EQ(file.Position(), expected);
    // The new block lands there: same length when it replaced one, else 128 more.
    ASSERT_TRUE(file.Write(Bytes(kTagBlockSize, 0)));
    // Replacing at 1000 keeps the file at 1128 bytes; appending to the lone 128-byte block gives
    // 256.
    EXPECT_EQ(file.Content().size(), expected + kTagBlockSize);
  }
}

// What the host is shown, by one rule for the input open and the update's
// open: the block nearest the end, else the leading ID3v2 tag, else an
// appended one; the file pointer stays where it was.
TEST(ShownTag, BlockThenLeadingThenAppended) {
  // Each source carries its own title, "Title" in the block, "Leading" and "Appended" here, so the
  // title read back tells which one was chosen.
  const Bytes leading = tagtest::Id3v2Tag(tagtest::SongFrames(3, "Leading"), {3, 50});
  const Bytes appended = tagtest::Id3v2Tag(tagtest::SongFrames(4, "Appended"), {4, 20, true});
  struct Case {
    const char* name;
    Bytes content;
    bool shown;
    const char* title;
  };
  const Case cases[] = {
      {"a block and a leading tag", Cat(Cat(leading, Audio(500)), Block()), true, "Title"},
      {"a block under an APE tag", Cat(Cat(Audio(500), Block()), tagtest::ApeTagOfSize(131)), true, "Title"},
      {"a leading tag and an appended one", Cat(Cat(leading, Audio(500)), appended), true, "Leading"},
      {"an appended tag", Cat(Audio(500), appended), true, "Appended"},
      {"a 131-byte APE tag only", Cat(Audio(500), tagtest::ApeTagOfSize(131)), false, ""},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    File file("shown_" + std::to_string(index++) + ".mp3", c.content);
    // Inside each of the contents and at neither end, so any move left behind by the reader shows
    // up.
    file.Seek(77);
    TagFields f;
    std::memset(&f, 0x55, sizeof f);
    EXPECT_EQ(ReadShownTagFromFile(file.handle(), &f), c.shown);
    EXPECT_STREQ(f.title, c.title);
    EXPECT_EQ(file.Position(), 77u) << "the file pointer moved";
  }
}

TEST(WinTags, InvalidHandle) {
  TagFields f;
  std::memset(&f, 0x55, sizeof f);
  uint64_t offset = 7;
  EXPECT_FALSE(SeekTagBlockForUpdate(INVALID_HANDLE_VALUE, &offset));
  // On failure the two functions treat their output differently: the offset keeps the caller's
  // value, while the reader still clears the title.
  EXPECT_EQ(offset, 7u);
  EXPECT_FALSE(ReadShownTagFromFile(INVALID_HANDLE_VALUE, &f));
  EXPECT_EQ(f.title[0], 0) << "the fields are overwritten";
}

}  // namespace
