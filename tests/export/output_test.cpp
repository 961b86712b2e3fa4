// Saving through the module's exports: suggested sample type, output open and
// its refusals, encoding, the close with tag block and VBR header frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/byteorder.h"
#include "tests/export/dialog_answerer.h"
#include "tests/export/save_fixture.h"

namespace zebtest {
namespace {

// Keys of the stored settings, passed as the last argument of suggest and openOutput.
// SetUpTestSuite stores 1 to 9. Tests also pass key 0, for which nothing is stored here.
constexpr int kCbrStereo = 1;
constexpr int kVbrQualityZero = 2;
constexpr int kCbrTo22050Mono = 3;
constexpr int kCbr48000Stereo = 4;
constexpr int kVbr70 = 5;
constexpr int kVbrQuality150 = 6;
constexpr int kCbrTo96000 = 7;
constexpr int kCbr320 = 8;
constexpr int kVbrHeaderBits = 9;
// Stored and overwritten by the padding test alone, so the other entries keep their values
// whatever order the tests run in.
constexpr int kPaddingKey = 10;
// No test stores this key, so it exercises the lookup of a missing entry.
constexpr int kNoEntry = 500;
// A handle value the exports accept without an open save behind it. It is const rather than
// constexpr because reinterpret_cast is not allowed in a constant expression.
const HGLOBAL PLACEHOLDER = reinterpret_cast<HGLOBAL>(1);

// The first call starts the answering thread, and the static object keeps it running across tests
// until the program ends. SetUpTestSuite makes that call before any test opens a file.
DialogAnswerer& Answerer() {
  static DialogAnswerer answerer;
  return answerer;
}

// The open holds the file without sharing, so its size is read from the folder.
uint64_t SizeOnDisk(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // The largest value marks a file that cannot be found, so a missing file is not mistaken for an
  // empty one when a test expects size 0.
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return UINT64_MAX;
  // The high half is widened before the shift; shifting a 32-bit value by 32 is undefined.
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Where a save writes until its close.
std::string TemporaryOf(const std::string& path) { return path + ".~zeb.tmp"; }

// Shared setup for the save tests: the settings are stored once for the suite, and after each test
// the message boxes that nobody collected count as failures.
class SaveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(Filter().module, nullptr) << "module not loaded: " << (getenv("ZEB_FILTER") ? getenv("ZEB_FILTER") : "");
    // The text lists the fields in the order of EncoderSettings: third the bandwidth, fourth VBR
    // on or off, fifth the quality, sixth the bitrate, and at the end the output rate and
    // channels. The entries below vary these few fields and leave most others alike.
    StoreKey(kCbrStereo, "44100,2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,44100,2");
    StoreKey(kVbrQualityZero, "44100,2,15500,1,0,256000,0,1,1,0,1,0,0,0,0,0,44100,2");
    StoreKey(kCbrTo22050Mono, "44100,1,8000,0,70,32000,0,0,0,1,1,0,0,0,0,0,22050,1");
    StoreKey(kCbr48000Stereo, "48000,2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,48000,2");
    StoreKey(kVbr70, "44100,2,15500,1,70,128000,0,1,1,0,1,0,0,0,0,0,44100,2");
    StoreKey(kVbrQuality150, "44100,2,15500,1,150,128000,0,1,1,0,1,0,0,0,0,0,44100,2");
    // An output rate above the highest supported one, used to see the suggestion cut it to 48000.
    StoreKey(kCbrTo96000, "44100,2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,96000,2");
    StoreKey(kCbr320, "44100,2,20000,0,70,320000,0,1,1,0,1,0,0,0,0,0,44100,2");
    StoreKey(kVbrHeaderBits, "44100,2,15500,1,50,128000,0,1,1,0,1,1,1,1,0,0,44100,2");
    // Starts the answerer and drops what it has noted so far, so the first test is not charged for
    // earlier boxes.
    Answerer().Take();
  }
  void SetUp() override {
    if (Filter().module == nullptr) GTEST_SKIP() << "no module";
  }
  // A test that expects a message box must call Take itself before it ends; whatever is still in
  // the list here fails the test.
  void TearDown() override {
    for (const SeenDialog& d : Answerer().Take())
      ADD_FAILURE() << "unexpected message box \"" << d.caption << "\": " << d.text;
  }
};

TEST_F(SaveTest, SuggestedSampleType) {
  struct Case {
    int32_t rate;
    int16_t bits, channels;
    int32_t key;
    int32_t expectRate;
    int16_t expectBits;
  };
  // The suggested rate is the stored output rate even when it is above the host's: kVbr70 turns
  // 22050 into 44100. Without a stored entry it is 48000. Only the 8-bit case gets a suggested
  // width, and the channel count comes back as 0 even where the settings store one channel.
  const Case cases[] = {
      {44100, 8, 2, kCbrTo22050Mono, 22050, 16},
      {44100, 16, 2, kCbrTo22050Mono, 22050, 0},
      {44100, 32, 1, kCbrTo22050Mono, 22050, 0},
      {11025, 16, 1, 0, 48000, 0},
      {96000, 24, 2, 0, 48000, 0},
      {44000, 16, 2, kNoEntry, 48000, 0},
      {44100, 16, 2, kCbrTo96000, 48000, 0},
      {22050, 16, 2, kVbr70, 44100, 0},
  };
  for (const Case& c : cases) {
    // suggest overwrites its arguments in place, so each case works on copies and the table keeps
    // its input for the trace.
    int32_t rate = c.rate;
    int16_t bits = c.bits;
    int16_t channels = c.channels;
    Filter().suggest(&rate, &bits, &channels, c.key);
    SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.bits << " bits, " << c.channels << " ch, key " << c.key);
    EXPECT_EQ(rate, c.expectRate);
    EXPECT_EQ(bits, c.expectBits);
    EXPECT_EQ(channels, 0);
  }
  Filter().suggest(nullptr, nullptr, nullptr, 0);  // must not fault
}

