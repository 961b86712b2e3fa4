// The tag-only update on files that begin with an ID3v2 tag, on the built
// module: the host's edit reaches the tag in place or in a file written
// anew, every other frame and the audio keep their bytes, and whatever
// refuses the ID3v2 step (a tag it cannot keep whole, the file held by
// another process, a read-only file) leaves the file as it was but for the
// tag block.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/id3v2_edit.h"
#include "tests/common/child_process.h"
#include "tests/formats/id3v2_bytes.h"
#include "tests/tags/update_fixture.h"

namespace zebtest {
namespace {

using namespace id3v2test;

// The first four bytes replace the pattern with the start of an MPEG audio frame, so the data
// behind the tag begins as a real stream would.
Bytes Audio() {
  Bytes audio(3000);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<uint8_t>(i * 13 + 5);
  audio[0] = 0xFF, audio[1] = 0xFB, audio[2] = 0x90, audio[3] = 0x64;
  return audio;
}

// Borrows the bytes; they must outlive every read through the source.
struct Memory {
  const Bytes* bytes;
};

// Behaves like a file read: short at the end, 0 from the end onwards. With 3000 bytes, a request
// for 100 at offset 2990 returns 10. The minimum is taken in 64 bits, before the narrowing to
// size_t.
size_t ReadMemory(void* context, uint64_t offset, uint8_t* buffer, size_t count) {
  const Bytes& b = *static_cast<const Memory*>(context)->bytes;
  if (offset >= b.size()) return 0;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(count, b.size() - offset));
  std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(offset), n, buffer);
  return n;
}

// Stands in for the system code page so that results do not depend on the machine. A single unit
// below 0x100 keeps its value, which the "\xFF" album relies on; anything else, such as a
// surrogate pair, becomes '?'.
size_t Latin1Page(const uint16_t* units, size_t count, char* out, size_t capacity) {
  if (capacity < 1) return 0;
  out[0] = count == 1 && units[0] < 0x100 ? static_cast<char>(units[0]) : '?';
  return 1;
}

// What a file holds: its ID3v2 tag's frames, the fields read from them, the
// bytes behind the tag.
struct Seen {
  // With these defaults a file without a readable tag has size 0 and no frames, and rest is then
  // the whole file.
  ParseResult parse = ParseResult::Absent;
  uint64_t tagSize = 0;
  std::vector<Bytes> frames;
  TagFields fields = {};
  Bytes rest;
};

// Takes the frames as stored, without decoding them, so that two looks can be compared byte for
// byte.
Seen Look(const Bytes& file) {
  Seen s;
  Memory m{&file};
  const Id3v2Source source = {&m, ReadMemory};
  Id3v2Tag tag;
  s.parse = ParseId3v2Tag(source, &tag);
  if (s.parse == ParseResult::Ok) {
    s.tagSize = tag.size;
    for (const Id3v2Frame& f : tag.frames)
      s.frames.push_back(Bytes(file.begin() + static_cast<std::ptrdiff_t>(f.offset),
                               file.begin() + static_cast<std::ptrdiff_t>(f.offset + f.storedSize)));
  }
  int found = 0;
  ReadId3v2Fields(source, Latin1Page, &s.fields, &found);
  // The minimum keeps the start within the file if the tag claims more bytes than there are.
  s.rest.assign(file.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(s.tagSize, file.size())), file.end());
  return s;
}

// The chunks a host sends back for the fields it was shown.
std::vector<Chunk> HostChunks(const char* title, const char* artist, const char* album, const char* track,
                              const char* genre) {
  // An empty text sends no chunk at all, which is how a cleared field reaches the module. The
  // genre is sent every time, even when empty.
  std::vector<Chunk> chunks;
  if (*title) chunks.push_back(TitleChunk(title));
  if (*artist) chunks.push_back(InfoChunk("IART", artist));
  if (*album) chunks.push_back(InfoChunk("INAM", album));
  if (*track) chunks.push_back(InfoChunk("ISBJ", track));
  chunks.push_back(InfoChunk("IGNR", genre));
  return chunks;
}

// The new file is built under this name next to the original; one still there after the update was
// neither moved into place nor deleted.
bool TemporaryLeft(const std::string& path) { return FileExists(path + ".~zeb.tmp"); }

class TagUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Filter().module == nullptr) GTEST_SKIP() << "module not loaded";
  }
};

// Longer than the 30 characters a host is shown, so a host that sends back what it saw sends a
// shortened title.
const std::string kSixty = "A title of sixty characters that the user leaves as it is..";

