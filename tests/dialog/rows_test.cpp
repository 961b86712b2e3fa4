// Format suggestions and the options dialog's row texts, without a window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialog/dialog_text.h"
#include "dialog/suggest.h"

namespace {

// Checks the bandwidth formula directly and through SuggestBandwidth. At quality 100 the cap of
// half the rate shows: 44100 gives 22050 and 8000 gives 4000.
TEST(VbrBandwidth, FormulaRoundsToTensAndStopsAtHalfTheRate) {
  struct Case {
    int32_t rate, quality;
    double expected;
  };
  const Case cases[] = {
      {44100, 70, 19170}, {44100, 100, 22050}, {22050, 70, 10260}, {44100, 10, 15210}, {8000, 100, 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rate " << c.rate << " quality " << c.quality);
    // In the second call the first argument selects VBR and the fifth carries the quality. Half
    // its output rate would be 4000, yet 44100 Hz at quality 70 must still give 19170.
    EXPECT_EQ(VbrBandwidth(c.rate, c.quality), c.expected);
    // Output format and codec mode play no part with VBR.
    EXPECT_EQ(SuggestBandwidth(1, 2, c.rate, 2, c.quality, 8000, 1), c.expected);
  }
}

TEST(SuggestBandwidth, ConstantBitrateAsksTheEngineWithinItsBitrateRange) {
  // Above 48000 Hz the engine is not asked: half the output rate.
  EXPECT_EQ(SuggestBandwidth(0, 0, 96000, 2, 128000, 44100, 2), 22050.0);
  // A format the engine refuses (more channels out than in) also gives half the output rate.
  EXPECT_EQ(SuggestBandwidth(0, 0, 44100, 1, 128000, 32000, 2), 16000.0);

  const double at128 = SuggestBandwidth(0, 0, 44100, 2, 128000, 44100, 2);
  EXPECT_GT(at128, 1000.0);
  EXPECT_LE(at128, 22050.0);
  struct Case {
    int32_t asked, sent;
  };
  // Stereo bitrates are held between 4000 and 320000 before the engine is asked, so 0 counts as
  // 4000 and 400000 as 320000.
  const Case clamps[] = {{2000, 4000}, {0, 4000}, {400000, 320000}};
  for (const Case& c : clamps) {
    SCOPED_TRACE(testing::Message() << "bitrate " << c.asked << " answered as " << c.sent);
    EXPECT_EQ(SuggestBandwidth(0, 0, 44100, 2, c.asked, 44100, 2), SuggestBandwidth(0, 0, 44100, 2, c.sent, 44100, 2));
  }
  // The upper bound scales with the output channels: mono tops out at 160000.
  EXPECT_EQ(SuggestBandwidth(0, 0, 44100, 2, 320000, 44100, 1), SuggestBandwidth(0, 0, 44100, 2, 160000, 44100, 1));
}

// The ratio is source rate times bits times output channels over bitrate. Row one: 44100 * 16 * 2
// / 128000 = 11.025, shown as 11.0. Row two encodes at 22050 Hz but still counts the 44100 of the
// source, so 1411200 / 64000 = 22.05 becomes 22.1; its own rate would give 11.0. Bitrates are
// padded to three places, which keeps the rows lined up.
TEST(FormatListRow, TextAlignsBitratesAndUsesTheSourceRateForTheRatio) {
  struct Case {
    EncoderTargetFormat entry;
    int32_t bits, outputChannels, sourceRate;
    const char* expected;
  };
  const Case cases[] = {
      {{44100, 2, 128000}, 16, 2, 44100, "128 Kbps, 44100 Hz, Stereo (11.0:1)"},
      {{22050, 2, 64000}, 16, 2, 44100, " 64 Kbps, 22050 Hz, Stereo (22.1:1)"},
      {{8000, 1, 8000}, 16, 1, 44100, "  8 Kbps, 8000 Hz, Mono (88.2:1)"},
      {{48000, 2, 320000}, 8, 2, 48000, "320 Kbps, 48000 Hz, Stereo (2.4:1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(FormatListRowText(c.entry, c.bits, c.outputChannels, c.sourceRate), c.expected);
  }
}

// Starts from the defaults for a 44100 Hz stereo source and replaces the three fields given, so
// the settings in the table below differ in nothing else.
EncoderSettings Cbr(int32_t bitrate, int32_t outputRate, int32_t outputChannels) {
  EncoderSettings s = DefaultConfiguration(44100, 2);
  s.bitrate = bitrate;
  s.outputRate = outputRate;
  s.outputChannels = outputChannels;
  return s;
}

// Folds the rows into one string, with a star behind each matching row. A single comparison then
// covers texts, order, number of rows and the match flags.
std::string Describe(const std::vector<FormatRow>& rows) {
  std::string out;
  for (const FormatRow& r : rows) out += "[" + r.text + (r.matches ? "]*" : "]");
  return out;
}

TEST(FormatRows, KeepTheOutputChannelsAndEndInACustomRowWithoutAMatch) {
  EncoderFormats formats = {};
  // Stereo below 20 kbit/s would be raised when taken: not offered. Mono is.
  const EncoderTargetFormat entries[] = {{44100, 2, 128000}, {44100, 1, 64000}, {22050, 2, 64000},
                                         {44100, 2, 192000}, {8000, 2, 16000},  {8000, 1, 16000},
                                         {8000, 2, 20000}};
  formats.count = 7;
  for (int i = 0; i < formats.count; ++i) formats.entries[i] = entries[i];

  struct Case {
    const char* name;
    const EncoderFormats* formats;
    EncoderSettings settings;
    const char* expected;
  };
  // Entries with another channel count than the settings ask for are left out: five of the seven
  // are stereo, and the one at 16 kbit/s drops out too, leaving four. A match needs bitrate, rate
  // and channels together; without one, a starred custom row built from the settings closes the
  // list. Three channels fit no entry, and a null format list is accepted, so both give the custom
  // row alone.
  const Case cases[] = {
      {"stereo match", &formats, Cbr(128000, 44100, 2),
       "[128 Kbps, 44100 Hz, Stereo (11.0:1)]*[ 64 Kbps, 22050 Hz, Stereo (22.1:1)][192 Kbps, 44100 Hz, Stereo "
       "(7.4:1)][ 20 Kbps, 8000 Hz, Stereo (70.6:1)]"},
      {"mono match", &formats, Cbr(64000, 44100, 1),
       "[ 64 Kbps, 44100 Hz, Mono (11.0:1)]*[ 16 Kbps, 8000 Hz, Mono (44.1:1)]"},
      {"no match", &formats, Cbr(100000, 44100, 2),
       "[128 Kbps, 44100 Hz, Stereo (11.0:1)][ 64 Kbps, 22050 Hz, Stereo (22.1:1)][192 Kbps, 44100 Hz, Stereo "
       "(7.4:1)][ 20 Kbps, 8000 Hz, Stereo (70.6:1)][Custom (100 Kbps, 44100 Hz)]*"},
      {"rate differs", &formats, Cbr(128000, 22050, 2),
       "[128 Kbps, 44100 Hz, Stereo (11.0:1)][ 64 Kbps, 22050 Hz, Stereo (22.1:1)][192 Kbps, 44100 Hz, Stereo "
       "(7.4:1)][ 20 Kbps, 8000 Hz, Stereo (70.6:1)][Custom (128 Kbps, 22050 Hz)]*"},
      // Settings below it show the custom row for what they are.
      {"stereo 16 kbit/s", &formats, Cbr(16000, 8000, 2),
       "[128 Kbps, 44100 Hz, Stereo (11.0:1)][ 64 Kbps, 22050 Hz, Stereo (22.1:1)][192 Kbps, 44100 Hz, Stereo "
       "(7.4:1)][ 20 Kbps, 8000 Hz, Stereo (70.6:1)][Custom (16 Kbps, 8000 Hz)]*"},
      {"odd channel count", &formats, Cbr(128000, 44100, 3), "[Custom (128 Kbps, 44100 Hz)]*"},
      {"no engine", nullptr, Cbr(128000, 44100, 2), "[Custom (128 Kbps, 44100 Hz)]*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Describe(BuildFormatRows(c.formats, c.settings, 44100, 16)), c.expected);
  }
}

TEST(FormatRows, TheRealEngineOffersTheDefaultFormat) {
  Encoder* encoder = nullptr;
  ASSERT_EQ(EncoderCreate(&encoder, 44100, 2, 0), kEncoderOk);
  // The format list is reached through the encoder, so the rows are built before it is destroyed.
  // They are checked only afterwards, which lets a failing ASSERT return without leaking the
  // encoder.
  const std::vector<FormatRow> rows =
      BuildFormatRows(EncoderFormatList(encoder), DefaultConfiguration(44100, 2), 44100, 16);
  EncoderDestroy(encoder);
  // A custom row would be there even without a usable list, so one row proves nothing; two or more
  // show that the engine's formats came through.
  ASSERT_GT(rows.size(), 1u) << Describe(rows);
  bool found = false;
  for (const FormatRow& r : rows) found = found || (r.matches && r.text == "128 Kbps, 44100 Hz, Stereo (11.0:1)");
  EXPECT_TRUE(found) << Describe(rows);
}

TEST(VbrQualityRows, EstimatesScaleWithTheSourceRate) {
  struct Case {
    int32_t row, rate;
    const char* expected;
  };
  // Row n stands for quality (n + 1) * 10: row 0 is 10, row 9 is 100. The estimate follows the
  // rate, so row 0 reads 80-95 Kbps at 44100 Hz but 40-50 at 11025 Hz.
  const Case cases[] = {
      {0, 44100, " 10 - (80-95 Kbps), Lowest Quality"},   {9, 44100, "100 - (150-240 Kbps), Highest Quality"},
      {5, 32000, " 60 - (95-130 Kbps), Average Quality"}, {6, 22050, " 70 - (85-115 Kbps), High Quality"},
      {0, 11025, " 10 - (40-50 Kbps), Lowest Quality"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << c.row << " rate " << c.rate);
    EXPECT_EQ(VbrQualityRowText(c.row, c.rate), c.expected);
  }
  EXPECT_EQ(CustomQualityRowText(75), "Custom (75)");
  // Rows 0 to 9 are the fixed steps; row 10 lies behind them and gets its quality from the number
  // in its text.
  EXPECT_EQ(QualityOfRow(3, " 40 - (100-125 Kbps), Low Quality"), 40);
  EXPECT_EQ(QualityOfRow(10, "Custom (75)"), 75);
}

TEST(DialogRows, SampleRatesFormatListRowsAndProposals) {
  EXPECT_EQ(SampleRateRowText(8000, 44100), " 8000 Hz");
  EXPECT_EQ(SampleRateRowText(44100, 44100), "44100 Hz");
  EXPECT_EQ(SampleRateRowText(48000, 44100), "48000 Hz*");

  struct Row {
    const char* text;
    int32_t kbps, rate;
  };
  const Row rows[] = {{"128 Kbps, 44100 Hz, Stereo (11.0:1)", 128, 44100},
                      {"  8 Kbps, 8000 Hz, Mono (88.2:1)", 8, 8000},
                      {"Custom (100 Kbps, 22050 Hz)", 100, 22050}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // No row expects -1, so an output that ParseFormatRow leaves unwritten shows up as a failure.
    int32_t kbps = -1;
    int32_t rate = -1;
    ParseFormatRow(r.text, &kbps, &rate);
    EXPECT_EQ(kbps, r.kbps);
    EXPECT_EQ(rate, r.rate);
  }

  struct Proposal {
    bool vbr;
    int32_t quality, kbps;
    bool mono;
    int32_t bandwidth;
    const char* expected;
  };
  // With vbr set the bitrate is ignored and the quality shown, otherwise the reverse. The
  // bandwidth goes from Hz to KHz with one decimal, halves up: 15950 becomes 16.0. The largest
  // int32_t must come out as 2147483.6, so rounding may not overflow, and a negative value shows
  // as 0.0.
  const Proposal proposals[] = {
      {false, 70, 128, false, 15500, "128 Kbps, Stereo (15.5 KHz)"},
      {false, 70, 64, true, 15950, "64 Kbps, Mono (16.0 KHz)"},
      {false, 70, 32, true, 8000, "32 Kbps, Mono (8.0 KHz)"},
      {true, 75, 128, false, 19170, "VBR 75, Stereo (19.2 KHz)"},
      {false, 70, 128, false, 2147483647, "128 Kbps, Stereo (2147483.6 KHz)"},
      {false, 70, 128, false, -5, "128 Kbps, Stereo (0.0 KHz)"},
  };
  for (const Proposal& p : proposals) {
    SCOPED_TRACE(p.expected);
    EXPECT_EQ(ProposedPresetDescription(p.vbr, p.quality, p.kbps, p.mono, p.bandwidth), p.expected);
  }
}

TEST(DialogRows, HelpFileAndPageLieBesideTheModule) {
  struct Case {
    const char* module;
    const char* file;
    const char* page;
  };
  // The name after the last backslash is swapped for the help file's. A dot in a folder name must
  // not be taken for an extension, a bare root has no name to replace, and a module without a
  // folder gives a bare file name.
  const Case cases[] = {{"C:\\Filters\\zebmpeg.flt", "C:\\Filters\\zeb.hlp", "C:\\Filters\\zebmpeg-help.html"},
                        {"Z:\\a.b\\c\\zebmpeg.flt", "Z:\\a.b\\c\\zeb.hlp", "Z:\\a.b\\c\\zebmpeg-help.html"},
                        {"C:\\", "C:\\zeb.hlp", "C:\\zebmpeg-help.html"},
                        {"zebmpeg.flt", "zeb.hlp", "zebmpeg-help.html"}};
  for (const Case& c : cases) {
    EXPECT_EQ(HelpFileBeside(c.module), c.file) << c.module;
    EXPECT_EQ(HelpPageBeside(c.module), c.page) << c.module;
  }
}

TEST(DialogRows, MessagesNameTheFileTheyAreAbout) {
  const std::string page = "C:\\Filters\\zebmpeg-help.html";
  for (bool exists : {false, true}) {
    const std::string text = HelpMissingText(page, exists);
    EXPECT_NE(text.find(page), std::string::npos) << text;
    EXPECT_NE(text.find(exists ? "No program" : "missing"), std::string::npos) << text;
  }
  const std::string full = StoreFullText("C:\\Settings\\dovadu3.ini");
  for (const char* part : {"998", "[Configurations]", "C:\\Settings\\dovadu3.ini", "Cancel"})
    EXPECT_NE(full.find(part), std::string::npos) << part << " in " << full;
  EXPECT_NE(StoreFullText(nullptr).find("998"), std::string::npos);
}

TEST(DialogRows, BitrateLimitsOnFocusLoss) {
  struct Case {
    int32_t typed;
    bool stereoWithoutMono;
    int32_t expected;
  };
  // The upper limit is 320 either way. The lower one is 20 for stereo without mono and 8
  // otherwise, so 19 becomes 20 and -3 becomes 8. The 20 agrees with the format rows, which do not
  // offer stereo below 20 kbit/s.
  const Case cases[] = {{5, true, 20}, {5, false, 8}, {400, true, 320}, {400, false, 320}, {19, true, 20},
                        {128, true, 128}, {-3, false, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.typed << (c.stereoWithoutMono ? " stereo" : " mono"));
    EXPECT_EQ(LimitBitrateKbps(c.typed, c.stereoWithoutMono), c.expected);
  }
}

TEST(DialogRows, EveryExplainedControlHasItsText) {
  for (int32_t id : {1, 2, 3, 4, 1000, 1001, 1006, 1007, 1008, 1009, 1010, 1019, 1020, 1021, 1023, 1030, 1033, 1034,
                     1036, 1037, 1039, 1048}) {
    SCOPED_TRACE(id);
    // Has to be an ASSERT: building a std::string from a null pointer on the next line would be
    // undefined.
    ASSERT_NE(ExplanationText(id), nullptr);
    EXPECT_GT(std::string(ExplanationText(id)).size(), 20u);
  }
  EXPECT_EQ(std::string(ExplanationText(1000)), ExplanationText(1037));
  EXPECT_EQ(std::string(ExplanationText(1001)), ExplanationText(1036));
  EXPECT_EQ(ExplanationText(1032), nullptr);
  EXPECT_EQ(ExplanationText(1024), nullptr);
  EXPECT_EQ(CodecExplanation(-1), nullptr);
  EXPECT_EQ(CodecExplanation(3), nullptr);
  EXPECT_NE(CodecExplanation(2), nullptr);
}

}  // namespace