// A refused save leaves an existing file of that name as it was.
TEST_F(SaveTest, RefusedOpens) {
  struct Case {
    const char* what;
    int32_t rate;
    int16_t bits, channels;
    int32_t key;
    bool message;
    bool alsoAbsent;  // each message box costs wine two seconds, so not every case runs twice
  };
  // The first four cases are refused silently; the last two get as far as the engine's
  // configuration and bring up a message. A refusal must leave the block size alone in both
  // groups.
  const Case cases[] = {
      {"unsupported rate", 96000, 16, 2, 0, false, true},
      {"target rate above the host's", 22050, 16, 2, kCbr48000Stereo, false, true},
      {"two channels from a mono host", 44100, 16, 1, kCbrStereo, false, true},
      {"sample width the engine cannot take", 44100, 24, 2, kCbrStereo, false, true},
      {"VBR at 8000 Hz", 8000, 16, 1, kVbr70, true, true},
      {"VBR quality above 100", 44100, 16, 2, kVbrQuality150, true, false},
  };
  const std::string existing = ScratchPath("existing.mp3");
  const std::string absent = ScratchPath("absent.mp3");
  const std::vector<uint8_t> before = {'k', 'e', 'e', 'p', 0, 1, 2, 3, 0xFF, 0xFB};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case runs against a file that exists and one that does not, since a refused open could
    // damage the first or leave the second behind.
    for (const std::string& path : {existing, absent}) {
      if (path == absent && !c.alsoAbsent) continue;
      if (path == existing)
        WriteBytes(existing, before);
      else
        DeleteFileA(absent.c_str());
      // -7 is a value no open reports, so any write to the block size shows up below.
      int32_t blockSize = -7;
      HGLOBAL handle = Filter().openOutput(path.c_str(), c.rate, c.bits, c.channels, 1000, &blockSize, c.key);
      EXPECT_EQ(handle, nullptr);
      // An open that succeeds against expectation is closed at once; otherwise its file would stay
      // locked and upset the following cases.
      if (handle != nullptr) Filter().closeOutput(handle);
      EXPECT_EQ(blockSize, -7) << "block size written";
      if (path == existing)
        EXPECT_EQ(ReadBytes(existing), before) << "existing file changed";
      else
        EXPECT_FALSE(FileExists(absent)) << "file created";
      EXPECT_FALSE(FileExists(TemporaryOf(path))) << "a temporary left";
      // The answerer notes a box before it posts OK, and the open does not return until the box is
      // closed. The entry is therefore already in the list here, with no waiting needed.
      const std::vector<SeenDialog> seen = Answerer().Take();
      if (!c.message) {
        EXPECT_TRUE(seen.empty()) << "message: " << (seen.empty() ? "" : seen[0].text);
        continue;
      }
      // Stops the test if the count is wrong, because the next lines read the first entry.
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].caption, "Error 7");
      EXPECT_EQ(seen[0].text,
                "mp3EncSetConfiguration Failed.  The format being saved is not compatible with the chosen options.  "
                "Try some different encoding options.");
    }
  }
}

