/*
 * Checks the Layer III header code from four raw bytes up to a search through a megabyte of noise.
 * Table-driven tests decode headers into fields, encode fields back into bytes and check the
 * arithmetic linking frame length, bitrate and sample rate. The later tests build byte streams
 * with Frame and Cat and ask where a frame starts and how many matching headers must follow before
 * it counts. Expected values are written out as literals, so a change in the parser's rules shows
 * up as a failing row rather than moving the expectation with it.
 */
#include "formats/frame_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string Hex(const uint8_t* b) {
  // Four two-digit values and three spaces take 11 characters plus the terminator, which fits in
  // 16. The function reads exactly four bytes, so b must point at a whole header.
  char text[16];
  std::snprintf(text, sizeof text, "%02X %02X %02X %02X", b[0], b[1], b[2], b[3]);
  return text;
}

// Rows are filled by position, and most members are plain integers, so a member added or moved
// here shifts the later values of each row without a compile error. Rates are in Hz and bits per
// second. The crc member is the inverse of the header bit: 0xFA in byte 1 has that bit clear and
// means protected, 0xFB means not.
struct HeaderCase {
  uint8_t bytes[4];
  MpegVersion version;
  int32_t bitrate;
  int32_t sampleRate;
  bool crc;
  int padding;
  int privateBit;
  int mode;
  int modeExtension;
  int copyright;
  int original;
  int channels;
  uint32_t frameLength;
  int samples;
  int sideInfo;
};

// Frame lengths round down and then add the padding byte. MPEG-1 uses 144 * bitrate / rate: 144 *
// 128000 / 44100 = 417.9, so 417, or 418 when padded. The lower-rate versions use 72: 72 * 160000
// / 24000 = 480, plus 1 for padding gives 481. Side info is 32 bytes for two channels and 17 for
// one in MPEG-1, 17 and 9 otherwise.
const HeaderCase kHeaderCases[] = {
    {{0xFF, 0xFB, 0x90, 0x00}, MpegVersion::Mpeg1, 128000, 44100, false, 0, 0, 0, 0, 0, 0, 2, 417, 1152, 32},
    {{0xFF, 0xFB, 0x92, 0x00}, MpegVersion::Mpeg1, 128000, 44100, false, 1, 0, 0, 0, 0, 0, 2, 418, 1152, 32},
    {{0xFF, 0xFA, 0x91, 0x64}, MpegVersion::Mpeg1, 128000, 44100, true, 0, 1, 1, 2, 0, 1, 2, 417, 1152, 32},
    {{0xFF, 0xFB, 0xE4, 0xCC}, MpegVersion::Mpeg1, 320000, 48000, false, 0, 0, 3, 0, 1, 1, 1, 960, 1152, 17},
    {{0xFF, 0xFB, 0x18, 0x80}, MpegVersion::Mpeg1, 32000, 32000, false, 0, 0, 2, 0, 0, 0, 2, 144, 1152, 32},
    {{0xFF, 0xF3, 0x80, 0xC0}, MpegVersion::Mpeg2, 64000, 22050, false, 0, 0, 3, 0, 0, 0, 1, 208, 576, 9},
    {{0xFF, 0xF3, 0xE6, 0x40}, MpegVersion::Mpeg2, 160000, 24000, false, 1, 0, 1, 0, 0, 0, 2, 481, 576, 17},
    {{0xFF, 0xF2, 0x18, 0x00}, MpegVersion::Mpeg2, 8000, 16000, true, 0, 0, 0, 0, 0, 0, 2, 36, 576, 17},
    {{0xFF, 0xE3, 0x18, 0xC4}, MpegVersion::Mpeg25, 8000, 8000, false, 0, 0, 3, 0, 0, 1, 1, 72, 576, 9},
    {{0xFF, 0xE3, 0x92, 0x00}, MpegVersion::Mpeg25, 80000, 11025, false, 1, 0, 0, 0, 0, 0, 2, 523, 576, 17},
    {{0xFF, 0xE3, 0xE4, 0x00}, MpegVersion::Mpeg25, 160000, 12000, false, 0, 0, 0, 0, 0, 0, 2, 960, 576, 17},
};

