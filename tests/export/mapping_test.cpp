// Settings to engine: target format, configuration fields, and
// the sample type the host is asked to convert to.
#include "export/mapping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats/frame_header.h"
#include "settings/config.h"

namespace {

// Values bind to the fields by position: bandwidth 15500, vbr 0, quality 70 and bitrate 128000
// come third to sixth. Inserting or reordering a field in EncoderSettings shifts the values after
// it, so this list has to change with the struct.
EncoderSettings Cbr44100Stereo() {
  return EncoderSettings{44100, 2, 15500, 0, 70, 128000, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 44100, 2, 0};
}

// An engine configuration as the engine fills it before the mapping.
EncoderConfig EngineDefaults() { return EncoderConfig{0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0.0f, 529}; }

// The product of rate and channels picks the bitrate, so pairs with equal products must agree:
// 32000 x 1 and 16000 x 2 both give 64000, 16000 x 1 and 8000 x 2 both give 32000.
TEST(EngineVbrBitrate, ByRateTimesChannels) {
  struct Case {
    int32_t rate, channels, expected;
  };
  const Case cases[] = {
      {44100, 2, 256000}, {48000, 2, 256000}, {44100, 1, 128000}, {24000, 2, 128000}, {22050, 2, 128000},
      {22050, 1, 64000},  {16000, 2, 64000},  {16000, 1, 32000},  {11025, 1, 32000},  {8000, 1, 24000},
      {12000, 1, 32000},  {8000, 2, 32000},   {32000, 1, 64000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EngineVbrBitrate(c.rate, c.channels), c.expected) << c.rate << " Hz x " << c.channels;
}

TEST(TargetFormat, VbrTakesHostFormatCbrTakesStoredOutput) {
  // The stored output (22050 Hz, one channel, 40000) differs from the host's 44100 Hz stereo in
  // every value, so a mix-up of the two sources shows in each check.
  EncoderSettings cbr = Cbr44100Stereo();
  cbr.outputRate = 22050;
  cbr.outputChannels = 1;
  cbr.bitrate = 40000;
  EncoderTargetFormat got = TargetFormatFor(cbr, 44100, 2);
  EXPECT_EQ(got.sampleRate, 22050);
  EXPECT_EQ(got.channels, 1);
  EXPECT_EQ(got.bitrate, 40000);

  // The copy keeps the stored 22050, 1 and 40000, which VBR has to ignore. The expected bitrates
  // are those of EngineVbrBitrate for the host format: 256000 for 44100 x 2 and 64000 for 22050 x
  // 1.
  EncoderSettings vbr = cbr;
  vbr.vbr = 1;
  got = TargetFormatFor(vbr, 44100, 2);
  EXPECT_EQ(got.sampleRate, 44100);
  EXPECT_EQ(got.channels, 2);
  EXPECT_EQ(got.bitrate, 256000);
  got = TargetFormatFor(vbr, 22050, 1);
  EXPECT_EQ(got.sampleRate, 22050);
  EXPECT_EQ(got.channels, 1);
  EXPECT_EQ(got.bitrate, 64000);
}

TEST(ApplySettings, FieldByField) {
  EncoderSettings s = Cbr44100Stereo();
  s.allowMidSide = 0;
  s.allowIntensity = 1;
  s.monoConversion = 1;
  s.crc = 1;
  s.privateBit = 1;
  s.copyrightBit = 0;
  s.originalBit = 1;
  EncoderConfig config = EngineDefaults();
  ApplySettings(s, 16, 44100, &config);
  EXPECT_EQ(config.inputFormat, 0);
  EXPECT_EQ(config.padding, 0);
  EXPECT_EQ(config.allowIntensity, 1);
  EXPECT_EQ(config.allowMidSide, 0);
  EXPECT_EQ(config.allowMono, 1);
  EXPECT_EQ(config.crc, 1);
  // The base settings hold quality 70 but have vbr off, so the quality must not reach the engine.
  EXPECT_EQ(config.vbrQuality, 0);
  EXPECT_EQ(config.privateBit, 1);
  EXPECT_EQ(config.copyrightBit, 0);
  EXPECT_EQ(config.originalBit, 1);
  EXPECT_FLOAT_EQ(config.bandwidth, 15500.0f);
  // 529 comes from EngineDefaults. ApplySettings has to edit the configuration it is given;
  // building a fresh one would lose this value.
  EXPECT_EQ(config.delay, 529) << "the delay stays as the engine set it";
}

TEST(ApplySettings, InputFormatFromWidth) {
  struct Case {
    int32_t bits, engineBefore, expected;
  };
  // For 16 and 32 bits the field starts at the opposite value, so the expected result appears only
  // if ApplySettings writes it. Only 32 bits selects format 1.
  const Case cases[] = {{16, 1, 0}, {32, 0, 1}, {8, 0, 0}, {24, 0, 0}};
  for (const Case& c : cases) {
    EncoderConfig config = EngineDefaults();
    config.inputFormat = c.engineBefore;
    ApplySettings(Cbr44100Stereo(), c.bits, 44100, &config);
    EXPECT_EQ(config.inputFormat, c.expected) << c.bits << " bits";
  }
}

// The settings file's rule: a value outside 0..2 is the standard's rule.
TEST(ApplySettings, Padding) {
  struct Case {
    int32_t stored, expected;
  };
  // 2 is the last value kept and 3 the first replaced; both ends of the int32_t range fall back to
  // 0 as well.
  const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {7, 0}, {-1, 0}, {INT32_MAX, 0}, {INT32_MIN, 0}};
  for (const Case& c : cases) {
    EncoderSettings s = Cbr44100Stereo();
    s.padding = c.stored;
    EncoderConfig config = EngineDefaults();
    ApplySettings(s, 16, 44100, &config);
    EXPECT_EQ(config.padding, c.expected) << "Padding " << c.stored;
  }
}

TEST(ApplySettings, VbrQuality) {
  struct Case {
    int32_t vbr, quality, expected;
  };
  // With VBR on, the quality is raised to at least 1, because 0 is what a constant bitrate save
  // passes. There is no upper limit here: 101 goes through unchanged, and refusing it is left to
  // the engine's configuration call.
  const Case cases[] = {{1, 0, 1}, {1, -5, 1}, {1, 1, 1}, {1, 70, 70}, {1, 100, 100}, {1, 101, 101}, {0, 70, 0}};
  for (const Case& c : cases) {
    EncoderSettings s = Cbr44100Stereo();
    s.vbr = c.vbr;
    s.vbrQuality = c.quality;
    EncoderConfig config = EngineDefaults();
    ApplySettings(s, 16, 44100, &config);
    EXPECT_EQ(config.vbrQuality, c.expected) << "Vbr " << c.vbr << " VbrQuality " << c.quality;
  }
}

TEST(ApplySettings, BandwidthAtMostHalfTheTargetRate) {
  struct Case {
    int32_t bandwidth, targetRate;
    float expected;
  };
  // Half the rate is a whole-number division: 11025 / 2 gives 5512, not 5512.5. At 44100 the limit
  // is 22050, so 22051 is cut and 22050 stays. A bandwidth of 0 is passed on as 0.
  const Case cases[] = {{20000, 32000, 16000.0f}, {0, 32000, 0.0f},        {15500, 44100, 15500.0f},
                        {22051, 44100, 22050.0f}, {22050, 44100, 22050.0f}, {6000, 11025, 5512.0f}};
  for (const Case& c : cases) {
    EncoderSettings s = Cbr44100Stereo();
    s.bandwidth = c.bandwidth;
    EncoderConfig config = EngineDefaults();
    ApplySettings(s, 16, c.targetRate, &config);
    EXPECT_FLOAT_EQ(config.bandwidth, c.expected) << "Bandwidth " << c.bandwidth << " at " << c.targetRate;
  }
}

TEST(Suggestion, RateAndBits) {
  EncoderSettings s = Cbr44100Stereo();
  s.outputRate = 22050;
  // The first argument says whether the stored settings count. With false the result is 48000
  // whatever they hold.
  EXPECT_EQ(SuggestedRate(true, s), 22050);
  s.outputRate = 96000;
  EXPECT_EQ(SuggestedRate(true, s), 48000);
  EXPECT_EQ(SuggestedRate(false, s), 48000);
  // A damaged stored rate is still suggested as one the save takes.
  const int32_t damaged[][2] = {{7999, 8000}, {0, 8000}, {-44100, 8000}, {12345, 16000}, {44000, 44100}};
  // A rate between two supported ones goes up to the next, not to the nearest: 12345 becomes 16000
  // although 12000 is closer. Anything below 8000, negative values included, becomes 8000, and
  // 96000 above was cut to 48000.
  for (const auto& c : damaged) {
    s.outputRate = c[0];
    EXPECT_EQ(SuggestedRate(true, s), c[1]) << "stored output rate " << c[0];
  }

  struct Case {
    int16_t bits, expected;
  };
  // Widths below 16 are raised to 16. From 16 on the answer is 0, so 24 and 32 bits bring no
  // suggested width.
  const Case cases[] = {{8, 16}, {0, 16}, {15, 16}, {16, 0}, {24, 0}, {32, 0}};
  for (const Case& c : cases) EXPECT_EQ(SuggestedBits(c.bits), c.expected) << c.bits << " bits";
}

// The header frame the save builds from the frames it writes says what the
// engine's own account of the same stream says.
TEST(HeaderFrameParams, TheSaveAndTheEngineAgree) {
  struct Case {
    int32_t rate, channels;
    int32_t quality, privateBit, copyrightBit, originalBit;
  };
  const Case cases[] = {{44100, 2, 70, 0, 0, 1}, {22050, 1, 100, 1, 1, 0}, {48000, 2, 1, 1, 0, 1}, {16000, 2, 50, 0, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz x " + std::to_string(c.channels) + ", quality " +
                 std::to_string(c.quality));
    Encoder* e = nullptr;
    ASSERT_EQ(EncoderCreate(&e, c.rate, c.channels, 0), kEncoderOk);
    EncoderConfig* config = EncoderConfiguration(e);
    config->vbrQuality = c.quality;
    config->privateBit = c.privateBit;
    config->copyrightBit = c.copyrightBit;
    config->originalBit = c.originalBit;
    ASSERT_EQ(EncoderSetConfiguration(e, config), kEncoderOk);
    VbriPositionTable table;
    // The table starts with the header frame's length because that frame sits in front of the
    // audio, and positions count from the start of the file.
    VbriTableReset(&table, VbriHeaderFrameLength(c.rate));
    // Three seconds of silence, for example 44100 x 2 x 3 = 264600 samples or 529200 bytes.
    const std::vector<int16_t> pcm(static_cast<size_t>(c.rate * c.channels * 3), 0);
    std::vector<uint8_t> out(1 << 17);
    const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
    const int32_t total = static_cast<int32_t>(pcm.size() * 2);
    // Starting written at -1 keeps a first call without output from looking like the end. Once the
    // input is used up, the calls go on with 0 bytes left until one writes nothing, which drains
    // the frames the engine still holds.
    for (int32_t at = 0, written = -1; at < total || written != 0;) {
      int32_t consumed = 0;
      ASSERT_EQ(EncoderEncode(e, bytes + at, std::min(16384, total - at), &consumed, out.data(),
                              static_cast<int32_t>(out.size()), &written),
                kEncoderOk);
      at += consumed;
      // One call can return several frames, so the output is walked by frame length and each frame
      // is recorded separately, as the table needs.
      for (int32_t offset = 0; offset < written;) {
        FrameHeader h{};
        ASSERT_EQ(ParseFrameHeader(out.data() + offset, written - offset, &h), ParseResult::Ok);
        VbriRecordAudioFrame(&table, h.frameLength);
        offset += static_cast<int32_t>(h.frameLength);
      }
    }
    std::vector<uint8_t> engine(8192), save(8192);
    int32_t length = 0;
    // Both headers are taken after the drain, when the engine and the table have counted the same
    // frames.
    ASSERT_EQ(EncoderVbrHeader(e, engine.data(), static_cast<int32_t>(engine.size()), &length), kEncoderOk);
    engine.resize(static_cast<size_t>(length));
    // The argument is evaluated before resize runs, so the frame is built in the full 8192 bytes
    // and then cut to its length. The comparison below therefore covers length as well as content.
    save.resize(VbriBuildHeaderFrame(table, HeaderFrameParams(*EncoderConfiguration(e), c.rate, c.channels),
                                     save.data(), save.size()));
    EXPECT_EQ(save, engine);
    EncoderDestroy(e);
  }
}

}  // namespace