// Failures after the rate check still tell the host its block size.
TEST_F(SaveTest, FailedOpensThatAnnounceTheBlockSize) {
  struct Case {
    const char* what;
    std::string path;
    int16_t channels;
  };
  const std::string existing = ScratchPath("existing.mp3");
  // Both cases pass the rate check and fail later, one when the engine is created and one when the
  // file is. By then the block size has been announced, so 16384 is expected together with a null
  // handle.
  const Case cases[] = {
      {"no engine for zero channels", existing, 0},
      {"file in a missing folder", ScratchPath("no such folder\\out.mp3"), 2},
  };
  const std::vector<uint8_t> before = {'k', 'e', 'e', 'p'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each case, so damage done by one case is not blamed on the next.
    WriteBytes(existing, before);
    int32_t blockSize = -7;
    HGLOBAL handle = Filter().openOutput(c.path.c_str(), 44100, 16, c.channels, 0, &blockSize, kCbrStereo);
    EXPECT_EQ(handle, nullptr);
    if (handle != nullptr) Filter().closeOutput(handle);
    EXPECT_EQ(blockSize, 16384);
    EXPECT_EQ(ReadBytes(existing), before);
  }
}

// The open writes beside the target: an empty file for constant bitrate, the
// placeholder header frame for VBR; the target is untouched until the close.
TEST_F(SaveTest, OpenLeavesEmptyFileForCbrAndPlaceholderForVbr) {
  const std::string path = ScratchPath("open.mp3");
  const std::vector<uint8_t> before = {'o', 'l', 'd'};
  WriteBytes(path, before);
  int32_t blockSize = 0;
  HGLOBAL cbr = Filter().openOutput(path.c_str(), 44100, 16, 2, 0, &blockSize, kCbrStereo);
  ASSERT_NE(cbr, nullptr);
  EXPECT_EQ(blockSize, 16384);
  // Size 0 also proves that the temporary exists, because SizeOnDisk gives UINT64_MAX for a
  // missing file.
  EXPECT_EQ(SizeOnDisk(TemporaryOf(path)), 0u);
  EXPECT_EQ(SizeOnDisk(path), before.size()) << "the target before the close";
  Filter().closeOutput(cbr);
  const std::vector<uint8_t> saved = ReadBytes(path);
  // Even a save that received no block replaces the target at the close.
  EXPECT_NE(saved, before) << "the save replaces the file";
  EXPECT_FALSE(FileExists(TemporaryOf(path)));

  blockSize = 0;
  HGLOBAL vbr = Filter().openOutput(path.c_str(), 44100, 16, 2, 0, &blockSize, kVbrQualityZero);
  ASSERT_NE(vbr, nullptr);
  EXPECT_EQ(blockSize, 16384);
  // The header frame is an ordinary 160 kbit/s frame: 144 x 160000 / 44100 is 522.4, cut to 522
  // without padding. Its space is reserved at the open because the counts in it are known only at
  // the close.
  EXPECT_EQ(SizeOnDisk(TemporaryOf(path)), 522u) << "placeholder header frame";
  EXPECT_EQ(SizeOnDisk(path), saved.size()) << "the target before the close";
  Filter().closeOutput(vbr);
  EXPECT_FALSE(FileExists(TemporaryOf(path)));
  const std::vector<uint8_t> file = ReadBytes(path);
  ASSERT_GE(file.size(), 522u);
  // The first four bytes read as a frame header: FFFB is MPEG-1 Layer III without CRC, A0 is 160
  // kbit/s at 44100 Hz without padding, and 00 is plain stereo.
  EXPECT_EQ(ReadBE32(file.data()), 0xFFFBA000u);
}

