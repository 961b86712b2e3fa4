/*
 * Tests the reader of the Xing/Info header frame at the front of an MP3 and the figures worked out
 * from it. Most parsing tests let BuildFrame lay out a synthetic frame from a FrameShape, pass it
 * to ReadXingHeader and compare the XingInfo that comes back. The arithmetic tests skip parsing
 * and fill a XingInfo by hand, so each rule can be met with counts no real file would hold.
 * Outside Windows, a last test encodes tones with lame and ffmpeg and compares the parsed header
 * with the frames that follow and with what mpg123 decodes.
 */
#include "formats/xing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/frame_header.h"
#include "formats/id3v2.h"
#include "tests/common/frames.h"
#include "tests/formats/tool_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Gives failed assertions a readable word; whatever is neither Ok nor Absent prints as Malformed.
const char* Name(ParseResult r) {
  return r == ParseResult::Ok ? "Ok" : r == ParseResult::Absent ? "Absent" : "Malformed";
}

// Frame headers: MPEG-1 44100 Hz 128 kbit/s (417 bytes), MPEG-2 22050 Hz
// 64 kbit/s (208 bytes), MPEG-2 22050 Hz 8 kbit/s (26 bytes), MPEG-2.5
// 8000 Hz 8 kbit/s (72 bytes); byte 3 0xC0 is single channel.
constexpr uint8_t kMpeg1Stereo[4] = {0xFF, 0xFB, 0x90, 0x00};
constexpr uint8_t kMpeg1Mono[4] = {0xFF, 0xFB, 0x90, 0xC0};
// The second byte differs from kMpeg1Stereo only in its lowest bit. Cleared, it announces a 16-bit
// CRC behind the four header bytes, which moves the side information two bytes on, so a tag may
// stand at 38 instead of 36.
constexpr uint8_t kMpeg1StereoCrc[4] = {0xFF, 0xFA, 0x90, 0x00};
constexpr uint8_t kMpeg2Stereo[4] = {0xFF, 0xF3, 0x80, 0x00};
constexpr uint8_t kMpeg2Mono[4] = {0xFF, 0xF3, 0x80, 0xC0};
constexpr uint8_t kMpeg2Small[4] = {0xFF, 0xF3, 0x20, 0x00};  // 16 kbit/s, 52 bytes
constexpr uint8_t kMpeg2Tiny[4] = {0xFF, 0xF3, 0x10, 0x00};
constexpr uint8_t kMpeg25Mono[4] = {0xFF, 0xE3, 0x18, 0xC0};

// Describes one synthetic header frame. The first three members have no usable defaults and are
// given by each case; the rest default to a complete Xing tag with all four optional fields and a
// LAME tag.
struct FrameShape {
  const uint8_t* header;
  size_t frameLength;
  // Offset of the four-byte id from the frame start: the 4-byte header plus the Layer III side
  // information. That is 4 + 32 = 36 for MPEG-1 stereo, 4 + 17 = 21 for MPEG-1 mono and MPEG-2
  // stereo, and 4 + 9 = 13 for MPEG-2 mono.
  size_t tagAt;
  const char* id = "Xing";
  uint32_t flags = 0xF;
  // BuildFrame copies exactly nine bytes from here, so the text needs at least eight characters;
  // the terminator then serves as the ninth, as with GOGO1.00.
  const char* encoder = "LAME3.100";
  size_t padTo = 0;  // bytes given: the frame, or more when larger
};

