// The open's computations: block size, header bits, length estimate,
// derived settings, options text.
#include "import/estimate.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

// The result lies between 28672 and 131072 and is rounded down to a multiple of 8: 50003 gives
// 50000, and 131071 gives 131064. Zero and negative proposals end at the lower bound, and the two
// extremes of int32_t show that the adjustment does not overflow.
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

// An average of 0 means none yet, so the first chunk is taken whole. Later the two halves are
// truncated one by one: 4607 and 2305 give 2303 + 1152 = 3455, where half of their sum would be
// 3456.
TEST(AverageChunk, HalvesEachTermTruncating) {
  EXPECT_EQ(NextAverageChunk(0, 4608), 4608);
  EXPECT_EQ(NextAverageChunk(4608, 4608), 4608);
  EXPECT_EQ(NextAverageChunk(4607, 2305), 2303 + 1152);
  EXPECT_EQ(NextAverageChunk(4608, 0), 2304);
}

// The delay counts sample frames of 16-bit PCM, so 576 in stereo is 576 * 2 * 2 = 2304 bytes.
TEST(SkipCount, DelayInBytesAndNegativeDelayDropsNothing) {
  EXPECT_EQ(VbriSkipCount(576, 2), 2304);
  EXPECT_EQ(VbriSkipCount(576, 1), 1152);
  EXPECT_EQ(VbriSkipCount(32767, 2), 131068);
  EXPECT_EQ(VbriSkipCount(0, 2), 0);
  EXPECT_EQ(VbriSkipCount(-1, 2), 0);
  EXPECT_EQ(VbriSkipCount(-32768, 2), 0);
}

// The length is bytes divided by bytes per second, times the sample rate, rounded to whole sample
// frames and then multiplied by the frame size. 1000000 / 16000 * 44100 is 2756250 frames, in
// stereo 11025000 bytes.
TEST(LengthEstimate, ConstantBitrate) {
  struct Case {
    uint32_t bytes, bitrate, rate, channels;
    int32_t known, expected;
  };
  // A bitrate of 7 counts as unusable like 0, since it is less than one byte per second; both
  // return the known length. The clamped values keep whole frames: INT32_MAX - 3 is divisible by
  // 4, INT32_MAX - 1 by 2.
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
  };
  for (const Case& c : cases)
    EXPECT_EQ(CbrPcmLength(c.bytes, c.bitrate, c.rate, c.channels, c.known), c.expected)
        << c.bytes << " bytes at " << c.bitrate << " bit/s, " << c.rate << " Hz, " << c.channels << " ch";
}

// Frames times samples per frame times bytes per sample frame, less the skip: 1000 * 1152 * 4 -
// 2304 = 4605696. At 22050 Hz a frame has only 576 samples, so mono gives 1000 * 576 * 2 =
// 1152000. One frame is 4608 bytes, less than a skip of 131068, hence 0.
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

// The count is in sample frames, so 88200 in stereo is 88200 * 4 = 352800 bytes. UINT64_MAX would
// wrap if it were multiplied before the limit is applied.
TEST(LengthEstimate, XingSampleFrames) {
  EXPECT_EQ(XingPcmLength(88200, 2), 352800);
  EXPECT_EQ(XingPcmLength(0, 1), 0);
  EXPECT_EQ(XingPcmLength(600000000u, 2), INT32_MAX - 3) << "clamped";
  EXPECT_EQ(XingPcmLength(UINT64_MAX, 1), INT32_MAX - 1) << "clamped";
}

// Bitrate of the file over its playing time. 4605696 bytes are 1151424 sample frames, or 26.1 s at
// 44100 Hz; 522500 * 8 bits over that time is 160 kbit/s.
TEST(LengthEstimate, VbriKilobits) {
  struct Case {
    uint32_t bytes;
    int32_t pcm;
    uint32_t rate, channels, average, expected;
  };
  // In stereo 3 bytes of PCM are not yet a sample frame, so there is no time to divide by and
  // 131000 / 1000 is used instead.
  const Case cases[] = {
      {522500, 4605696, 44100, 2, 128000, 160},
      {0, 4605696, 44100, 2, 128000, 0},
      // Less than one sample frame: the average bitrate of the scanned frames.
      {522500, 0, 44100, 2, 131000, 131},
      {522500, 3, 44100, 2, 131000, 131},
      // One sample frame of a huge file: clamped, not an out-of-range conversion.
      {0xFFFFFFFFu, 4, 48000, 2, 128000, INT32_MAX},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VbriKilobits(c.bytes, c.pcm, c.rate, c.channels, c.average), c.expected)
        << c.bytes << " bytes, pcm " << c.pcm << ", " << c.rate << " Hz, " << c.channels << " ch";
}

// A source with a fixed average of 192000 bit/s, joint stereo bits and no CRC. Settings that show
// another bitrate therefore did not take it from the average.
SourceFormat Source(uint32_t rate, uint32_t channels, bool vbri, int32_t quality = 0) {
  SourceFormat s = {};
  s.sampleRate = rate;
  s.channels = channels;
  s.averageBitrate = 192000;
  s.vbri = vbri;
  s.vbrQuality = quality;
  s.bits = {1, 2, 1, 0, 0, 0};
  return s;
}

TEST(DerivedSettings, DescribeTheSource) {
  // In the order of the settings test on the module: quality, mid-side, intensity, padding. They
  // return as fields 7, 8, 9 and 15 of the expected list.
  LastUsedChoices choices = {2, 0, 1, 1};
  EncoderSettings s = DeriveSettings(Source(44100, 2, false), choices);
  const int32_t expected[19] = {44100, 2, 22050, 0, 70, 192000, 2, 0, 1, 0, 0, 0, 0, 0, 1, 0, 44100, 2, 0};
  // Compares 19 fields in declaration order starting at inputRate, so the list above depends on
  // the layout of EncoderSettings: moving or inserting a field there means changing the list as
  // well.
  const int32_t* got = &s.inputRate;
  for (int i = 0; i < 19; ++i) EXPECT_EQ(got[i], expected[i]) << "field " << i + 1;
}

// For this kind of source the bitrate follows from rate and channels and not from the 192000
// average in Source. The quality is taken from the source, while the bandwidth is half the sample
// rate.
TEST(DerivedSettings, VbriBitrateAndQuality) {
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

// The source has protection bit 0, which has to arrive inverted as crc 1; the other three bits
// pass unchanged. Padding choices 0 to 2 are kept and anything else becomes 0.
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

// Quality 0 selects the average bitrate, truncated to kilobits (128999 gives 128); any other
// quality, even a negative one, selects the VBR form with the given kilobits. The extension
// matters in mode 1 only: 1 is intensity, 2 mid-side, 3 both, and 0 reads as plain stereo.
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
    // The last case prints the widest numbers of the table, so it also tries the size of this
    // buffer.
    char text[kOptionsTextMax];
    FormatOptionsText(3, c.quality, c.kilobits, c.average, c.mode, c.extension, text);
    EXPECT_EQ(std::string(text), c.expected) << "quality " << c.quality << " mode " << c.mode << "/" << c.extension;
  }
}

}  // namespace