TEST_F(SaveTest, BlockLengthsAndPlaceholderHandle) {
  const std::string path = ScratchPath("blocks.mp3");
  int32_t blockSize = 0;
  HGLOBAL handle = Filter().openOutput(path.c_str(), 44100, 16, 2, 0, &blockSize, kCbrStereo);
  ASSERT_NE(handle, nullptr);
  const std::vector<uint8_t> pcm = TestPcm(44100, 2, 16, 441);
  // Zero and negative lengths give 0 on a good handle, the same value a failed write gives.
  EXPECT_EQ(Filter().writeOutput(handle, pcm.data(), 0), 0);
  EXPECT_EQ(Filter().writeOutput(handle, pcm.data(), -4), 0);
  // 400 bytes are 100 stereo samples of 16 bits, far short of the 1152 a frame needs. The call
  // still reports the block as taken, and the samples wait for more input or for the close.
  EXPECT_EQ(Filter().writeOutput(handle, pcm.data(), 400), 400) << "a block too short for a frame is taken whole";
  EXPECT_EQ(SizeOnDisk(TemporaryOf(path)), 0u) << "nothing written before a frame is complete";
  Filter().closeOutput(handle);
  const FrameWalk walk = WalkFrames(ReadBytes(path));
  EXPECT_TRUE(walk.complete && !walk.headers.empty()) << "the short block comes out at the close";

  // A null handle reports nothing written, while the special value claims the whole block without
  // storing it anywhere.
  EXPECT_EQ(Filter().writeOutput(nullptr, pcm.data(), 400), 0);
  EXPECT_EQ(Filter().writeOutput(PLACEHOLDER, pcm.data(), 400), 400);
  // Neither close has a save to finish; both calls just have to return.
  Filter().closeOutput(PLACEHOLDER);
  Filter().closeOutput(nullptr);
  EXPECT_EQ(Filter().writeSpecial(PLACEHOLDER, "INFO", "IART", "x", 2), 1);
  EXPECT_EQ(Filter().writeSpecial(nullptr, "INFO", "IART", "x", 2), 0);
}

TEST_F(SaveTest, CbrWithoutTagIsFramesOnly) {
  const std::string path = ScratchPath("cbr10.mp3");
  ASSERT_TRUE(Save(path, 44100, 16, 2, kCbrStereo, TestPcm(44100, 2, 16, 10 * 44100)));
  const std::vector<uint8_t> file = ReadBytes(path);
  // The walk covers the whole file, so stray bytes before, between or after the frames would leave
  // it incomplete.
  const FrameWalk walk = WalkFrames(file);
  EXPECT_TRUE(walk.complete) << "nothing but frames";
  const std::vector<FrameHeader>& headers = walk.headers;
  const int frames = static_cast<int>(headers.size());
  // 10 s are 383 frames of 1152 samples, plus the engine's delay and the last partial frame.
  EXPECT_GE(frames, 383) << "file of " << file.size() << " bytes";
  // The upper limit leaves four frames beyond the 383 for the engine's delay and the flush; more
  // would mean that audio was added or repeated.
  EXPECT_LE(frames, 387);
  ASSERT_FALSE(headers.empty());
  EXPECT_EQ(headers[0].bitrate, 128000);
  EXPECT_EQ(headers[0].sampleRate, 44100);
  EXPECT_EQ(headers[0].channels, 2);
  EXPECT_TRUE(headers[0].crcProtected) << "Crc 1 in the settings";
}

// A stored padding outside 0..2 saves as the standard's rule: the same bytes
// as the entry with padding 0, not a refusal ("always pad" is refused).
TEST_F(SaveTest, InvalidStoredPaddingSavesWithTheStandardsRule) {
  const std::string standard = "44100,2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,44100,2";
  const std::vector<uint8_t> pcm = TestPcm(44100, 2, 16, 2 * 44100);
  // The reference is saved under the same key and from the same samples, so the padding field is
  // the one difference between it and the saves below.
  StoreKey(kPaddingKey, standard);
  const std::string reference = ScratchPath("padding-standard.mp3");
  ASSERT_TRUE(Save(reference, 44100, 16, 2, kPaddingKey, pcm));
  const std::vector<uint8_t> expected = ReadBytes(reference);
  ASSERT_FALSE(expected.empty());
  // The values are text because they go through the parser of the stored settings. The last one
  // does not fit in 32 bits and must end up as the standard's rule too.
  for (const char* padding : {"3", "7", "-1", "2147483647", "-2147483648", "99999999999"}) {
    SCOPED_TRACE(std::string("stored padding ") + padding);
    std::string configuration = standard;
    // The search finds the last two zeros before the output rate, and the two characters replaced
    // are the first comma and its digit. With 7 the end of the text becomes ",7,0,44100,2". The
    // 44100 at the start has no comma before it and cannot match.
    configuration.replace(configuration.find(",0,0,44100"), 2, std::string(",") + padding);
    StoreKey(kPaddingKey, configuration);
    const std::string path = ScratchPath("padding-invalid.mp3");
    ASSERT_TRUE(Save(path, 44100, 16, 2, kPaddingKey, pcm)) << configuration;
    // Comparing inside EXPECT_TRUE makes a failure print the configuration instead of the contents
    // of both files.
    EXPECT_TRUE(ReadBytes(path) == expected) << configuration << ": the file differs from the padding-0 save";
  }
}