TEST(FrameHeader, ParsesEveryField) {
  for (const HeaderCase& c : kHeaderCases) {
    SCOPED_TRACE("header " + Hex(c.bytes));
    FrameHeader h{};
    // The ASSERT ends the whole test at the first header refused, since the field checks below
    // would otherwise compare a zeroed struct and bury the cause.
    ASSERT_EQ(ParseFrameHeader(c.bytes, 4, &h), ParseResult::Ok);
    EXPECT_EQ(h.version, c.version);
    EXPECT_EQ(h.layer, 3);
    EXPECT_EQ(h.bitrate, c.bitrate);
    EXPECT_EQ(h.sampleRate, c.sampleRate);
    EXPECT_EQ(h.crcProtected, c.crc);
    EXPECT_EQ(h.padding, c.padding);
    EXPECT_EQ(h.privateBit, c.privateBit);
    EXPECT_EQ(h.mode, c.mode);
    EXPECT_EQ(h.modeExtension, c.modeExtension);
    EXPECT_EQ(h.copyright, c.copyright);
    EXPECT_EQ(h.original, c.original);
    EXPECT_EQ(h.channels, c.channels);
    EXPECT_EQ(h.frameLength, c.frameLength);
    EXPECT_EQ(h.samplesPerFrame, c.samples);
    EXPECT_EQ(h.sideInfoSize, c.sideInfo);
  }
}

// Two kinds of refusal are kept apart: Absent when the 11 sync bits are not there, Malformed when
// they are but a later field rules the header out.
TEST(FrameHeader, RefusesWhatCannotBeALayer3Frame) {
  struct Case {
    uint8_t bytes[4];
    ParseResult expected;
    const char* why;
  };
  // Each row is the valid header FF FB 90 00 with one field changed, so only that field can cause
  // the refusal. For instance 0x1B is 0xFB with its three sync bits cleared, and 0x9C is 0x90 with
  // the sample rate index raised to 3.
  const Case cases[] = {
      {{0x00, 0xFB, 0x90, 0x00}, ParseResult::Absent, "no sync in byte 0"},
      {{0xFF, 0x1B, 0x90, 0x00}, ParseResult::Absent, "no sync in byte 1"},
      {{0xFF, 0xEB, 0x90, 0x00}, ParseResult::Malformed, "reserved version"},
      {{0xFF, 0xFD, 0x90, 0x00}, ParseResult::Malformed, "layer II"},
      {{0xFF, 0xFF, 0x90, 0x00}, ParseResult::Malformed, "layer I"},
      {{0xFF, 0xF9, 0x90, 0x00}, ParseResult::Malformed, "reserved layer"},
      {{0xFF, 0xFB, 0xF0, 0x00}, ParseResult::Malformed, "bitrate index 15"},
      {{0xFF, 0xFB, 0x00, 0x00}, ParseResult::Malformed, "free format"},
      {{0xFF, 0xFB, 0x9C, 0x00}, ParseResult::Malformed, "reserved sample rate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.why) + ": " + Hex(c.bytes));
    FrameHeader h{};
    EXPECT_EQ(ParseFrameHeader(c.bytes, 4, &h), c.expected);
  }
}

// The bytes are a valid header, so the length alone decides the answer; a parser that ignored it
// would return Ok here.
TEST(FrameHeader, ShortInputIsAbsentAtEveryLength) {
  const uint8_t bytes[4] = {0xFF, 0xFB, 0x90, 0x00};
  for (size_t n = 0; n < 4; ++n) {
    SCOPED_TRACE("length " + std::to_string(n));
    FrameHeader h{};
    EXPECT_EQ(ParseFrameHeader(bytes, n, &h), ParseResult::Absent);
  }
  // A null input is refused even though the length claims four bytes, and the null output shows
  // that a refusal does not need somewhere to write.
  EXPECT_EQ(ParseFrameHeader(nullptr, 4, nullptr), ParseResult::Absent);
}

// Free format is accepted by its own function only; every other header gets
// the same answer from both.
TEST(FrameHeader, FreeFormatParsesWhereAsked) {
  struct Case {
    uint8_t bytes[4];
    ParseResult expected;
    MpegVersion version;
    int32_t sampleRate;
    int channels;
    const char* why;
  };
  // A zero high nibble in byte 2 marks free format. In the first row 0x04 holds bitrate index 0
  // and rate index 1, which is 48000 Hz in MPEG-1. The version, rate and channels of refused rows
  // are placeholders that are not compared.
  const Case cases[] = {
      {{0xFF, 0xFB, 0x04, 0xC0}, ParseResult::Ok, MpegVersion::Mpeg1, 48000, 1, "MPEG-1 48 kHz mono"},
      {{0xFF, 0xF2, 0x02, 0x00}, ParseResult::Ok, MpegVersion::Mpeg2, 22050, 2, "MPEG-2 with CRC, padded"},
      {{0xFF, 0xE3, 0x08, 0x40}, ParseResult::Ok, MpegVersion::Mpeg25, 8000, 2, "MPEG-2.5 8 kHz"},
      {{0xFF, 0xFD, 0x00, 0x00}, ParseResult::Malformed, MpegVersion::Mpeg1, 0, 0, "layer II"},
      {{0xFF, 0xFB, 0x0C, 0x00}, ParseResult::Malformed, MpegVersion::Mpeg1, 0, 0, "reserved sample rate"},
      {{0xFF, 0xFB, 0xF0, 0x00}, ParseResult::Malformed, MpegVersion::Mpeg1, 0, 0, "bitrate index 15"},
      {{0x00, 0xFB, 0x00, 0x00}, ParseResult::Absent, MpegVersion::Mpeg1, 0, 0, "no sync"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.why) + ": " + Hex(c.bytes));
    FrameHeader h{};
    ASSERT_EQ(ParseFrameHeaderOrFree(c.bytes, 4, &h), c.expected);
    // The strict parser gets no output struct, as its result code is all that matters here. A row
    // that is Ok for the other function must be Malformed for this one, since the sync is present;
    // refused rows must give the same code from both.
    EXPECT_EQ(ParseFrameHeader(c.bytes, 4, nullptr),
              c.expected == ParseResult::Ok ? ParseResult::Malformed : c.expected)
        << "ParseFrameHeader keeps refusing free format";
    if (c.expected != ParseResult::Ok) continue;
    EXPECT_EQ(h.version, c.version);
    EXPECT_EQ(h.sampleRate, c.sampleRate);
    EXPECT_EQ(h.channels, c.channels);
    EXPECT_EQ(h.bitrateIndex, 0);
    EXPECT_EQ(h.bitrate, 0);
    EXPECT_EQ(h.frameLength, 0u) << "no length without the next sync";
  }
  // A coded header: the same fields from both.
  const uint8_t coded[4] = {0xFF, 0xFB, 0x92, 0x64};
  FrameHeader a{}, b{};
  ASSERT_EQ(ParseFrameHeader(coded, 4, &a), ParseResult::Ok);
  ASSERT_EQ(ParseFrameHeaderOrFree(coded, 4, &b), ParseResult::Ok);
  EXPECT_EQ(a.bitrate, b.bitrate);
  EXPECT_EQ(a.frameLength, b.frameLength);
  EXPECT_EQ(a.padding, b.padding);
}