// Builds a header frame: frames 100, bytes 41700, TOC 0, 2, 4 ..., quality 57,
// then a LAME tag with lowpass 19700, bitrate 128, delay 576 and padding 1000.
Bytes BuildFrame(const FrameShape& s) {
  // The 400 spare bytes let the code below write a full tag even when the frame is too short for
  // it. With a 26-byte frame and the id at 21, the TOC alone runs far past the end; the final
  // resize cuts the surplus off.
  Bytes f(std::max(s.frameLength, s.padTo) + 400, 0);
  std::memcpy(f.data(), s.header, 4);
  size_t at = s.tagAt;
  std::memcpy(&f[at], s.id, 4);
  WriteBE32(&f[at + 4], s.flags);
  at += 8;
  // The comma keeps the store and the advance under the same if. A field whose flag is clear takes
  // no room, so all that follows moves up by its size.
  if (s.flags & kXingFramesFlag) WriteBE32(&f[at], 100), at += 4;
  if (s.flags & kXingBytesFlag) WriteBE32(&f[at], 41700), at += 4;
  if (s.flags & kXingTocFlag) {
    // The last entry is 2 * 99 = 198, so the values rise throughout and still fit a byte.
    for (int i = 0; i < 100; ++i) f[at + i] = static_cast<uint8_t>(2 * i);
    at += 100;
  }
  if (s.flags & kXingQualityFlag) WriteBE32(&f[at], 57), at += 4;
  std::memcpy(&f[at], s.encoder, 9);
  f[at + 9] = 0x13;   // revision 1, method 3
  f[at + 10] = 197;   // lowpass / 100
  f[at + 20] = 128;   // bitrate
  // Two 12-bit numbers share three bytes: 0x24 and the high half of 0x03 give 0x240 = 576, the low
  // half of 0x03 and 0xE8 give 0x3E8 = 1000. Changing the middle byte can alter both.
  f[at + 21] = 0x24;  // delay 0x240, padding 0x3E8
  f[at + 22] = 0x03;
  f[at + 23] = 0xE8;
  f.resize(std::max(s.frameLength, s.padTo));
  return f;
}

// Covers where the tag may stand for each frame kind, which ids and encoder texts count, and what
// happens when the frame is too short for the tag.
TEST(XingHeader, Cases) {
  struct Case {
    const char* name;
    FrameShape shape;
    ParseResult result;
    bool cbr;
    bool lame;
    int32_t channels;
  };
  // Rows with padTo 600 supply more data than the frame holds, so the frame length must set the
  // limit and not the buffer size. In the 72-byte frame the TOC would end at 13 + 8 + 8 + 100 =
  // 129, hence Malformed. With counts only, the LAME tag starts at 29 and has 43 bytes left. In
  // the 52-byte frame it starts at 37 with 15 left, and the rest of the header is still expected
  // to be Ok.
  const Case cases[] = {
      {"MPEG-1 stereo Xing at 36", {kMpeg1Stereo, 417, 36}, ParseResult::Ok, false, true, 2},
      {"MPEG-1 stereo Info", {kMpeg1Stereo, 417, 36, "Info"}, ParseResult::Ok, true, true, 2},
      {"MPEG-1 mono at 21", {kMpeg1Mono, 417, 21}, ParseResult::Ok, false, true, 1},
      {"MPEG-2 stereo at 21", {kMpeg2Stereo, 208, 21}, ParseResult::Ok, false, true, 2},
      {"MPEG-2 mono at 13", {kMpeg2Mono, 208, 13}, ParseResult::Ok, false, true, 1},
      {"CRC: tag behind the CRC", {kMpeg1StereoCrc, 417, 38}, ParseResult::Ok, false, true, 2},
      {"CRC: tag where encoders put it", {kMpeg1StereoCrc, 417, 36}, ParseResult::Ok, false, true, 2},
      {"Lavf encoder text", {kMpeg1Stereo, 417, 36, "Xing", 0xF, "Lavf58.76"}, ParseResult::Ok, false, true, 2},
      {"unknown encoder: no LAME tag", {kMpeg1Stereo, 417, 36, "Xing", 0xF, "GOGO1.00"}, ParseResult::Ok, false,
       false, 2},
      {"mono tag at the stereo offset", {kMpeg1Mono, 417, 36}, ParseResult::Absent, false, false, 0},
      {"stereo tag at the mono offset", {kMpeg1Stereo, 417, 21}, ParseResult::Absent, false, false, 0},
      {"lower-case id", {kMpeg1Stereo, 417, 36, "xing"}, ParseResult::Absent, false, false, 0},
      {"26-byte frame cannot hold the flags", {kMpeg2Tiny, 26, 21, "Xing", 0xF, "LAME3.100", 600},
       ParseResult::Malformed, false, false, 2},
      {"TOC beyond a 72-byte frame", {kMpeg25Mono, 72, 13, "Xing", 0xF, "LAME3.100", 600}, ParseResult::Malformed,
       false, false, 1},
      {"72-byte frame with counts only has room for LAME", {kMpeg25Mono, 72, 13, "Xing", 0x3, "LAME3.100", 600},
       ParseResult::Ok, false, true, 1},
      {"LAME tag running past a 52-byte frame is left out", {kMpeg2Small, 52, 21, "Xing", 0x3, "LAME3.100", 600},
       ParseResult::Ok, false, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes f = BuildFrame(c.shape);
    XingInfo info;
    ParseResult r = ReadXingHeader(f.data(), f.size(), &info);
    // A wrong result ends the whole test here, since the field checks below mean nothing without
    // the expected one.
    ASSERT_EQ(r, c.result) << "expected " << Name(c.result) << ", got " << Name(r);
    EXPECT_EQ(info.hasLame, c.lame);
    // For Absent and Malformed only hasLame is compared; the other fields are not looked at.
    if (r != ParseResult::Ok) continue;
    EXPECT_EQ(info.cbr, c.cbr);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.tagOffset, c.shape.tagAt);
    EXPECT_EQ(info.frameLength, c.shape.frameLength);
    // This needs no flag check because each row that parses as Ok has the frames flag set.
    EXPECT_EQ(info.frames, 100u);
    if (c.shape.flags & kXingBytesFlag) {
      EXPECT_EQ(info.bytes, 41700u);
    }
    if (c.shape.flags & kXingTocFlag) {
      EXPECT_EQ(info.toc[99], 198);
    }
    if (c.shape.flags & kXingQualityFlag) {
      EXPECT_EQ(info.quality, 57u);
    }
    if (c.lame) {
      // Comparing as a string also requires a terminator behind the nine characters, which the tag
      // in the file does not supply.
      EXPECT_EQ(std::string(info.encoder), c.shape.encoder);
      EXPECT_EQ(info.vbrMethod, 3);
      EXPECT_EQ(info.lowpass, 19700);
      EXPECT_EQ(info.lameBitrate, 128);
      EXPECT_EQ(info.encoderDelay, 576);
      EXPECT_EQ(info.padding, 1000);
    }
  }
}