TEST_F(SaveTest, TagBlockAtTheClose) {
  struct Case {
    const char* what;
    std::vector<Chunk> chunks;
    bool tagged;
    std::string title;
    uint8_t byte125, byte126, genre;
  };
  // ISBJ carries the track number. A track alone leaves the genre at 12, the ID3v1 number for
  // Other, and "rock" becomes 17. In the last case the track is 0, IXYZ is unknown and the title
  // chunk is made with 2 as its second argument; none of them is accepted, so no tag block is
  // written at all.
  const Case cases[] = {
      {"title and track 5", {TitleChunk("Song"), InfoChunk("ISBJ", "5")}, true, "Song", 0, 5, 12},
      {"genre only", {InfoChunk("IGNR", "rock")}, true, "", 0, 0, 17},
      {"no accepted chunk", {InfoChunk("ISBJ", "0"), InfoChunk("IXYZ", "x"), TitleChunk("Song", 2)}, false, "", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = ScratchPath("tagged.mp3");
    ASSERT_TRUE(Save(path, 22050, 16, 1, 0, TestPcm(22050, 1, 16, 22050), c.chunks));
    const std::vector<uint8_t> file = ReadBytes(path);
    // Guards the subtraction below, which would wrap around for a file shorter than a tag block.
    ASSERT_GT(file.size(), 128u);
    // For an untagged save the walk runs to the very end of the file, so a tag block written by
    // mistake would break it.
    const size_t audioEnd = c.tagged ? file.size() - 128 : file.size();
    const FrameWalk walk = WalkFrames(file, 0, audioEnd);
    EXPECT_TRUE(walk.complete && !walk.headers.empty()) << "frames up to the tag block";
    if (!c.tagged) continue;
    const uint8_t* tag = file.data() + audioEnd;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tag), 3), "TAG");
    // The title field starts at offset 3 and is read up to its first zero byte, so this also
    // checks that the short title is ended properly.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tag + 3)), c.title);
    // In ID3v1.1 a zero in byte 125 marks byte 126 as the track number, which is why the two are
    // checked as a pair.
    EXPECT_EQ(tag[125], c.byte125);
    EXPECT_EQ(tag[126], c.byte126);
    EXPECT_EQ(tag[127], c.genre);
  }
}