// Seven frames, of which the picture and the TXXX text have no chunk and must survive each edit.
// "4/9" reads as track 4 and "(17)" as Rock, so sending "4" and "Rock" changes nothing. Version
// 2.2 has three-letter frame names.
Bytes Tagged(int major, size_t padding, uint8_t flags = 0) {
  const bool v22 = major == 2;
  return Tag(major,
             Cat({Frame(major, v22 ? "TT2" : "TIT2", Latin1(kSixty)), Frame(major, v22 ? "TP1" : "TPE1", Latin1("Artist")),
                  Frame(major, v22 ? "TAL" : "TALB", Latin1("Album")), Frame(major, v22 ? "TRK" : "TRCK", Latin1("4/9")),
                  Frame(major, v22 ? "PIC" : "APIC", Bytes(5000, 0x5A)), Frame(major, v22 ? "TCO" : "TCON", Latin1("(17)")),
                  Frame(major, v22 ? "TXX" : "TXXX", Cat({Latin1("replaygain_track_gain"), Bytes{0}, Of("-6.00 dB")}))}),
             flags, padding);
}

TEST_F(TagUpdateTest, TheHostsEditReachesTheId3v2Tag) {
  const std::string shownTitle = kSixty.substr(0, 30);
  struct Case {
    const char* what;
    Bytes tag;
    std::vector<Chunk> chunks;
    bool inPlace;
    const char* album;  // as the fields reader then reads it
    const char* artist;
    int32_t track;
    int32_t genre;
    // A frame that was removed counts like one that was altered: clearing the artist keeps 6 of 7
    // frames and gives 1.
    size_t framesChanged;  // frames whose bytes differ or are gone
  };
  // Whether the tag keeps its size depends on the room. "New album" is longer than "Album" and
  // fits into 200 bytes of padding, but with none the file is written anew. Track "9" and Jazz are
  // shorter than "4/9" and "(17)", so they fit without padding.
  const Case cases[] = {
      {"2.3 album, in its padding", Tagged(3, 200),
       HostChunks(shownTitle.c_str(), "Artist", "New album", "4", "Rock"), true, "New album", "Artist", 4, 17, 1},
      {"2.4 album, written anew", Tagged(4, 0),
       HostChunks(shownTitle.c_str(), "Artist", "New album", "4", "Rock"), false, "New album", "Artist", 4, 17, 1},
      {"2.2 artist cleared", Tagged(2, 20), HostChunks(shownTitle.c_str(), "", "Album", "4", "Rock"), true, "Album",
       "", 4, 17, 1},
      {"2.3 track and genre, shorter: in place", Tagged(3, 0),
       HostChunks(shownTitle.c_str(), "Artist", "Album", "9", "Jazz"), true,
       "Album", "Artist", 9, 8, 2},
      {"2.4 every field as shown", Tagged(4, 50), HostChunks(shownTitle.c_str(), "Artist", "Album", "4", "Rock"), true,
       "Album", "Artist", 4, 17, 0},
      {"2.4 unsynchronised tag", Tagged(4, 64, 0x80), HostChunks(shownTitle.c_str(), "Artist", "\xFF", "4", "Rock"),
       true, "\xFF", "Artist", 4, 17, 1},
  };
  const Bytes audio = Audio();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = ScratchPath("edit.mp3");
    const Bytes before = Cat({c.tag, audio});
    const Bytes after = UpdateAt(path, before, c.chunks);
    // Both files go through the same reader, so differences come from the update alone.
    const Seen was = Look(before), now = Look(after);
    ASSERT_EQ(now.parse, ParseResult::Ok);
    EXPECT_EQ(now.tagSize == was.tagSize, c.inPlace) << "tag of " << was.tagSize << " bytes now " << now.tagSize;
    if (!c.inPlace) {
      EXPECT_GT(now.tagSize, was.tagSize);
    }
    EXPECT_FALSE(TemporaryLeft(path));
    // Behind the tag: the audio, then the new tag block.
    ASSERT_EQ(now.rest.size(), audio.size() + 128);
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), now.rest.begin())) << "audio changed";
    EXPECT_EQ(std::string(now.rest.end() - 128, now.rest.end() - 125), "TAG");
    // This also holds if the frame had been cut to 30 characters, because the field shows no more
    // than that. The frame count below tells the two apart: a cut title would be one more changed
    // frame.
    EXPECT_EQ(std::string(now.fields.title), shownTitle) << "the long title kept";
    EXPECT_EQ(std::string(now.fields.album), c.album);
    EXPECT_EQ(std::string(now.fields.artist), c.artist);
    EXPECT_EQ(now.fields.track, c.track);
    EXPECT_EQ(now.fields.genre, c.genre);
    size_t kept = 0;
    // Looks each old frame up anywhere in the new tag, so a frame that only moved still counts as
    // kept.
    for (const Bytes& f : was.frames) kept += std::count(now.frames.begin(), now.frames.end(), f) > 0 ? 1 : 0;
    EXPECT_EQ(was.frames.size() - kept, c.framesChanged) << "frames changed";
    if (c.framesChanged == 0) {
      // Covers the header and padding too, which the comparison of frames does not see.
      EXPECT_TRUE(std::equal(c.tag.begin(), c.tag.end(), after.begin())) << "tag rewritten";
    }
  }
}

