// The open's computations: block size, header bits, length estimate,
// derived settings, options text.
#include "import/estimate.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>

namespace {

// The result is clamped to 28672..131072 and then rounded down to a multiple of 8: 50003 gives
// 50000, and 131071 gives 131064, since rounding up would reach the next multiple. Zero and
// negative proposals come out as the lower bound, not as an error.
TEST(BlockSize, AdjustedIntoBoundsOnMultiplesOfEight) {
  struct Case {
    int32_t proposed, expected;
  };
  const Case cases[] = {{0, 28672},      {100, 28672},     {-5, 28672},        {INT32_MIN, 28672},
                        {28672, 28672},  {28679, 28672},   {50003, 50000},     {131071, 131064},
                        {131072, 131072}, {200000, 131072}, {INT32_MAX, 131072}};
  for (const Case& c : cases)
    EXPECT_EQ(AdjustBlockSize(c.proposed), c.expected) << "proposed " << c.proposed;
}

TEST(FrameHeader, BitsOfTheFirstHeader) {
  struct Case {
    uint8_t header[4];
    FrameHeaderBits expected;  // mode, extension, protection, private, copyright, original
  };
  const Case cases[] = {
      {{0xFF, 0xFB, 0x90, 0x64}, {1, 2, 1, 0, 0, 1}},  // joint stereo MS, original
      {{0xFF, 0xFA, 0x91, 0xC8}, {3, 0, 0, 1, 1, 0}},  // mono, CRC, private, copyright
      {{0xFF, 0xF3, 0x00, 0x00}, {0, 0, 1, 0, 0, 0}},
      {{0xFF, 0xFB, 0x00, 0xBC}, {2, 3, 1, 0, 1, 1}},
      {{0xFF, 0xFB, 0x00, 0x70}, {1, 3, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    FrameHeaderBits got = ReadFrameHeaderBits(c.header);
    // The int casts matter: a uint8_t streams as a character, which would leave the trace
    // unreadable.
    SCOPED_TRACE(testing::Message() << std::hex << "header byte 3 0x" << int(c.header[3]) << " byte 1 0x"
                                    << int(c.header[1]));
    EXPECT_EQ(got.mode, c.expected.mode);
    EXPECT_EQ(got.modeExtension, c.expected.modeExtension);
    EXPECT_EQ(got.protectionBit, c.expected.protectionBit);
    EXPECT_EQ(got.privateBit, c.expected.privateBit);
    EXPECT_EQ(got.copyrightBit, c.expected.copyrightBit);
    EXPECT_EQ(got.originalBit, c.expected.originalBit);
  }
}

// Both halves are truncated before they are added, so 4607 and 2305 give 2303 + 1152 = 3455, while
// half of their sum would be 3456. An average of 0 stands for no chunk so far, so the first chunk
// is taken whole instead of being halved.
TEST(AverageChunk, HalvesEachTermTruncating) {
  EXPECT_EQ(NextAverageChunk(0, 4608), 4608);
  EXPECT_EQ(NextAverageChunk(4608, 4608), 4608);
  EXPECT_EQ(NextAverageChunk(4607, 2305), 2303 + 1152);
  EXPECT_EQ(NextAverageChunk(4608, 0), 2304);
}

// The delay is in samples per channel and the answer in bytes of 16-bit PCM: 576 * 2 channels * 2
// bytes = 2304. A negative delay must not turn into a negative skip.
TEST(SkipCount, DelayInBytesAndNegativeDelayDropsNothing) {
  EXPECT_EQ(VbriSkipCount(576, 2), 2304);
  EXPECT_EQ(VbriSkipCount(576, 1), 1152);
  EXPECT_EQ(VbriSkipCount(32767, 2), 131068);
  EXPECT_EQ(VbriSkipCount(0, 2), 0);
  EXPECT_EQ(VbriSkipCount(-1, 2), 0);
  EXPECT_EQ(VbriSkipCount(-32768, 2), 0);
}

// Length is seconds times rate, rounded to whole sample frames, times 2 bytes per channel. For the
// first row 1000000 / 16000 = 62.5 s, times 44100 = 2756250 sample frames, times 4 = 11025000
// bytes.
TEST(LengthEstimate, ConstantBitrate) {
  struct Case {
    uint64_t bytes;
    uint32_t bitrate, rate, channels;
    // known is the length already decoded by the scan. It is the answer when the bitrate gives no
    // whole byte per second, which covers 7 bit/s as well as 0.
    int32_t known, expected;
  };
  const Case cases[] = {
      {1000000, 128000, 44100, 2, 0, 11025000},  // R = 2756250
      {1000000, 128000, 44100, 1, 0, 5512500},
      {0, 128000, 44100, 2, 0, 0},
      {417, 128000, 44100, 2, 0, 4 * 1149},  // 417 / 16000 * 44100 = 1149.3 rounds to 1149
      {418, 128000, 44100, 2, 0, 4 * 1152},  // 1152.1
      // No usable bitrate (free format): what the scan decoded, not a division by zero.
      {1000000, 0, 44100, 2, 36864, 36864},
      {1000000, 7, 44100, 2, 36864, 36864},
      // Near 2 GiB at a low bitrate the length is clamped to whole sample frames below 2^31.
      {2000000000u, 8000, 48000, 2, 0, INT32_MAX - 3},
      {4294967295u, 8000, 48000, 1, 0, INT32_MAX - 1},
      // Past 4 GiB of stream the bytes still count whole: 900 000 000 sample frames.
      {4500000000ull, 320000, 8000, 1, 0, 1800000000},
      {5000000000ull, 320000, 44100, 2, 0, INT32_MAX - 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CbrPcmLength(c.bytes, c.bitrate, c.rate, c.channels, c.known), c.expected)
        << c.bytes << " bytes at " << c.bitrate << " bit/s, " << c.rate << " Hz, " << c.channels << " ch";
}

// The frame count times samples per frame times bytes per sample frame, less the skip: 1000 * 1152
// * 4 - 2304 = 4605696. At 22050 Hz a frame has 576 samples, hence 1000 * 576 * 2 = 1152000 for
// mono. The skip is in bytes, as VbriSkipCount returns it.
TEST(LengthEstimate, Vbri) {
  struct Case {
    uint32_t frames, rate, channels;
    int32_t skip, expected;
  };
  const Case cases[] = {
      {1000, 44100, 2, 2304, 4605696},
      {1000, 22050, 1, 0, 1152000},
      {0, 44100, 2, 2304, 0},  // fewer samples than the delay: nothing, not a negative length
      {1, 44100, 2, 131068, 0},
      {0xFFFFFFFFu, 44100, 2, 0, INT32_MAX - 3},  // a huge count is clamped
      {1000000, 48000, 2, 0, INT32_MAX - 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VbriPcmLength(c.frames, c.rate, c.channels, c.skip), c.expected)
        << c.frames << " frames at " << c.rate << " Hz, " << c.channels << " ch, skip " << c.skip;
}

// The count is per channel, so 88200 stereo sample frames take 88200 * 4 = 352800 bytes. With
// UINT64_MAX the product would wrap even in 64 bits, so the limit has to hold before the
// multiplication can spoil it. The two limits differ because 2^31 - 4 is a multiple of 4 and 2^31
// - 2 a multiple of 2.
TEST(LengthEstimate, XingSampleFrames) {
  EXPECT_EQ(XingPcmLength(88200, 2), 352800);
  EXPECT_EQ(XingPcmLength(0, 1), 0);
  EXPECT_EQ(XingPcmLength(600000000u, 2), INT32_MAX - 3) << "clamped";
  EXPECT_EQ(XingPcmLength(UINT64_MAX, 1), INT32_MAX - 1) << "clamped";
}

// This is the same computation as VbriPcmLength but left in sample frames and unclamped, so that a
// bitrate can be worked out for streams whose PCM length has hit its limit. The skip stays in
// bytes: 2304 / 4 = 576, and 1152000 - 576 = 1151424.
TEST(LengthEstimate, VbriSampleFrames) {
  struct Case {
    uint32_t frames, rate, channels;
    int32_t skip;
    uint64_t expected;
  };
  const Case cases[] = {
      {1000, 44100, 2, 2304, 1151424},
      {1000, 22050, 1, 0, 576000},
      {0, 44100, 2, 2304, 0},
      // Far past what a 32-bit PCM length holds.
      {0xFFFFFFFFu, 44100, 2, 0, 4947802323840ull},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VbriSampleFrames(c.frames, c.rate, c.channels, c.skip), c.expected)
        << c.frames << " frames at " << c.rate << " Hz, " << c.channels << " ch, skip " << c.skip;
}

// Bits divided by playing time: 1151424 / 44100 is about 26.1 s, and 522500 * 8 bits over that is
// about 160 kbit/s. The duration must come from the 64-bit sample frames; a clamped PCM length
// would make the long stream look shorter and its bitrate too high.
TEST(LengthEstimate, VbriKilobits) {
  struct Case {
    uint64_t bytes, sampleFrames;
    uint32_t rate, average, expected;
  };
  const Case cases[] = {
      {522500, 1151424, 44100, 128000, 160},
      {0, 1151424, 44100, 128000, 0},
      // 6 h 48 min at 32 kbit/s: 4.3 GB of PCM, more than a 32-bit length holds.
      {97920000, 1079568000, 44100, 128000, 32},
      // No sample frame: the average bitrate of the scanned frames.
      {522500, 0, 44100, 131000, 131},
      // One sample frame of a huge file: clamped, not an out-of-range conversion.
      {0xFFFFFFFFu, 1, 48000, 128000, INT32_MAX},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VbriKilobits(c.bytes, c.sampleFrames, c.rate, c.average), c.expected)
        << c.bytes << " bytes, " << c.sampleFrames << " sample frames, " << c.rate << " Hz";
}

TEST(LengthEstimate, SampledFrames) {
  struct Case {
    uint64_t bytes;
    double framesPerByte;
    uint32_t rate, channels;
    int32_t pcm;
    uint32_t bitrate;
  };
  const Case cases[] = {
      // 128 kbit/s at 44100 Hz: 417.96 bytes a frame on average.
      {417960, 1 / 417.96, 44100, 2, 1000 * 1152 * 4, 128000},
      {417960, 1 / 417.96, 44100, 1, 1000 * 1152 * 2, 128000},
      // 22050 Hz: 576 samples a frame; 104.5 bytes a frame is 32 kbit/s.
      {104500, 1 / 104.5, 22050, 2, 1000 * 576 * 4, 32000},
      {0, 1 / 417.96, 44100, 2, 0, 128000},
      {5000000000ull, 1 / 96.0, 48000, 2, INT32_MAX - 3, 32000},
      {417960, 0, 44100, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " bytes, " << 1 / c.framesPerByte << " bytes a frame, " << c.rate
                                    << " Hz, " << c.channels << " ch");
    EXPECT_EQ(SampledPcmLength(c.bytes, c.framesPerByte, c.rate, c.channels), c.pcm);
    EXPECT_EQ(SampledBitrate(c.framesPerByte, c.rate), c.bitrate);
  }
}

// Builds a source with fixed header bits: mode 1, extension 2 and protection bit 1, which means no
// CRC. Tests that depend on other bits overwrite the bits member afterwards. A quality of 0 means
// that the file states none.
SourceFormat Source(uint32_t rate, uint32_t channels, bool variable, int32_t quality = 0, uint32_t average = 192000) {
  SourceFormat s = {};
  s.sampleRate = rate;
  s.channels = channels;
  s.averageBitrate = average;
  s.variable = variable;
  s.statedQuality = quality;
  s.bits = {1, 2, 1, 0, 0, 0};
  return s;
}

TEST(DerivedSettings, DescribeTheSource) {
  LastUsedChoices choices = {2, 0, 1, 1};
  EncoderSettings s = DeriveSettings(Source(44100, 2, false), choices);
  // The settings are compared as 19 consecutive int32_t values starting at inputRate, so a
  // reordered or inserted field shifts the expected list. The bandwidth, third, is half the sample
  // rate, and the choices 2, 0, 1 appear seventh to ninth with the padding choice in fifteenth
  // place.
  const int32_t expected[19] = {44100, 2, 22050, 0, 70, 192000, 2, 0, 1, 0, 0, 0, 0, 0, 1, 0, 44100, 2, 0};
  const int32_t* got = &s.inputRate;
  for (int i = 0; i < 19; ++i) EXPECT_EQ(got[i], expected[i]) << "field " << i + 1;
}

// For a variable source the bitrate follows from rate and channel count and not from the average,
// which is 192000 in all four rows. Mono gets half the stereo figure at 44100 Hz.
TEST(DerivedSettings, VariableSourceBitrateAndStatedQuality) {
  struct Case {
    uint32_t rate, channels;
    int32_t bitrate;
  };
  const Case cases[] = {{44100, 2, 128000}, {44100, 1, 64000}, {22050, 2, 64000}, {48000, 2, 160000}};
  for (const Case& c : cases) {
    EncoderSettings s = DeriveSettings(Source(c.rate, c.channels, true, 55), {0, 1, 1, 0});
    EXPECT_EQ(s.bitrate, c.bitrate) << c.rate << " Hz " << c.channels << " ch";
    EXPECT_EQ(s.vbr, 1);
    EXPECT_EQ(s.vbrQuality, 55);
    EXPECT_EQ(s.bandwidth, static_cast<int32_t>(c.rate / 2));
    EXPECT_EQ(s.outputChannels, static_cast<int32_t>(c.channels));
  }
}

// Without a stated quality, the row of the quality list whose shown bitrates
// lie nearest the average; a constant bitrate is one the standard has.
TEST(DerivedSettings, NearestRowAndNearestBitrate) {
  struct Case {
    const char* name;
    uint32_t rate;
    bool variable;
    int32_t stated;
    uint32_t average;
    // A constant source still carries quality 70, and a variable one a bitrate that ignores its
    // average. For constant sources the nearest standard bitrate at that rate wins: at 22050 Hz,
    // 150 lies 6 from 144 but 10 from 160.
    int32_t vbrQuality, bitrate;
  };
  const Case cases[] = {
      {"193 kbit/s: row 100 (150-240)", 44100, true, 0, 193000, 100, 128000},
      {"130 kbit/s: row 60 (110-150)", 44100, true, 0, 130000, 60, 128000},
      {"60 kbit/s: the lowest row", 44100, true, 0, 60000, 10, 128000},
      {"1 kbit/s (a count that wrapped): the lowest row", 44100, true, 0, 1000, 10, 128000},
      {"far above every row: the highest", 44100, true, 0, 900000, 100, 128000},
      {"22050 Hz, 100 kbit/s: row 70 (rates scaled)", 22050, true, 0, 100000, 70, 64000},
      {"a stated quality of 0 is none", 44100, true, 0, 150000, 70, 128000},
      {"a stated quality above 100 is none", 44100, true, 101, 150000, 70, 128000},
      {"a stated quality is kept", 44100, true, 77, 60000, 77, 128000},
      {"CBR 192", 44100, false, 0, 192000, 70, 192000},
      {"CBR free format of 450 kbit/s: 320", 44100, false, 0, 450000, 70, 320000},
      {"CBR 22050 Hz, 150 kbit/s: 144", 22050, false, 0, 150000, 70, 144000},
      {"CBR 8000 Hz, 1 kbit/s: 8", 8000, false, 0, 1000, 70, 8000},
  };
  for (const Case& c : cases) {
    EncoderSettings s = DeriveSettings(Source(c.rate, 2, c.variable, c.stated, c.average), {0, 1, 1, 0});
    EXPECT_EQ(s.vbr, c.variable ? 1 : 0) << c.name;
    EXPECT_EQ(s.vbrQuality, c.vbrQuality) << c.name;
    EXPECT_EQ(s.bitrate, c.bitrate) << c.name;
  }
}

// Whatever averages the files opened have, the settings derived from them
// take few distinct values: ten qualities per variable format, one bitrate
// of the standard's per constant one.
TEST(DerivedSettings, ABoundedSetWhateverTheAverages) {
  // The configuration text is what gets registered under a key, so the number of distinct texts
  // bounds how many entries opened files can add. Deriving straight from the averages would give
  // nearly a new entry per file.
  std::set<std::string> configurations;
  for (uint32_t rate : {8000u, 22050u, 32000u, 44100u, 48000u}) {
    // 997 does not divide the bitrates evenly, so the averages fall between the standard values as
    // well as near them. There are 502 steps, hence 5020 derived settings squeezed into at most
    // 120 texts.
    for (uint32_t average = 0; average <= 500000; average += 997) {
      for (bool variable : {false, true}) {
        char text[kConfigBufferSize];
        FormatConfiguration(DeriveSettings(Source(rate, 2, variable, 0, average), {0, 1, 1, 0}), text);
        configurations.insert(text);
      }
    }
  }
  // 5 rates x (10 rows + at most 14 bitrates).
  EXPECT_LE(configurations.size(), 5u * 24u);
}

// The protection bit is inverted on its way into the settings: 0 in the header means a CRC is
// present, so crc becomes 1. Padding choices outside 0..2 fall back to 0.
TEST(DerivedSettings, HeaderBitsAndPadding) {
  SourceFormat source = Source(32000, 1, false);
  source.bits = {3, 0, 0, 1, 1, 1};
  struct Case {
    int32_t padding, expected;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}};
  for (const Case& c : cases) {
    EncoderSettings s = DeriveSettings(source, {0, 1, 1, c.padding});
    EXPECT_EQ(s.padding, c.expected) << "padding choice " << c.padding;
    EXPECT_EQ(s.crc, 1);
    EXPECT_EQ(s.privateBit, 1);
    EXPECT_EQ(s.copyrightBit, 1);
    EXPECT_EQ(s.originalBit, 1);
  }
}

// A nonzero quality selects the VBR form with the given kilobits; otherwise the average is divided
// by 1000 and truncated, so 128999 shows as 128. The extension counts in mode 1 alone: mode 0 with
// extension 3 is still Stereo. The last row is the longest number pair, which the buffer must
// hold.
TEST(OptionsText, ModesAndBitrateForms) {
  struct Case {
    int32_t quality;
    uint32_t kilobits, average, mode, extension;
    const char* expected;
  };
  const Case cases[] = {
      {0, 0, 128000, 0, 3, "MPEG Layer-3, 128 Kbps\n(Stereo)"},
      {0, 0, 128999, 1, 0, "MPEG Layer-3, 128 Kbps\n(Stereo)"},
      {0, 0, 64000, 1, 1, "MPEG Layer-3, 64 Kbps\n(Int J-Stereo)"},
      {0, 0, 192000, 1, 2, "MPEG Layer-3, 192 Kbps\n(MS J-Stereo)"},
      {0, 0, 320000, 1, 3, "MPEG Layer-3, 320 Kbps\n(Int+MS J-Stereo)"},
      {0, 0, 56000, 2, 1, "MPEG Layer-3, 56 Kbps\n(Dual Channel)"},
      {0, 0, 32000, 3, 0, "MPEG Layer-3, 32 Kbps\n(Mono)"},
      {70, 160, 128000, 1, 2, "MPEG Layer-3, VBR(70), ~160 Kbps\n(MS J-Stereo)"},
      {100, 231, 0, 3, 0, "MPEG Layer-3, VBR(100), ~231 Kbps\n(Mono)"},
      {-32768, INT32_MAX, 0, 0, 0, "MPEG Layer-3, VBR(-32768), ~2147483647 Kbps\n(Stereo)"},
  };
  for (const Case& c : cases) {
    char text[kOptionsTextMax];
    FormatOptionsText(3, c.quality, c.kilobits, c.average, c.mode, c.extension, text);
    EXPECT_EQ(std::string(text), c.expected) << "quality " << c.quality << " mode " << c.mode << "/" << c.extension;
  }
}

}  // namespace
