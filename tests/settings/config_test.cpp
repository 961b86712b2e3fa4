// The configuration string: parsing, formatting, VBR normalisation, default;
// the codec mode of a record.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "settings/config.h"

namespace {

// Pins down the text form of an encoder settings record, eighteen comma-separated numbers, and the
// rules around it. Text goes through the parser into a record and through the formatter back to
// text, so the larger tables compare whole strings instead of naming fields. While the
// variable-bitrate flag is set, bitrate, output rate and output channels follow from the input
// rate and channels, and the stored values don't reach the string. Other tests cover the integer
// reader, the defaults and the mode chosen from flag and codec.
std::string Format(const EncoderSettings& settings) {
  char buffer[kConfigBufferSize];
  FormatConfiguration(settings, buffer);
  return buffer;
}

// Formats whatever the parser left even when it returns false, so short input shows up as zeros.
// The record starts uninitialised, which means the parser itself has to set each field that is
// printed.
std::string Reformat(const char* text, bool* complete = nullptr) {
  EncoderSettings settings;
  const bool ok = ParseConfiguration(text, &settings);
  if (complete != nullptr) *complete = ok;
  return Format(settings);
}

// Blanks may precede the number but not stand between sign and digits, only one sign is accepted,
// and reading stops at the first byte that is not a digit: "12,34" gives 12, "- 1" gives 0. The
// long row of zeros ending in 42 shows that overflow depends on the value, not on the digit count.
TEST(ReadDecimal, IntegerRule) {
  struct Case {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {"0", 0},
      {"44100", 44100},
      {"  \t 12", 12},
      {"+7", 7},
      {"-15", -15},
      {"--1", 0},
      {"+-1", 0},
      {"- 1", 0},
      {"12abc", 12},
      {"12,34", 12},
      {"2\xA7name", 2},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      // Too large for 32 bits: saturates instead of wrapping.
      {"2147483648", INT32_MAX},
      {"4294967296", INT32_MAX},
      {"99999999999999999999999999999", INT32_MAX},
      {"-2147483649", INT32_MIN},
      {"-99999999999999999999999999999", INT32_MIN},
      {"000000000000000000000000000042", 42},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadDecimal(c.text), c.expected) << "text \"" << c.text << "\"";
}

// The flag tells only whether the text reached field 18, which takes seventeen commas; it doesn't
// judge what the fields hold. Empty fields or words still count as complete, while seventeen good
// numbers don't.
TEST(ParseConfiguration, Cases) {
  struct Case {
    const char* text;
    const char* expected;  // formatted again
    bool complete;
  } cases[] = {
      {"", "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0", false},
      {"no numbers here", "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0", false},
      {"44100,2", "44100,2,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0", false},
      {"44100,2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,44100,2", "44100,2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,44100,2",
       true},
      // Seventeen fields: the last stays 0.
      {"1,2,3,0,5,6,7,8,9,10,11,12,13,14,2,16,17", "1,2,3,0,5,6,7,8,9,10,11,12,13,14,2,16,17,0", false},
      // Padding outside 0..2 reads as 0.
      {"1,2,3,0,5,6,7,8,9,10,11,12,13,14,3,16,17,18", "1,2,3,0,5,6,7,8,9,10,11,12,13,14,0,16,17,18", true},
      {"1,2,3,0,5,6,7,8,9,10,11,12,13,14,-1,16,17,18", "1,2,3,0,5,6,7,8,9,10,11,12,13,14,0,16,17,18", true},
      {"1,2,3,0,5,6,7,8,9,10,11,12,13,14,1,16,17,18", "1,2,3,0,5,6,7,8,9,10,11,12,13,14,1,16,17,18", true},
      // Blanks after commas are skipped, text after field 18 ignored.
      {"1, 2, 3, 0,5,6,7,8,9,10,11,12,13,14,2,16,17, 18 and more,99",
       "1,2,3,0,5,6,7,8,9,10,11,12,13,14,2,16,17,18", true},
      // Empty fields read as 0.
      {"1,,3,,,,,,,,,,,,,,,18", "1,0,3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,18", true},
      // A field of words reads as 0 and the next comma still separates.
      {"1,x,3,0,5,6,7,8,9,10,11,12,13,14,2,16,17,18", "1,0,3,0,5,6,7,8,9,10,11,12,13,14,2,16,17,18", true},
      // Variable bitrate: the three derived fields replace the stored ones.
      {"48000,2,15500,1,70,64000,0,1,1,0,1,0,0,0,0,0,32000,1", "48000,2,15500,1,70,160000,0,1,1,0,1,0,0,0,0,0,48000,2",
       true},
      {"8000,1,4000,1,70,64000,0,1,1,0,1,0,0,0,0,0,8000,1", "8000,1,4000,1,70,0,0,1,1,0,1,0,0,0,0,0,8000,1", true},
      // Normalised even when incomplete.
      {"44100,2,0,1", "44100,2,0,1,0,128000,0,0,0,0,0,0,0,0,0,0,44100,2", false},
      // A number too long for 32 bits saturates.
      {"99999999999,2", "2147483647,2,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0", false},
      // Factory preset entry with name and description.
      {"44100,1,8000,0,70,32000,0,0,0,1,1,0,0,0,0,0,22050,1\xA7" "32 Kbps for Voice\xA7" "32 Kbps works, very well",
       "44100,1,8000,0,70,32000,0,0,0,1,1,0,0,0,0,0,22050,1", true},
  };
  for (const Case& c : cases) {
    bool complete = false;
    EXPECT_EQ(Reformat(c.text, &complete), c.expected) << "text \"" << c.text << "\"";
    EXPECT_EQ(complete, c.complete) << "text \"" << c.text << "\"";
  }
}

TEST(ParseConfiguration, ClearsWholeRecordAndKey) {
  EncoderSettings settings;
  // Nonzero bytes go in first because fresh stack memory may happen to be zero, which would hide a
  // field the parser failed to clear.
  std::memset(&settings, 0x5A, sizeof settings);
  EXPECT_FALSE(ParseConfiguration("44100,2", &settings));
  EXPECT_EQ(settings.inputRate, 44100);
  EXPECT_EQ(settings.inputChannels, 2);
  EXPECT_EQ(settings.outputChannels, 0);
  // The key has no place in the text, so a leftover value would not show in a formatted string and
  // has to be checked directly.
  EXPECT_EQ(settings.settingsKey, 0);
}

TEST(ParseConfiguration, FactoryVoiceEntry) {
  EncoderSettings s;
  // The section sign ends field 18, which reads as 1. The literal is split after \xA7 because a
  // hex escape takes in all hex digits that follow, so the 32 would become part of it.
  EXPECT_TRUE(ParseConfiguration("44100,1,8000,0,70,32000,0,0,0,1,1,0,0,0,0,0,22050,1\xA7" "32 Kbps for Voice\xA7x", &s));
  EXPECT_EQ(s.outputRate, 22050);
  EXPECT_EQ(s.outputChannels, 1);
  EXPECT_EQ(s.monoConversion, 1);
}

TEST(FormatConfiguration, PaddingAsHeldAndRecordUnchanged) {
  EncoderSettings s = DefaultConfiguration(44100, 2);
  // The parser turns a padding of 5 into 0, but the formatter prints what the record holds. Such a
  // string therefore doesn't survive a round trip.
  s.padding = 5;
  EXPECT_EQ(Format(s), "44100,2,15500,0,70,128000,0,1,1,0,1,0,0,0,5,0,44100,2");

  // The derived fields get values that can't be mistaken for the right ones. The string must show
  // 128000, 44100 and 2, worked out from 44100 Hz stereo, and the key 17 must not appear in it.
  s.vbr = 1;
  s.bitrate = 1;
  s.outputRate = 2;
  s.outputChannels = 3;
  s.settingsKey = 17;
  EXPECT_EQ(Format(s), "44100,2,15500,1,70,128000,0,1,1,0,1,0,0,0,5,0,44100,2");
  // The record still holds 1, 2 and 3, so formatting must normalise without writing back to its
  // argument.
  EXPECT_EQ(s.bitrate, 1);
  EXPECT_EQ(s.outputRate, 2);
  EXPECT_EQ(s.outputChannels, 3);
}

TEST(FormatConfiguration, LongestFormFits) {
  // Every field at its longest; Vbr 0 keeps the stored values.
  constexpr int32_t m = INT32_MIN;
  // Nineteen values for eighteen printed fields: the settings key is in the record but not in the
  // string. The fourth value, the flag, stays 0 here so that nothing is derived.
  EncoderSettings s{m, m, m, 0, m, m, m, m, m, m, m, m, m, m, m, m, m, m, m};
  std::string expected = "-2147483648,-2147483648,-2147483648,0";
  for (size_t i = 4; i < kConfigFieldCount; ++i) expected += ",-2147483648";
  EXPECT_EQ(Format(s), expected);
  // Variable bitrate at absurd rates: the derived values wrap, never trap.
  for (int32_t rate : {INT32_MIN, INT32_MAX}) {
    s.vbr = m;
    s.inputRate = rate;
    s.inputChannels = rate;
    // The limit is eighteen fields of eleven characters, the length of -2147483648, plus seventeen
    // commas: 198 + 17 = 215. The terminating zero needs one more byte in the buffer.
    EXPECT_LE(Format(s).size(), 215u) << "rate " << rate;
  }
}

// Text comes back unchanged only if it is already in the formatter's own form: no blanks, flag 0
// and padding within 0..2. That is why the rows of negative and of largest numbers still carry 0
// in field 4 and 0 or 2 in field 15.
TEST(FormatConfiguration, ConstantBitrateRoundTrip) {
  const char* texts[] = {
      "44100,2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,44100,2",
      "22050,1,11025,0,1,8000,2,0,0,1,0,1,1,1,2,0,22050,1",
      "48000,2,24000,0,100,320000,1,1,0,0,1,0,1,0,1,0,32000,1",
      "-1,-2,-3,0,-5,-6,-7,-8,-9,-10,-11,-12,-13,-14,0,-16,-17,-18",
      "2147483647,2147483647,2147483647,0,2147483647,2147483647,2147483647,2147483647,2147483647,2147483647,"
      "2147483647,2147483647,2147483647,2147483647,2,2147483647,2147483647,2147483647",
  };
  for (const char* text : texts) EXPECT_EQ(Reformat(text), text) << "text \"" << text << "\"";
}

// The bitrates are multiples of 32000, and in this table they depend only on rate times channels:
// 16000 Hz mono and 8000 Hz stereo both give 32000. The lowest product, 8000, gives 0, so a
// derived bitrate of 0 is a valid result.
TEST(NormaliseVbr, DerivedBitrateForSupportedRates) {
  struct Case {
    int32_t rate;
    int32_t mono;
    int32_t stereo;
  } cases[] = {
      {8000, 0, 32000},      {11025, 32000, 32000}, {12000, 32000, 32000},
      {16000, 32000, 64000}, {22050, 32000, 64000}, {24000, 32000, 64000},
      {32000, 64000, 96000}, {44100, 64000, 128000}, {48000, 64000, 160000},
  };
  for (const Case& c : cases) {
    for (int32_t channels : {1, 2}) {
      EncoderSettings s{};
      s.vbr = 1;
      s.inputRate = c.rate;
      s.inputChannels = channels;
      NormaliseVbr(&s);
      EXPECT_EQ(s.bitrate, channels == 1 ? c.mono : c.stereo) << c.rate << " Hz, " << channels << " channels";
      EXPECT_EQ(s.outputRate, c.rate);
      EXPECT_EQ(s.outputChannels, channels);
    }
  }
}

// Each variant changes one derived field: bitrate, output rate or output channels. As these are
// replaced on the way through, records that mean the same can be matched by comparing their
// strings.
TEST(NormaliseVbr, RecordsDifferingInDerivedFieldsShareOneString) {
  const std::string base = Reformat("44100,2,16000,1,80,128000,0,1,1,0,1,0,0,0,0,0,44100,2");
  const char* variants[] = {
      "44100,2,16000,1,80,8000,0,1,1,0,1,0,0,0,0,0,44100,2",
      "44100,2,16000,1,80,128000,0,1,1,0,1,0,0,0,0,0,22050,2",
      "44100,2,16000,1,80,128000,0,1,1,0,1,0,0,0,0,0,44100,1",
  };
  for (const char* v : variants) EXPECT_EQ(Reformat(v), base) << "text \"" << v << "\"";
}

// Any nonzero flag gives mode 0 whatever the codec is. With the flag at 0, codecs 0 and 1 stand
// for themselves and other values, negative ones included, give 2.
TEST(CodecMode, FromVbrAndCodec) {
  struct Case {
    int32_t vbr, codec, expected;
  };
  const Case cases[] = {{0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {0, 5, 2}, {0, -1, 2}, {1, 2, 0}, {1, 1, 0}, {7, 5, 0}};
  for (const Case& c : cases) {
    EncoderSettings s = DefaultConfiguration(44100, 2);
    s.vbr = c.vbr;
    s.codec = c.codec;
    EXPECT_EQ(CodecModeFor(s), c.expected) << "Vbr " << c.vbr << " Codec " << c.codec;
  }
}

// Field 3 is half the input rate, rounded down and capped at 15500: 11025 gives 5512, 31000 just
// reaches the cap and 44100 is held at it. The bitrate stays 128000 for mono and even for a rate
// of 0.
TEST(DefaultConfiguration, Cases) {
  struct Case {
    int32_t rate;
    int32_t channels;
    const char* expected;
  } cases[] = {
      {44100, 2, "44100,2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,44100,2"},
      {44100, 1, "44100,1,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,44100,1"},
      {22050, 2, "22050,2,11025,0,70,128000,0,1,1,0,1,0,0,0,0,0,22050,2"},
      {31000, 1, "31000,1,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,31000,1"},
      {11025, 1, "11025,1,5512,0,70,128000,0,1,1,0,1,0,0,0,0,0,11025,1"},
      {0, 0, "0,0,0,0,70,128000,0,1,1,0,1,0,0,0,0,0,0,0"},
  };
  for (const Case& c : cases) {
    const EncoderSettings s = DefaultConfiguration(c.rate, c.channels);
    EXPECT_EQ(Format(s), c.expected) << c.rate << " Hz, " << c.channels << " channels";
    EXPECT_EQ(s.settingsKey, 0);
  }
}

}  // namespace