// Sets flags singly and in one combination with a gap, to show that the offsets are summed from
// the fields present and not fixed.
TEST(XingHeader, FlagsChooseTheFieldsAndWhereTheLameTagStands) {
  struct Case {
    uint32_t flags;
    uint32_t frames, bytes, quality;
    uint8_t toc1;
  };
  // Fields whose flag is clear must come back as zero. With 0x9 the quality follows the frame
  // count directly, at 36 + 8 + 4 = 48, so a reader that skipped room for the bytes or TOC would
  // miss it.
  const Case cases[] = {
      {0x0, 0, 0, 0, 0}, {0x1, 100, 0, 0, 0}, {0x2, 0, 41700, 0, 0},
      {0x4, 0, 0, 0, 2}, {0x8, 0, 0, 57, 0},  {0x9, 100, 0, 57, 0},
  };
  for (const Case& c : cases) {
    Bytes f = BuildFrame({kMpeg1Stereo, 417, 36, "Xing", c.flags});
    XingInfo info;
    ASSERT_EQ(ReadXingHeader(f.data(), f.size(), &info), ParseResult::Ok) << "flags " << c.flags;
    EXPECT_EQ(info.frames, c.frames) << "flags " << c.flags;
    EXPECT_EQ(info.bytes, c.bytes) << "flags " << c.flags;
    EXPECT_EQ(info.quality, c.quality) << "flags " << c.flags;
    EXPECT_EQ(info.toc[1], c.toc1) << "flags " << c.flags;
    EXPECT_TRUE(info.hasLame) << "flags " << c.flags;
    // The delay lies 21 bytes into the LAME tag, so 576 shows that the tag's start was found: 44
    // with no fields, 144 with the TOC alone.
    EXPECT_EQ(info.encoderDelay, 576) << "flags " << c.flags;
  }
}