// The finished header frame of a VBR save, checked field by field against the frames behind it.
TEST_F(SaveTest, VbrHeaderFrameDescribesTheFile) {
  struct Case {
    const char* what;
    int32_t rate;
    int bits, channels, key;
    bool tagged;
    uint32_t length;
    uint8_t byte1, byte2, byte3;
    int quality;
  };
  const Case cases[] = {
      {"44100 stereo, quality 0 taken as 1", 44100, 16, 2, kVbrQualityZero, false, 522, 0xFB, 0xA0, 0x00, 1},
      {"44100 stereo with a tag", 44100, 16, 2, kVbr70, true, 522, 0xFB, 0xA0, 0x00, 70},
      {"header bits", 44100, 32, 2, kVbrHeaderBits, false, 522, 0xFB, 0xA1, 0x0C, 50},
      {"22050 mono", 22050, 16, 1, kVbr70, true, 470, 0xF3, 0xD0, 0xC0, 70},
      {"16000 stereo float", 16000, 32, 2, kVbr70, false, 504, 0xF3, 0xB8, 0x00, 70},
      {"48000 mono", 48000, 16, 1, kVbr70, true, 480, 0xFB, 0xA4, 0xC0, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = ScratchPath("vbr.mp3");
    // Long enough for the position table to coarsen (more than 199 frames).
    const std::vector<Chunk> chunks = c.tagged ? std::vector<Chunk>{InfoChunk("IART", "Someone")} : std::vector<Chunk>{};
    // Eight seconds give every case enough frames: 44100 Hz has 352800 / 1152, about 306, and
    // 16000 Hz, the shortest, has 128000 / 576, about 222.
    ASSERT_TRUE(Save(path, c.rate, c.bits, c.channels, c.key, TestPcm(c.rate, c.channels, c.bits, 8 * c.rate), chunks));
    const std::vector<uint8_t> file = ReadBytes(path);
    // Ensures that the whole header frame and a possible tag block lie within the file before they
    // are read by offset.
    ASSERT_GT(file.size(), c.length + 128);
    const uint8_t* h = file.data();
    EXPECT_EQ(h[0], 0xFF);
    EXPECT_EQ(h[1], c.byte1);
    EXPECT_EQ(h[2], c.byte2);
    EXPECT_EQ(h[3], c.byte3);
    // The VBRI data begins 32 bytes after the four header bytes whatever the channel mode, and the
    // gap has to be zero.
    for (size_t i = 4; i < 36; ++i) ASSERT_EQ(h[i], 0) << "blank byte " << i;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h + 36), 4), "VBRI");
    EXPECT_EQ(ReadBE16(h + 40), 1) << "version";
    // A frame holds 1152 samples in MPEG-1, which starts at 32000 Hz, and 576 at the lower rates.
    const int samples = c.rate >= 32000 ? 1152 : 576;
    EXPECT_GT(ReadBE16(h + 42), samples) << "delay counts the header frame and the engine's delay";
    EXPECT_EQ(ReadBE16(h + 44), c.quality);
    const size_t audioEnd = c.tagged ? file.size() - 128 : file.size();
    // The byte count includes the header frame itself but leaves out the tag block, so it equals
    // the offset where the audio ends.
    EXPECT_EQ(ReadBE32(h + 46), audioEnd) << "bytes: file of " << file.size();
    // The walk starts behind the header frame, so the frames it finds are audio only. The stored
    // frame count includes the header frame and is one higher.
    const FrameWalk walk = WalkFrames(file, c.length, audioEnd);
    ASSERT_TRUE(walk.complete) << "frames from the header frame up to the tag block";
    const std::vector<FrameHeader>& headers = walk.headers;
    const int audioFrames = static_cast<int>(headers.size());
    ASSERT_GT(audioFrames, 199);
    EXPECT_EQ(ReadBE32(h + 50), static_cast<uint32_t>(audioFrames) + 1) << "frames";
    EXPECT_EQ(headers[0].sampleRate, c.rate);
    EXPECT_EQ(headers[0].channels, c.channels);
    const uint16_t entries = ReadBE16(h + 54);
    EXPECT_EQ(ReadBE16(h + 56), 1) << "scale";
    EXPECT_EQ(ReadBE16(h + 58), 2) << "entry size";
    const uint16_t step = ReadBE16(h + 60);
    // The table has a limited number of entries; longer files make each entry cover more frames
    // instead of adding entries.
    EXPECT_LE(entries, 198);
    // Entry k spans F frames: the table adds up to the offset of frame N x F.
    std::vector<uint32_t> offsets = {0, c.length};
    for (const FrameHeader& fh : headers) offsets.push_back(offsets.back() + fh.frameLength);
    uint32_t sum = 0;
    for (uint16_t k = 0; k < entries; ++k) sum += ReadBE16(h + 62 + 2 * k);
    // Keeps the index below within the list. The list starts with 0 and the header frame's length,
    // so element n is the offset after n frames, header frame included. With 150 entries of 2
    // frames, say, the entries must add up to element 300: the header frame and 299 audio frames.
    ASSERT_LT(static_cast<size_t>(entries) * step, offsets.size());
    EXPECT_EQ(sum, offsets[static_cast<size_t>(entries) * step]) << entries << " entries of " << step << " frames";
    if (c.tagged) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + audioEnd), 3), "TAG");
    }
  }
}

// A save over an existing file writes what a save to a new name writes, and
// the old file keeps its bytes until the close.
TEST_F(SaveTest, ReplacesAnExistingFileOnlyWhenWhole) {
  struct Case {
    const char* what;
    int key;
    std::vector<Chunk> chunks;
  };
  const Case cases[] = {
      {"constant bitrate", kCbrStereo, {}},
      {"VBR", kVbr70, {}},
      {"VBR with a tag", kVbr70, {InfoChunk("IART", "Someone")}},
  };
  const std::vector<uint8_t> pcm = TestPcm(44100, 2, 16, 3 * 44100);
  // Longer than the constant bitrate save, which takes about 48000 bytes for three seconds at 128
  // kbit/s. Old bytes left behind the new audio would show in the comparison.
  const std::vector<uint8_t> before(100000, 0x5A);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string fresh = ScratchPath("fresh.mp3");
    // The name is reused for each case, so the file is removed first to make this a save to a new
    // name every time.
    DeleteFileA(fresh.c_str());
    ASSERT_TRUE(Save(fresh, 44100, 16, 2, c.key, pcm, c.chunks));
    const std::string path = ScratchPath("replaced.mp3");
    WriteBytes(path, before);
    int32_t blockSize = 0;
    HGLOBAL handle = Filter().openOutput(path.c_str(), 44100, 16, 2, static_cast<int32_t>(pcm.size()), &blockSize, c.key);
    ASSERT_NE(handle, nullptr);
    // The chunks are sent before the audio, yet the tag has to land at the end of the file: the
    // finished file must equal the one from Save.
    SendChunks(handle, c.chunks);
    for (size_t at = 0; at < pcm.size(); at += 16384) {
      // The PCM has 529200 bytes, so 32 full blocks are followed by one of 4912. The explicit
      // size_t lets min compare the two argument types.
      const int32_t n = static_cast<int32_t>(std::min<size_t>(pcm.size() - at, 16384));
      ASSERT_EQ(Filter().writeOutput(handle, pcm.data() + at, n), n);
    }
    EXPECT_EQ(SizeOnDisk(path), before.size()) << "the old file during the save";
    // Shows that audio has already reached the temporary while the target still has its old size,
    // so the save is not merely held back in memory until the close.
    EXPECT_GT(SizeOnDisk(TemporaryOf(path)), 10000u);
    Filter().closeOutput(handle);
    EXPECT_EQ(ReadBytes(path), ReadBytes(fresh));
    EXPECT_FALSE(FileExists(TemporaryOf(path)));
  }
}