// The writer is the parser's inverse: every header the parser takes is
// written back byte for byte, and a header written from fields parses back to
// them.
TEST(FrameHeader, WriterIsTheParsersInverse) {
  uint8_t bytes[4] = {0xFF, 0, 0, 0};
  int parsed = 0;
  // Byte 1 starts at 0xE0 because smaller values lack the three sync bits. With byte 0 fixed at
  // 0xFF, the loops therefore cover all 32 * 256 * 256 = 2097152 headers that carry a sync.
  for (int b1 = 0xE0; b1 <= 0xFF; ++b1) {
    for (int b2 = 0; b2 <= 0xFF; ++b2) {
      for (int b3 = 0; b3 <= 0xFF; ++b3) {
        bytes[1] = static_cast<uint8_t>(b1);
        bytes[2] = static_cast<uint8_t>(b2);
        bytes[3] = static_cast<uint8_t>(b3);
        FrameHeader h{};
        if (ParseFrameHeaderOrFree(bytes, 4, &h) != ParseResult::Ok) continue;
        ++parsed;
        // Starts from values that differ from a header, beginning with 1 where 0xFF belongs, so a
        // byte the writer fails to set shows up as a mismatch.
        uint8_t written[4] = {1, 2, 3, 4};
        WriteFrameHeader(h, written);
        if (std::equal(bytes, bytes + 4, written)) continue;
        ADD_FAILURE() << "parsed " << Hex(bytes) << ", written " << Hex(written);
        // Stops at the first mismatch; a broken writer could otherwise report hundreds of
        // thousands of failures.
        return;
      }
    }
  }
  // Three versions x 15 bitrate indexes x 3 rates x the 2^11 values of
  // protection, padding, private, mode, extension, copyright, original and emphasis.
  EXPECT_EQ(parsed, 3 * 15 * 3 * 2048);

  // The fields the writer takes, beside version and protection.
  struct Field {
    const char* name;
    int FrameHeader::*member;
  };
  // This order ties each name and member to a position in Case::values, so the two must change
  // together. Pointers to members let one loop set the fields and another compare them.
  const Field fields[] = {{"bitrate index", &FrameHeader::bitrateIndex}, {"rate index", &FrameHeader::sampleRateIndex},
                          {"padding", &FrameHeader::padding},            {"private", &FrameHeader::privateBit},
                          {"mode", &FrameHeader::mode},                  {"mode extension", &FrameHeader::modeExtension},
                          {"copyright", &FrameHeader::copyright},        {"original", &FrameHeader::original},
                          {"emphasis", &FrameHeader::emphasis}};
  struct Case {
    const char* name;
    MpegVersion version;
    bool crc;
    int values[9];  // in the order of fields
    uint8_t bytes[4];
  };
  // In the second row the values give byte 2 as 9 << 4 | 1 = 0x91 and byte 3 as 1 << 6 | 2 << 4 |
  // 1 << 2 = 0x64, while protection turns 0xFB into 0xFA.
  const Case cases[] = {
      {"MPEG-1 128 kbit/s 44.1 kHz stereo", MpegVersion::Mpeg1, false, {9, 0, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xFB, 0x90, 0x00}},
      {"with CRC, private, joint stereo, original", MpegVersion::Mpeg1, true, {9, 0, 0, 1, 1, 2, 0, 1, 0},
       {0xFF, 0xFA, 0x91, 0x64}},
      {"MPEG-2 24 kHz padded", MpegVersion::Mpeg2, false, {14, 1, 1, 0, 1, 0, 0, 0, 0}, {0xFF, 0xF3, 0xE6, 0x40}},
      {"MPEG-2.5 8 kHz mono, copyright, emphasis", MpegVersion::Mpeg25, false, {1, 2, 0, 0, 3, 0, 1, 0, 3},
       {0xFF, 0xE3, 0x18, 0xCB}},
      {"free format", MpegVersion::Mpeg1, false, {0, 1, 0, 0, 3, 0, 0, 0, 0}, {0xFF, 0xFB, 0x04, 0xC0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameHeader h{};
    h.version = c.version;
    h.crcProtected = c.crc;
    // Only the indexes and flags are set; bitrate and sampleRate stay zero, so the writer has to
    // work from the indexes and not from the decoded rates.
    for (size_t i = 0; i < std::size(fields); ++i) h.*fields[i].member = c.values[i];
    uint8_t written[4] = {};
    WriteFrameHeader(h, written);
    EXPECT_EQ(Hex(written), Hex(c.bytes));
    FrameHeader back{};
    ASSERT_EQ(ParseFrameHeaderOrFree(written, 4, &back), ParseResult::Ok);
    EXPECT_EQ(back.version, c.version);
    EXPECT_EQ(back.crcProtected, c.crc);
    for (size_t i = 0; i < std::size(fields); ++i) EXPECT_EQ(back.*fields[i].member, c.values[i]) << fields[i].name;
  }
}

TEST(FrameHeader, BitrateOfAFrameLength) {
  struct Case {
    MpegVersion version;
    uint32_t length;
    int32_t rate;
    int32_t bitrate;
  };
  // The inverse of the length formula, rounded down: 1044 * 44100 / 144 = 319725, and 100 * 8000 /
  // 72 = 11111. The result may exceed the coded maximum of 320000, as 1440 bytes at 48000 Hz
  // shows. A zero length or rate gives 0, and the last row needs a product wider than 32 bits and
  // a result held at INT32_MAX.
  const Case cases[] = {
      {MpegVersion::Mpeg1, 960, 48000, 320000},   {MpegVersion::Mpeg1, 1440, 48000, 480000},
      {MpegVersion::Mpeg1, 1044, 44100, 319725},  {MpegVersion::Mpeg2, 120, 24000, 40000},
      {MpegVersion::Mpeg25, 100, 8000, 11111},    {MpegVersion::Mpeg1, 0, 48000, 0},
      {MpegVersion::Mpeg1, 960, 0, 0},            {MpegVersion::Mpeg25, UINT32_MAX, 48000, INT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " bytes at " + std::to_string(c.rate) + " Hz");
    EXPECT_EQ(Layer3BitrateOfLength(c.version, c.length, c.rate), c.bitrate);
  }
}

TEST(FrameHeader, RateHelpersCoverTheNineRates) {
  struct Case {
    int32_t rate;
    MpegVersion version;
    int index;
    int samples;
  };
  // The index repeats in each version, so 44100, 22050 and 11025 all have index 0; it identifies a
  // rate only together with the version.
  const Case cases[] = {
      {44100, MpegVersion::Mpeg1, 0, 1152}, {48000, MpegVersion::Mpeg1, 1, 1152}, {32000, MpegVersion::Mpeg1, 2, 1152},
      {22050, MpegVersion::Mpeg2, 0, 576},  {24000, MpegVersion::Mpeg2, 1, 576},  {16000, MpegVersion::Mpeg2, 2, 576},
      {11025, MpegVersion::Mpeg25, 0, 576}, {12000, MpegVersion::Mpeg25, 1, 576}, {8000, MpegVersion::Mpeg25, 2, 576},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("rate " + std::to_string(c.rate));
    MpegVersion v;
    ASSERT_TRUE(MpegVersionForRate(c.rate, &v));
    EXPECT_EQ(v, c.version);
    EXPECT_EQ(SampleRateIndex(c.rate), c.index);
    EXPECT_EQ(Layer3SamplesPerFrame(v), c.samples);
    EXPECT_EQ(Layer3SamplesPerFrameAtRate(c.rate), c.samples);
  }
  MpegVersion v;
  EXPECT_FALSE(MpegVersionForRate(96000, &v));
  // Rates match exactly, with no rounding to a neighbour: 44000 is not taken for 44100.
  EXPECT_EQ(SampleRateIndex(44000), -1);
  // Index 14 is the highest coded bitrate; 15 has none and yields -1, which callers must not use
  // as a rate.
  EXPECT_EQ(Layer3Bitrate(MpegVersion::Mpeg1, 14), 320000);
  EXPECT_EQ(Layer3Bitrate(MpegVersion::Mpeg2, 14), 160000);
  EXPECT_EQ(Layer3Bitrate(MpegVersion::Mpeg25, 1), 8000);
  EXPECT_EQ(Layer3Bitrate(MpegVersion::Mpeg1, 15), -1);
}

// The first frame among other bytes: confirmed by the frames behind it, or
// by the end of the bytes.
using Bytes = std::vector<uint8_t>;

// A frame of length bytes: the header, then fill.
Bytes Frame(const Bytes& header, size_t length = 417, uint8_t fill = 0) {
  // The length must be at least the header's size, or the copy below runs past the vector. Neither
  // the default fill nor the 0x20 used later can look like a sync, so only the header starts a
  // frame.
  Bytes f(length, fill);
  std::copy(header.begin(), header.end(), f.begin());
  return f;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(FirstFrame, ConfirmedByTheHeaderBehindIt) {
  // 44100 Hz, 128 kbit/s: 417 bytes a frame; the mono one, and a 48000 Hz one.
  const Bytes stereo = {0xFF, 0xFB, 0x90, 0x40};
  const Bytes mono = {0xFF, 0xFB, 0x90, 0xC0};
  const Bytes other = {0xFF, 0xFB, 0x94, 0x40};
  // Every frame here is 417 bytes, even the 48000 Hz one, whose header works out at 144 * 128000 /
  // 48000 = 384. The place it points to holds only zeros, so the search moves on to 417.
  auto frame = [](const Bytes& header) { return Frame(header); };
  auto cat = Cat;
  const Bytes junk(100, 0x20);
  struct Case {
    const char* name;
    Bytes bytes;
    bool found;
    size_t offset;
  };
  // Where the bytes end before the next header is due, the end itself confirms the frame, which is
  // why a header alone at offset 100 is found. If a different header or junk stands there instead,
  // the candidate is dropped: in "junk behind it" the search passes 417 + 100 bytes and settles at
  // 517.
  const Case cases[] = {
      {"a frame at the start", cat({frame(stereo), frame(stereo)}), true, 0},
      {"junk before it", cat({junk, frame(mono), frame(mono)}), true, 100},
      {"a frame that reaches past the bytes", cat({junk, frame(stereo)}), true, 100},
      {"a header alone at the end", cat({junk, stereo}), true, 100},
      {"three bytes of one", cat({junk, Bytes{0xFF, 0xFB, 0x90}}), false, 0},
      {"a stereo header before mono frames", cat({frame(stereo), frame(mono), frame(mono)}), true, 417},
      {"another rate behind it", cat({frame(other), frame(stereo), frame(stereo)}), true, 417},
      {"junk behind it", cat({frame(stereo), junk, frame(mono), frame(mono)}), true, 517},
      {"a free-format header among other bytes", cat({junk, Bytes{0xFF, 0xFB, 0x00, 0x40}, junk}), false, 0},
      {"a Layer II header", cat({Bytes{0xFF, 0xFD, 0x90, 0x40}, junk}), false, 0},
      {"no sync at all", junk, false, 0},
      {"nothing", Bytes{}, false, 0},
  };
  for (const Case& c : cases) {
    // No row expects 99, so the comparison also proves that the offset is written on failure, when
    // it must be 0.
    size_t offset = 99;
    EXPECT_EQ(FindFirstFrame(c.bytes.data(), c.bytes.size(), &offset), c.found) << c.name;
    EXPECT_EQ(offset, c.offset) << c.name;
  }
  size_t offset = 99;
  EXPECT_FALSE(FindFirstFrame(nullptr, 100, &offset));
}

// Among other bytes a frame counts only at the head of a run of frames:
// a header behind a header, or a free-format header alone, turn up in random
// bytes; where a stream is to begin, one header behind the frame confirms it.
TEST(FirstFrame, ARunOfFramesAmongOtherBytes) {
  const Bytes stereo = {0xFF, 0xFB, 0x90, 0x40};  // 417 bytes a frame
  const Bytes mono22 = {0xFF, 0xF3, 0x90, 0xC0};  // another format
  const Bytes free = {0xFF, 0xFB, 0x00, 0x40};
  auto frame = [](const Bytes& header, size_t length) { return Frame(header, length, 0x20); };
  auto cat = Cat;
  const Bytes junk(5000, 0x20);
  struct Case {
    const char* name;
    Bytes bytes;
    bool atStart, inRun;
  };
  // The rows separate the two strengths of confirmation: one header behind is too few for a run
  // when junk follows, three are enough, and reaching the end of the bytes satisfies both. A
  // free-format frame has no length of its own, so it is measured by the distance to the next
  // matching header, which must also be free format and lie within kFreeFormatFrameMax.
  const Case cases[] = {
      {"four frames", cat({frame(stereo, 417), frame(stereo, 417), frame(stereo, 417), frame(stereo, 417), junk}), true,
       true},
      {"two frames, then junk", cat({frame(stereo, 417), frame(stereo, 417), junk}), true, false},
      {"two frames, then another format", cat({frame(stereo, 417), frame(stereo, 417), frame(mono22, 208), junk}), true,
       false},
      {"two frames at the end of the bytes", cat({frame(stereo, 417), frame(stereo, 417)}), true, true},
      {"free format, four frames of 500 bytes", cat({frame(free, 500), frame(free, 500), frame(free, 500), frame(free, 500), junk}),
       true, true},
      {"a free-format header alone", cat({frame(free, 4), junk}), false, false},
      {"a free-format header, then one too far", cat({frame(free, kFreeFormatFrameMax + 10), frame(free, 500), junk}),
       false, false},
      {"a free-format header, then a coded one", cat({frame(free, 500), frame(stereo, 417), junk}), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only offset 0 is tested and nothing is searched, so the two calls differ just in the number
    // of confirming headers asked for.
    EXPECT_EQ(FrameConfirmedAt(c.bytes.data(), c.bytes.size(), 0, kConfirmingFramesAtStart), c.atStart);
    EXPECT_EQ(FrameConfirmedAt(c.bytes.data(), c.bytes.size(), 0, kConfirmingFrames), c.inRun);
  }
  // A megabyte of random bytes holds free-format headers and headers behind
  // headers, but no run of frames.
  Bytes noise(1 << 20);
  uint32_t seed = 11;
  // A fixed seed gives the same bytes on every run, so the result is repeatable. The unsigned
  // arithmetic wraps by definition, and the top byte is taken because the low bits of such a
  // generator repeat quickly. The first step gives 1032213998, whose top byte is 0x3D. Other
  // constants would make other noise, for which the expectation below would have to be checked
  // anew.
  for (uint8_t& b : noise) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  size_t offset = 0;
  EXPECT_FALSE(FindFirstFrame(noise.data(), noise.size(), &offset)) << "at " << offset;
}

}  // namespace