TEST(XingHeader, NotAFrame) {
  // None of these begins with a whole Layer III header: no data, zeros, an id without a frame
  // before it, a header one byte short, and another layer. All must be Absent and not Malformed,
  // so a caller can go on without a tag.
  const Bytes cases[] = {
      {},
      Bytes(400, 0),
      {'X', 'i', 'n', 'g', 0, 0, 0, 0xF},
      {0xFF, 0xFB, 0x90},
      {0xFF, 0xFD, 0x90, 0x00},  // Layer II
  };
  for (const Bytes& b : cases) {
    XingInfo info;
    EXPECT_EQ(ReadXingHeader(b.empty() ? nullptr : b.data(), b.size(), &info), ParseResult::Absent)
        << "length " << b.size();
  }
}

// Every length of a full header frame: each field counts only once all of it
// is there; before that the tag is Absent (id not yet whole) or Malformed.
TEST(XingHeader, TruncationSweep) {
  const Bytes full = BuildFrame({kMpeg1Stereo, 417, 36});
  // The bounds are 40 for the id and 156 for the fields, and the LAME tag follows at 156. If
  // BuildFrame's default flags change, fieldsEnd must change with them.
  const size_t idEnd = 36 + 4, fieldsEnd = 36 + 8 + 4 + 4 + 100 + 4, lameEnd = fieldsEnd + kLameTagSize;
  for (size_t n = 0; n <= full.size(); ++n) {
    // Copies exactly n bytes, so a read beyond n leaves the vector's contents instead of finding
    // the rest of the frame there.
    Bytes part(full.begin(), full.begin() + n);
    XingInfo info;
    ParseResult r = ReadXingHeader(n ? part.data() : nullptr, n, &info);
    SCOPED_TRACE("length " + std::to_string(n) + " got " + Name(r));
    ParseResult expected = n < idEnd ? ParseResult::Absent : n < fieldsEnd ? ParseResult::Malformed : ParseResult::Ok;
    ASSERT_EQ(r, expected);
    // A LAME tag cut anywhere counts as no LAME tag, while the result stays Ok because the Xing
    // fields are whole.
    EXPECT_EQ(info.hasLame, n >= lameEnd);
  }
}

TEST(XingGaplessSamples, Cases) {
  struct Case {
    const char* name;
    uint32_t flags, frames;
    int32_t samplesPerFrame, delay, padding;
    uint64_t expected;
  };
  // The first row gives 78 * 1152 - 576 - 1080 = 88200, two seconds. A trim of 8190 against 1152
  // samples must stop at 0 and not wrap round. Without the frames flag the result is 0 even though
  // frames holds 78, and the largest count needs 64-bit multiplication.
  const Case cases[] = {
      {"2 s at 44100 Hz", 0xF, 78, 1152, 576, 1080, 88200},
      {"no trim", 0x1, 10, 576, 0, 0, 5760},
      {"trim larger than the stream", 0x1, 1, 1152, 4095, 4095, 0},
      {"no frame count", 0x6, 78, 1152, 576, 1224, 0},
      {"largest count", 0x1, 0xFFFFFFFFu, 1152, 0, 0, 0xFFFFFFFFull * 1152},
  };
  for (const Case& c : cases) {
    XingInfo info{};
    info.flags = c.flags;
    info.frames = c.frames;
    info.samplesPerFrame = c.samplesPerFrame;
    info.encoderDelay = c.delay;
    info.padding = c.padding;
    EXPECT_EQ(XingGaplessSamples(info), c.expected) << c.name;
  }
}