// The host's input handle on the file refuses the save at the open; once it
// is closed the same save goes through.
TEST_F(SaveTest, SaveOntoAFileOpenForReadingIsRefused) {
  const std::string path = ScratchPath("reading.mp3");
  const std::vector<uint8_t> pcm = TestPcm(44100, 2, 16, 44100);
  ASSERT_TRUE(Save(path, 44100, 16, 2, kCbrStereo, pcm));
  const std::vector<uint8_t> before = ReadBytes(path);
  int32_t rate = 0, blockSize = 0;
  int16_t bits = 0, channels = 0;
  // This handle stays open across the next openOutput and is what makes that call fail.
  HGLOBAL input = Filter().openInput(path.c_str(), &rate, &bits, &channels, 0, &blockSize);
  ASSERT_NE(input, nullptr);
  // openInput was given the same variable, so it is reset; the 16384 below can then only come from
  // openOutput.
  blockSize = -7;
  HGLOBAL output = Filter().openOutput(path.c_str(), 44100, 16, 2, 0, &blockSize, kVbr70);
  EXPECT_EQ(output, nullptr);
  if (output != nullptr) Filter().closeOutput(output);
  EXPECT_EQ(blockSize, 16384);
  // Closed before the file is read and saved again, since the second save needs the target free.
  Filter().closeInput(input);
  EXPECT_EQ(ReadBytes(path), before);
  EXPECT_FALSE(FileExists(TemporaryOf(path)));
  // Saved with VBR settings over a constant bitrate file, so the contents must change if the save
  // really took place.
  ASSERT_TRUE(Save(path, 44100, 16, 2, kVbr70, pcm));
  EXPECT_NE(ReadBytes(path), before);
}

// Another program makes a file of the save's name while the save runs: the
// close leaves that file alone, says why the save could not be put in place,
// and removes its own.
TEST_F(SaveTest, ANameTakenDuringTheSaveIsLeftAlone) {
  const std::string path = ScratchPath("taken.mp3");
  // The name has to be free at the open; with a file already there the close would replace it, as
  // in the test before last.
  DeleteFileA(path.c_str());
  int32_t blockSize = 0;
  HGLOBAL handle = Filter().openOutput(path.c_str(), 44100, 16, 2, 0, &blockSize, kCbrStereo);
  ASSERT_NE(handle, nullptr);
  const std::vector<uint8_t> pcm = TestPcm(44100, 2, 16, 44100);
  ASSERT_EQ(Filter().writeOutput(handle, pcm.data(), 16384), 16384);
  const std::vector<uint8_t> theirs = {'t', 'h', 'e', 'i', 'r', 's'};
  // Written after the first block, when the save is running in its temporary and the target name
  // is still unused.
  WriteBytes(path, theirs);
  Filter().closeOutput(handle);
  EXPECT_EQ(ReadBytes(path), theirs);
  EXPECT_FALSE(FileExists(TemporaryOf(path)));
  const std::vector<SeenDialog> seen = Answerer().Take();
  // The conflict is found at the close, which returns no result, so the message box is the way the
  // user learns that the save was not put in place.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].caption, "Error Writing MP3 File");
  EXPECT_NE(seen[0].text.find(path), std::string::npos) << seen[0].text;
}