// A tag the editor cannot keep whole, and files the update may not replace:
// the ID3v2 tag and the audio stay byte for byte, the tag block is written.
TEST_F(TagUpdateTest, RefusedId3v2StepsLeaveTheTagAsItWas) {
  const Bytes audio = Audio();
  const std::string shownTitle = kSixty.substr(0, 30);
  // 29 characters, so it fits the 30 of the tag block whole, yet is 24 longer than "Album" and
  // needs room in the ID3v2 tag.
  const char* const longAlbum = "A much longer album name here";
  // The 100 bytes of padding would hold the longer album, so the refusal comes from the flagged
  // frame and not from lack of space.
  const Bytes compressed =
      Tag(3, Cat({Frame(3, "TIT2", Latin1(kSixty)), Frame(3, "TPE1", Latin1("Artist")), Frame(3, "TALB", Latin1("Album")),
                  Frame(3, "APIC", Bytes(40, 1), 0x80)}),
          0, 100);
  struct Case {
    const char* what;
    Bytes tag;
    bool held;  // another process holds the file, sharing reading and writing
  };
  const Case cases[] = {
      {"a compressed frame", compressed, false},
      {"held by another process while the tag must grow", Tagged(4, 0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = ScratchPath("refused.mp3");
    const Bytes before = Cat({c.tag, audio});
    if (!c.held) {
      UpdateAt(path, before, HostChunks(shownTitle.c_str(), "Artist", longAlbum, "", "Rock"));
    } else {
      WriteBytes(path, before);
      // Deletion is not shared, so Windows refuses to replace or rename the file while this handle
      // is open, though writing into it still works. The tag has no padding and cannot grow in
      // place, which leaves only the tag block to be written.
      HANDLE other = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(other, INVALID_HANDLE_VALUE);
      DWORD status = 0;
      // The update runs in a child process, which makes the handle above belong to another
      // process.
      const std::string output =
          RunProgram("\"" + WindowsPathOf(ZEB_FLTHOST) + "\" retag \"" + WindowsPathOf(std::getenv("ZEB_FILTER")) +
                         "\" \"" + path + "\" --title \"" + shownTitle + "\" --artist Artist --album \"" + longAlbum +
                         "\" --track 4 --genre Rock",
                     60000, &status);
      // The run still counts as a success, although the ID3v2 tag could not be changed.
      EXPECT_EQ(status, 0u) << output;
      CloseHandle(other);
    }
    const Bytes after = ReadBytes(path);
    // No tag block was there before, so the file grows by exactly 128 bytes.
    ASSERT_EQ(after.size(), before.size() + 128);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin())) << "changed before the tag block";
    const Bytes block(after.end() - 128, after.end());
    EXPECT_EQ(std::string(block.begin(), block.begin() + 3), "TAG");
    // The album starts at byte 63 of the block. It arrives here in full even though the ID3v2 tag
    // still has the old one.
    EXPECT_EQ(std::string(block.begin() + 63, block.begin() + 63 + std::strlen(longAlbum)), longAlbum);
    EXPECT_FALSE(TemporaryLeft(path));
  }
}

TEST_F(TagUpdateTest, ReadOnlyFileIsNotOpened) {
  const std::string path = ScratchPath("readonly.mp3");
  const Bytes before = Cat({Tagged(3, 0), Audio()});
  // A run that stopped early may have left the file read-only, and WriteBytes could not replace it
  // then. If there is no such file, the call fails without harm.
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  WriteBytes(path, before);
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  HGLOBAL handle = Filter().openUpdate(path.c_str());
  // If the file does open, a full edit is sent so that the comparison below shows whether its
  // bytes change.
  if (handle != nullptr) {
    SendChunks(handle, HostChunks("New title", "", "", "", "Rock"));
    Filter().closeOutput(handle);
  }
  // Restored ahead of the checks, so the file can be written again whatever they find.
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(ReadBytes(path), before);
  EXPECT_FALSE(TemporaryLeft(path));
}

// A missing artist chunk clears the artist when others are accepted, but here none is: track 0 and
// an unknown name are both ignored. The update must then not take the missing fields as cleared,
// and must add no tag block.
TEST_F(TagUpdateTest, NoAcceptedChunkLeavesTheFileUntouched) {
  const Bytes before = Cat({Tagged(4, 0), Audio()});
  EXPECT_EQ(UpdateAt(ScratchPath("untouched.mp3"), before, {InfoChunk("ISBJ", "0"), InfoChunk("IXYZ", "x")}), before);
}

}  // namespace
}  // namespace zebtest