TEST(XingAverageBitrate, Cases) {
  struct Case {
    const char* name;
    uint32_t flags, frames, bytes, frameLength;
    int32_t rate, samplesPerFrame;
    uint64_t streamBytes;
    int32_t expected;
  };
  // The header frame carries no audio, so its length comes off first: (33017 - 417) * 8 * 44100 /
  // (78 * 1152) = 127996.8, rounded to 127997. The wrapped row comes to 192937.5 and is expected
  // as 192938. A count of 5000 leaves under 59 bytes for each of 78 frames, too few to be real.
  // The last row exceeds 32 bits and is held at INT32_MAX.
  const Case cases[] = {
      {"lame CBR 128 at 44100 Hz", 0xF, 78, 33017, 417, 44100, 1152, 33017, 127997},
      {"stream longer than counted: the count", 0xF, 78, 33017, 417, 44100, 1152, 40000, 127997},
      {"22050 Hz", 0x3, 100, 20000 + 208, 208, 22050, 576, 20000 + 208, 61250},
      {"no byte count: the stream's", 0x1, 78, 0, 417, 44100, 1152, 33017, 127997},
      {"a count larger than the stream: the stream's", 0x3, 78, 40000, 417, 44100, 1152, 33017, 127997},
      {"a count too small for the frames: the stream's", 0x3, 78, 5000, 417, 44100, 1152, 33017, 127997},
      // 50 hours at 193 kbit/s: the 32-bit count kept 52033121 of 4347000417 bytes.
      {"a count wrapped past 4 GiB: the stream's", 0x3, 6900000, 52033121, 417, 44100, 1152, 4347000417ull, 192938},
      {"no frame count", 0x2, 78, 33017, 417, 44100, 1152, 33017, 0},
      {"zero frames", 0x3, 0, 33017, 417, 44100, 1152, 33017, 0},
      {"bytes within the header frame", 0x3, 78, 417, 417, 44100, 1152, 417, 0},
      {"one frame of 4 GiB", 0x3, 1, 0xFFFFFFFFu, 417, 48000, 576, 0xFFFFFFFFu, INT32_MAX},
  };
  for (const Case& c : cases) {
    XingInfo info{};
    info.flags = c.flags;
    info.frames = c.frames;
    info.bytes = c.bytes;
    info.frameLength = c.frameLength;
    info.sampleRate = c.rate;
    info.samplesPerFrame = c.samplesPerFrame;
    EXPECT_EQ(XingAverageBitrate(info, c.streamBytes), c.expected) << c.name;
  }
}

TEST(XingCountsFit, Cases) {
  // 44100 Hz: the shortest frame (32 kbit/s) is 104 bytes; the header frame 417.
  struct Case {
    const char* name;
    uint32_t flags, frames, bytes;
    uint64_t streamBytes;
    bool fits;
  };
  // The header frame is not among the counted frames, so 10 frames need 417 + 10 * 104 = 1457
  // bytes, while 11 need 1561. A byte count below the stream size is accepted, one above it is
  // not.
  const Case cases[] = {
      {"counts of the whole stream", 0x3, 78, 33017, 33017, true},
      {"stream longer than counted (tags behind)", 0x3, 78, 33017, 40000, true},
      {"file cut short", 0x3, 78, 33017, 20000, false},
      {"frames at the shortest length", 0x1, 10, 0, 417 + 1040, true},
      {"one frame too many for the bytes", 0x1, 11, 0, 417 + 1040, false},
      {"giant frame count", 0x3, 0xFFFFFFFFu, 33017, 33017, false},
      {"no counts", 0x0, 0, 0, 500, true},
      {"stream shorter than the header frame", 0x1, 1, 0, 100, false},
  };
  for (const Case& c : cases) {
    XingInfo info{};
    info.flags = c.flags;
    info.frames = c.frames;
    info.bytes = c.bytes;
    info.frameLength = 417;
    info.sampleRate = 44100;
    info.samplesPerFrame = 1152;
    EXPECT_EQ(XingCountsFit(info, c.streamBytes), c.fits) << c.name;
  }
}