TEST_F(SaveTest, FloatInputGivesTheSameStreamShape) {
  const std::vector<uint8_t> ints = TestPcm(44100, 2, 16, 2 * 44100);
  const std::vector<uint8_t> floats = TestPcm(44100, 2, 32, 2 * 44100);
  ASSERT_TRUE(Save(ScratchPath("int.mp3"), 44100, 16, 2, kCbrStereo, ints));
  ASSERT_TRUE(Save(ScratchPath("float.mp3"), 44100, 32, 2, kCbrStereo, floats));
  const std::vector<uint8_t> a = ReadBytes(ScratchPath("int.mp3"));
  const std::vector<uint8_t> b = ReadBytes(ScratchPath("float.mp3"));
  // Only the frame count and size are compared. The encoded bytes may differ, because the two
  // inputs need not hold exactly the same sample values.
  EXPECT_EQ(WalkFrames(a).headers.size(), WalkFrames(b).headers.size());
  EXPECT_EQ(a.size(), b.size()) << "same frames at constant bitrate";
}

// A host that ignores the announced block size still gets every byte encoded.
TEST_F(SaveTest, BlockLargerThanAnnounced) {
  const std::vector<uint8_t> pcm = TestPcm(44100, 2, 16, 6 * 44100);  // about 1 MB in one call
  const std::string path = ScratchPath("large.mp3");
  int32_t blockSize = 0;
  HGLOBAL handle = Filter().openOutput(path.c_str(), 44100, 16, 2, 0, &blockSize, kCbr320);
  ASSERT_NE(handle, nullptr);
  // The block is 1058400 bytes, more than 64 times the announced 16384. The call must split the
  // work itself and still report the full length.
  EXPECT_EQ(Filter().writeOutput(handle, pcm.data(), static_cast<int32_t>(pcm.size())), static_cast<int32_t>(pcm.size()));
  Filter().closeOutput(handle);
  const std::vector<uint8_t> file = ReadBytes(path);
  const FrameWalk walk = WalkFrames(file);
  EXPECT_TRUE(walk.complete);
  // 264600 samples make 229.7 frames, and the whole-number division gives 229 as the lower limit.
  EXPECT_GE(walk.headers.size(), 6u * 44100 / 1152) << "file of " << file.size() << " bytes";
}

// Writes to a device that is always full: one warning naming the file and
// the system's reason, then no block counts as saved.
TEST_F(SaveTest, WriteFailure) {
  struct Case {
    const char* what;
    int key;
  };
  const Case cases[] = {{"constant bitrate: the first frames", kCbrStereo},
                        {"VBR: the placeholder at the open", kVbr70}};
  // Under Wine, drive Z: is normally the root of the Unix file system, so this names /dev/full,
  // where each write fails for lack of space.
  const char* path = "Z:\\dev\\full";
  const std::vector<uint8_t> pcm = TestPcm(44100, 2, 16, 2 * 44100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t blockSize = 0;
    HGLOBAL handle = Filter().openOutput(path, 44100, 16, 2, 0, &blockSize, c.key);
    // Where that device does not exist, the open itself fails and there is nothing to test.
    if (handle == nullptr) GTEST_SKIP() << "no /dev/full to write to";
    // Any value but 0 lets the loop begin.
    int32_t lastResult = -1;
    int blocks = 0;
    // A write may be accepted before the failure shows, so blocks are sent until one returns 0.
    // The 352800 bytes hold 21 full blocks, and the failure has to show within them. In the VBR
    // case the placeholder has already failed, yet the open still returned a handle.
    for (size_t at = 0; at + 16384 <= pcm.size() && lastResult != 0; at += 16384, ++blocks)
      lastResult = Filter().writeOutput(handle, pcm.data() + at, 16384);
    EXPECT_EQ(lastResult, 0) << "after " << blocks << " blocks";
    std::vector<SeenDialog> seen = Answerer().Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, "Error Writing MP3 File");
    EXPECT_NE(seen[0].text.find(path), std::string::npos) << seen[0].text;
    EXPECT_NE(seen[0].text.find("could not be written"), std::string::npos) << seen[0].text;
    // The fixed wording and the reason must add more than 40 characters to the path, which catches
    // a message that ends without a reason.
    EXPECT_GT(seen[0].text.size(), std::string(path).size() + 40) << "the system's reason: " << seen[0].text;
    // The failure sticks to the handle: later blocks are refused at once and must not raise a
    // second box.
    EXPECT_EQ(Filter().writeOutput(handle, pcm.data(), 16384), 0) << "later blocks";
    // Tag chunks are still accepted after the failure, unlike audio blocks.
    EXPECT_EQ(Filter().writeSpecial(handle, "INFO", "IART", "x", 2), 1);
    // The close still has to release the handle and must stay silent, since the failure was
    // already reported.
    Filter().closeOutput(handle);
    EXPECT_TRUE(Answerer().Take().empty()) << "one warning only";
  }
}

}  // namespace
}  // namespace zebtest