#ifndef _WIN32
// Files from Debian's lame and ffmpeg: the header frame's counts agree with
// the frames that follow it, and frames x samples - delay - padding is what
// mpg123 delivers.
TEST(XingRealFiles, CountsAgreeWithTheStreamAndMpg123) {
  struct Case {
    const char* name;
    int rate, channels;
    std::string command;  // %in / %out replaced
    bool cbr;
    bool tagged = true;
    // Zero leaves out the bitrate comparison for that row.
    int32_t nominal = 0;  // bit/s of a constant-bitrate file
  };
  const Case cases[] = {
      {"lame CBR with Info", 44100, 2, "lame --quiet -b 128 %in %out", true, true, 128000},
      {"lame VBR -V 2", 44100, 2, "lame --quiet -V 2 %in %out", false},
      {"lame ABR 160", 44100, 2, "lame --quiet --abr 160 %in %out", false},
      {"lame VBR mono", 44100, 1, "lame --quiet -m m -V 4 %in %out", false},
      {"lame MPEG-2 22050 Hz VBR", 22050, 2, "lame --quiet -V 5 %in %out", false},
      {"lame MPEG-2.5 11025 Hz mono VBR", 11025, 1, "lame --quiet -V 5 %in %out", false},
      // 144-byte frames are too small for the tag, and lame leaves it out.
      {"lame MPEG-2.5 8000 Hz mono CBR", 8000, 1, "lame --quiet -b 16 %in %out", true, false},
      {"lame CBR with CRC", 44100, 2, "lame --quiet -p -b 128 %in %out", true},
      {"lame with ID3v2 and ID3v1", 48000, 2, "lame --quiet -V 3 --add-id3v2 --tt Title --ta Artist %in %out", false},
      {"ffmpeg CBR", 44100, 2, "ffmpeg -v error -y -i %in -c:a libmp3lame -b:a 96k %out", true, true, 96000},
      {"ffmpeg VBR", 32000, 2, "ffmpeg -v error -y -i %in -c:a libmp3lame -q:a 2 %out", false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wav = tooltest::ToneWav(c.rate, c.channels);
    const std::string out = tooltest::Scratch("xing_" + std::to_string(index++) + ".mp3");
    std::string cmd = c.command;
    // The quotes keep a path with spaces as one shell argument.
    cmd.replace(cmd.find("%in"), 3, "'" + wav + "'");
    cmd.replace(cmd.find("%out"), 4, "'" + out + "'");
    ASSERT_TRUE(tooltest::Run(cmd)) << cmd;
    const Bytes file = tooltest::ReadAll(out);
    uint64_t start = 0, needed = 0;
    ASSERT_NE(Id3v2TotalSize(file.data(), file.size(), &start, &needed), ParseResult::Malformed);
    // Without this, file.size() - start below could wrap to a huge length.
    ASSERT_LT(start, file.size());

    XingInfo info;
    ParseResult r = ReadXingHeader(file.data() + start, file.size() - start, &info);
    ASSERT_EQ(r, c.tagged ? ParseResult::Ok : ParseResult::Absent) << Name(r);
    if (!c.tagged) continue;
    EXPECT_EQ(info.cbr, c.cbr);
    EXPECT_TRUE(info.hasLame) << info.encoder;
    EXPECT_EQ(info.flags & (kXingFramesFlag | kXingBytesFlag), kXingFramesFlag | kXingBytesFlag);
    EXPECT_EQ(info.sampleRate, c.rate);
    EXPECT_EQ(info.channels, c.channels);

    // Walk the frames behind the header frame up to the end or a tag block.
    const zebtest::FrameWalk walk = zebtest::WalkFrames(file, static_cast<size_t>(start + info.frameLength));
    // Here at is an offset into the file, so at - start leaves out both a leading ID3v2 tag and
    // tags at the end. The walk began behind the header frame, so frames does not include it,
    // matching the tag's own count.
    const uint64_t at = walk.end, frames = walk.headers.size();
    EXPECT_EQ(info.frames, frames);
    EXPECT_EQ(info.bytes, at - start) << "stream bytes, header frame included";
    EXPECT_TRUE(XingCountsFit(info, at - start));
    // With half the bytes, the byte count is larger than the stream, which is how a file cut short
    // shows itself.
    EXPECT_FALSE(XingCountsFit(info, (at - start) / 2)) << "half the file";

    if (c.nominal != 0) {
      // Allows one percent, 1280 bit/s at 128000, because the average is worked out from whole
      // frames and bytes.
      EXPECT_NEAR(XingAverageBitrate(info, at - start), c.nominal, c.nominal / 100);
    }
    EXPECT_TRUE(XingBytesTrusted(info, at - start));

    const long pcm = tooltest::Mpg123PcmBytes(out);
    ASSERT_GT(pcm, 0);
    // Gapless samples are counted per channel; two bytes for each sample in each channel give the
    // PCM size.
    EXPECT_EQ(XingGaplessSamples(info) * 2 * c.channels, static_cast<uint64_t>(pcm))
        << "frames " << info.frames << " delay " << info.encoderDelay << " padding " << info.padding;
  }
}
#endif

}  // namespace
