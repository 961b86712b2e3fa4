// The real options dialog of the built module under wine, worked as a user
// would: rows picked, edits typed and left, buttons clicked, questions
// answered; then the controls, the returned key and the settings file read back.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dialog/suggest.h"
#include "tests/dialog/options_fixture.h"

namespace {

using dlgtest::Dialog;
using dlgtest::Send;
using OptionsDialogTest = dlgtest::OptionsDialogFixture;
using dlgtest::FactoryNames;
using dlgtest::Join;
using dlgtest::Sorted;
using dlgtest::kTitle;
using dlgtest::kDefaultStereo;

TEST_F(OptionsDialogTest, FreshFileAtCdRateShowsTheDefaultsAndOkRegistersThem) {
  Load();
  // Key 0 asks for no stored settings, so the dialog has to fill itself from the defaults.
  const int32_t key = Open(44100, 2, 0, [](Dialog& d) {
    // Both sides are sorted, so this checks which presets are offered and not their order.
    EXPECT_EQ(Sorted(d.Rows(IDC_PRESETS)), Sorted(FactoryNames({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})))
        << Join(d.Rows(IDC_PRESETS));
    // The settings were not taken from a preset, so no row is picked, although the defaults equal
    // one: see the second opening below.
    EXPECT_EQ(d.Selection(IDC_PRESETS), CB_ERR) << d.SelectedRow(IDC_PRESETS);
    EXPECT_TRUE(d.Checked(IDC_CBR));
    EXPECT_FALSE(d.Checked(IDC_VBR));
    EXPECT_EQ(d.Text(IDC_BITRATE), "128");
    EXPECT_EQ(d.Text(IDC_BANDWIDTH), "15500");
    EXPECT_EQ(d.Text(IDC_QUALITY), "70");
    // Row n stands for quality (n + 1) * 10, so 70 is row 6.
    EXPECT_EQ(d.Selection(IDC_VBR_LIST), 6) << d.SelectedRow(IDC_VBR_LIST);
    // The ratio is that of 16-bit sound to the bitrate: 44100 * 16 * 2 / 128000 = 11.025, shown as
    // 11.0.
    EXPECT_EQ(d.SelectedRow(IDC_FORMAT_LIST), "128 Kbps, 44100 Hz, Stereo (11.0:1)");
    EXPECT_EQ(d.SelectedRow(IDC_SAMPLE_RATE), "44100 Hz");
    EXPECT_EQ(d.SelectedRow(IDC_CODEC), "Fast Codec (High Quality)");
    EXPECT_EQ(d.SelectedRow(IDC_PADDING), "ISO Padding");
    for (int id : {IDC_MIDSIDE, IDC_INTENSITY, IDC_CRC}) EXPECT_TRUE(d.Checked(id)) << id;
    for (int id : {IDC_PRIVATE, IDC_COPYRIGHT, IDC_ORIGINAL, IDC_MONO}) EXPECT_FALSE(d.Checked(id)) << id;
    EXPECT_TRUE(d.Enabled(IDC_MONO));
    // The simple view: the format list instead of the quality list, no advanced controls.
    EXPECT_EQ(d.Text(IDC_VIEW_SWITCH), "Advanced >>");
    // Both lists are filled at all times, as the selections above show; the mode decides which one
    // is visible.
    EXPECT_TRUE(d.Shown(IDC_FORMAT_LIST));
    EXPECT_FALSE(d.Shown(IDC_VBR_LIST));
    for (int id : {IDC_BITRATE, IDC_BANDWIDTH, IDC_QUALITY, IDC_SAMPLE_RATE, IDC_CODEC, IDC_PADDING, IDC_MIDSIDE})
      EXPECT_FALSE(d.Shown(id)) << id;
    EXPECT_EQ(d.Text(IDC_EXPLANATION), "Encode MP3 Files!");
    EXPECT_EQ(dlgtest::TextOf(d.window), kTitle);
    EXPECT_FALSE(d.Text(IDC_NOTICE).empty());
    d.Click(IDOK);
  });
  // The store was empty, so the first settings registered take key 1.
  EXPECT_EQ(key, 1);
  EXPECT_EQ(Ini("Presets2", "Init"), "3");
  EXPECT_EQ(Ini("Configurations", "Key1"), kDefaultStereo);
  // One OK registers one entry.
  EXPECT_EQ(Ini("Configurations", "Key2"), "<absent>");
  const std::pair<const char*, const char*> choices[] = {
      {"Advanced", "0"}, {"Padding", "0"}, {"AllowMidSide", "1"}, {"AllowIntensity", "1"}, {"CBRQuality", "0"}};
  for (const auto& c : choices) EXPECT_EQ(Ini("MP3 Filter", c.first), c.second) << c.first;

  // Opened by its key this time, the same settings do select the preset they match.
  const int32_t again = Open(44100, 2, 1, [](Dialog& d) {
    EXPECT_EQ(d.SelectedRow(IDC_PRESETS), "128 Kbps Stereo (Fast / FM Radio)");
    d.Click(IDCANCEL);
  });
  // Cancel returns 0 even when the dialog was opened with a valid key.
  EXPECT_EQ(again, 0);
}

TEST_F(OptionsDialogTest, MonoSourceCannotConvertOrUseJointStereo) {
  Load();
  const int32_t key = Open(44100, 1, 0, [](Dialog& d) {
    // A mono source gets another choice: presets 11 and 12 join, and six of those offered for
    // stereo drop out.
    EXPECT_EQ(Sorted(d.Rows(IDC_PRESETS)), Sorted(FactoryNames({5, 6, 9, 10, 11, 12}))) << Join(d.Rows(IDC_PRESETS));
    EXPECT_FALSE(d.Checked(IDC_MONO));
    for (int id : {IDC_MONO, IDC_MIDSIDE, IDC_INTENSITY}) EXPECT_FALSE(d.Enabled(id)) << id;
    d.Click(IDOK);
  });
  ASSERT_GT(key, 0);
  const EncoderSettings s = Stored(key);
  EXPECT_EQ(s.inputChannels, 1);
  EXPECT_EQ(s.outputChannels, 1);
  // Stored as 1 although the box is disabled and unchecked.
  EXPECT_EQ(s.monoConversion, 1);
  // Joint stereo needs two channels, so both permissions are stored as off whatever the defaults
  // say.
  EXPECT_EQ(s.allowMidSide, 0);
  EXPECT_EQ(s.allowIntensity, 0);
}

TEST_F(OptionsDialogTest, SampleRateRowsAscendWithAsterisksAboveTheSourceRate) {
  Load();
  struct Case {
    int32_t hostRate;
    const char* selected;
    std::vector<std::string> rows;
  };
  // 44000 Hz is no MP3 rate. The nearest one, 44100, is selected and carries no asterisk although
  // it is slightly higher, so the marks start at 48000. For 50000 Hz the highest rate is selected
  // and no row is marked.
  const Case cases[] = {
      {44000, "44100 Hz",
       {" 8000 Hz", "11025 Hz", "12000 Hz", "16000 Hz", "22050 Hz", "24000 Hz", "32000 Hz", "44100 Hz", "48000 Hz*"}},
      {50000, "48000 Hz",
       {" 8000 Hz", "11025 Hz", "12000 Hz", "16000 Hz", "22050 Hz", "24000 Hz", "32000 Hz", "44100 Hz", "48000 Hz"}},
      {8000, " 8000 Hz",
       {" 8000 Hz", "11025 Hz*", "12000 Hz*", "16000 Hz*", "22050 Hz*", "24000 Hz*", "32000 Hz*", "44100 Hz*",
        "48000 Hz*"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "host rate " << c.hostRate);
    Open(c.hostRate, 2, 0, [&](Dialog& d) {
      // Joined into one string, the lists must agree in number, order and leading blanks.
      EXPECT_EQ(Join(d.Rows(IDC_SAMPLE_RATE)), Join(c.rows));
      EXPECT_EQ(d.SelectedRow(IDC_SAMPLE_RATE), c.selected);
      d.Click(IDCANCEL);
    });
  }
  // 32000 Hz: no factory preset fits.
  Open(32000, 2, 0, [](Dialog& d) {
    EXPECT_EQ(Join(d.Rows(IDC_PRESETS)), "");
    // Row 5 is quality 60. The quality list is filled even when no preset is offered.
    EXPECT_EQ(d.Row(IDC_VBR_LIST, 5), " 60 - (95-130 Kbps), Average Quality");
    d.Click(IDCANCEL);
  });
}

TEST_F(OptionsDialogTest, CustomVbrQualityHasItsOwnRow) {
  // The fourth field, 1, turns VBR on and the fifth is the quality. 75 lies between the fixed
  // steps of ten, which is what calls for a custom row.
  SetIni("Configurations", "Key1", "44100,2,15500,1,75,128000,0,1,1,0,1,0,0,0,0,0,44100,2");
  SetIni("MP3 Filter", "Advanced", "1");
  Load();
  Open(44100, 2, 1, [](Dialog& d) {
    const std::vector<std::string> rows = d.Rows(IDC_VBR_LIST);
    // Ten fixed rows and one custom row. This must stop the test when it fails, because rows 9 and
    // 10 are read by index next.
    ASSERT_EQ(rows.size(), 11u) << Join(rows);
    EXPECT_EQ(rows[0], " 10 - (80-95 Kbps), Lowest Quality");
    EXPECT_EQ(rows[9], "100 - (150-240 Kbps), Highest Quality");
    EXPECT_EQ(rows[10], "Custom (75)");
    EXPECT_EQ(d.Selection(IDC_VBR_LIST), 10);
    EXPECT_TRUE(d.Checked(IDC_VBR));
    EXPECT_TRUE(d.Shown(IDC_VBR_LIST) && d.Enabled(IDC_VBR_LIST));
    // The two lists swap: the one not in use is disabled as well as hidden, so the keyboard cannot
    // reach it.
    EXPECT_FALSE(d.Shown(IDC_FORMAT_LIST) || d.Enabled(IDC_FORMAT_LIST));
    EXPECT_TRUE(d.Shown(IDC_QUALITY));
    EXPECT_FALSE(d.Shown(IDC_BITRATE));
    // Conversion to mono is not offered in VBR mode, even for a stereo source.
    EXPECT_FALSE(d.Enabled(IDC_MONO));

    // Picking a fixed row sets quality and the bandwidth of the formula.
    d.Select(IDC_VBR_LIST, 6);
    EXPECT_EQ(d.Text(IDC_QUALITY), "70");
    EXPECT_EQ(d.Text(IDC_BANDWIDTH), "19170");
    d.Select(IDC_VBR_LIST, 9);
    // Quality 100 gets the full half of the 44100 Hz output rate.
    EXPECT_EQ(d.Text(IDC_BANDWIDTH), "22050");

    // Leaving the quality edit: the custom row follows what was typed.
    struct Typed {
      const char* text;
      const char* shown;
      const char* selected;
    };
    // 55 has no fixed row and gets a custom one; 40 has one and selects it. 150 and 0 are first
    // brought into the range 1 to 100, so 150 lands on a fixed row and 0 becomes a custom 1.
    const Typed typed[] = {{"55", "55", "Custom (55)"}, {"40", "40", " 40 - (100-125 Kbps), Low Quality"},
                           {"150", "100", "100 - (150-240 Kbps), Highest Quality"}, {"0", "1", "Custom (1)"}};
    for (const Typed& t : typed) {
      SCOPED_TRACE(t.text);
      // The last argument is the control that takes the focus next. The typed value is limited and
      // the row chosen only when the edit loses the focus.
      d.Type(IDC_QUALITY, t.text, IDC_HELP_BUTTON);
      EXPECT_EQ(d.Text(IDC_QUALITY), t.shown);
      EXPECT_EQ(d.SelectedRow(IDC_VBR_LIST), t.selected);
      // A new custom value replaces the old custom row; a second one would make 12.
      EXPECT_LE(d.Rows(IDC_VBR_LIST).size(), 11u);
    }
    d.Click(IDCANCEL);
  });
}

TEST_F(OptionsDialogTest, EditsAreLimitedWhenTheyLoseTheFocus) {
  SetIni("MP3 Filter", "Advanced", "1");
  Load();
  Open(44100, 2, 0, [](Dialog& d) {
    struct Case {
      bool mono;
      const char* typed;
      const char* expected;
    };
    // The bitrate runs from 20 to 320 in stereo and from 8 to 320 in mono. Text that is no number
    // ends at the lower limit, and 99999999999, too large for 32 bits, must end at the upper one
    // and not wrap around.
    const Case cases[] = {{false, "5", "20"}, {false, "400", "320"}, {false, "abc", "20"}, {true, "5", "8"},
                          {true, "400", "320"}, {false, "96", "96"}, {false, "99999999999", "320"}};
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "typed " << c.typed << (c.mono ? " with" : " without") << " mono");
      // A click toggles the box, so it is made only when the state differs. The bitrate it changes
      // is overwritten by the typing that follows.
      if (d.Checked(IDC_MONO) != c.mono) d.Click(IDC_MONO);
      d.Type(IDC_BITRATE, c.typed, IDC_HELP_BUTTON);
      EXPECT_EQ(d.Text(IDC_BITRATE), c.expected);
    }
    if (d.Checked(IDC_MONO)) d.Click(IDC_MONO);
    d.Type(IDC_BANDWIDTH, "30000", IDC_HELP_BUTTON);
    // No bandwidth above half the output rate: 44100 / 2 = 22050.
    EXPECT_EQ(d.Text(IDC_BANDWIDTH), "22050");
    d.Type(IDC_BANDWIDTH, "12000", IDC_HELP_BUTTON);
    EXPECT_EQ(d.Text(IDC_BANDWIDTH), "12000");
    // The limit follows the output rate and not the source: at 22050 Hz it drops to 11025, though
    // the source still has 44100.
    ASSERT_TRUE(d.SelectText(IDC_SAMPLE_RATE, "22050 Hz"));
    d.Type(IDC_BANDWIDTH, "30000", IDC_HELP_BUTTON);
    EXPECT_EQ(d.Text(IDC_BANDWIDTH), "11025");
    d.Click(IDCANCEL);
  });
}

TEST_F(OptionsDialogTest, MonoConversionHalvesAndDoublesTheBitrate) {
  Load();
  Open(44100, 2, 0, [](Dialog& d) {
    d.Click(IDC_MONO);
    EXPECT_TRUE(d.Checked(IDC_MONO));
    // Half the channels at half the bitrate keeps the ratio: 44100 * 16 / 64000 is again 11.025.
    EXPECT_EQ(d.Text(IDC_BITRATE), "64");
    EXPECT_FALSE(d.Enabled(IDC_MIDSIDE));
    EXPECT_FALSE(d.Enabled(IDC_INTENSITY));
    EXPECT_EQ(d.SelectedRow(IDC_FORMAT_LIST), " 64 Kbps, 44100 Hz, Mono (11.0:1)") << Join(d.Rows(IDC_FORMAT_LIST));
    // The list is built anew for the output channels, so no stereo row may remain.
    for (const std::string& row : d.Rows(IDC_FORMAT_LIST))
      EXPECT_NE(row.find("Mono"), std::string::npos) << row;
    d.Click(IDC_MONO);
    EXPECT_EQ(d.Text(IDC_BITRATE), "128");
    EXPECT_TRUE(d.Enabled(IDC_MIDSIDE));
    EXPECT_EQ(d.SelectedRow(IDC_FORMAT_LIST), "128 Kbps, 44100 Hz, Stereo (11.0:1)");
    d.Click(IDCANCEL);
  });
}

TEST_F(OptionsDialogTest, MonoConversionKeepsTheBitrateWithinItsLimits) {
  // The last field, 1, is the number of output channels: stereo sources stored as converted to
  // mono, one at the highest bitrate and one at the lowest.
  SetIni("Configurations", "Key1", "44100,2,15500,0,70,320000,0,0,0,1,1,0,0,0,0,0,44100,1");
  SetIni("Configurations", "Key2", "44100,2,15500,0,70,8000,0,0,0,1,1,0,0,0,0,0,44100,1");
  Load();
  struct Case {
    int32_t key;
    const char* shown;
    const char* unchecked;
  };
  // Unchecking doubles the bitrate and then limits it for stereo: 320 would become 640 and stays
  // at 320, while 8 becomes 16, below the stereo minimum, and is raised to 20.
  const Case cases[] = {{1, "320", "320"}, {2, "8", "20"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mono at " << c.shown << " kbit/s");
    const int32_t key = Open(44100, 2, c.key, [&](Dialog& d) {
      EXPECT_TRUE(d.Checked(IDC_MONO));
      EXPECT_EQ(d.Text(IDC_BITRATE), c.shown);
      d.Click(IDC_MONO);
      EXPECT_EQ(d.Text(IDC_BITRATE), c.unchecked);
      d.Click(IDOK);
    });
    ASSERT_GT(key, 0);
    // The edit shows kbit/s and the store holds bit/s, so "20" must come back as 20000.
    EXPECT_EQ(Stored(key).bitrate, ReadDecimal(c.unchecked) * 1000);
  }
}

TEST_F(OptionsDialogTest, FormatListRowsSetBitrateRateAndBandwidth) {
  // The sixth field, 100000 bit/s, matches no row of the format list, which makes the list add a
  // custom one at its end.
  SetIni("Configurations", "Key1", "44100,2,15500,0,70,100000,0,1,1,0,1,0,0,0,0,0,44100,2");
  Load();
  Open(44100, 2, 1, [](Dialog& d) {
    const std::vector<std::string> rows = d.Rows(IDC_FORMAT_LIST);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(d.SelectedRow(IDC_FORMAT_LIST), "Custom (100 Kbps, 44100 Hz)") << Join(rows);
    EXPECT_EQ(rows.back(), "Custom (100 Kbps, 44100 Hz)");
    // Sorted by kbit/s thanks to the leading blanks, every row stereo with its ratio.
    for (const std::string& row : rows) {
      // rfind with position 0 looks only at the start of the row, so this is a test for a prefix.
      if (row.rfind("Custom", 0) == 0) continue;
      EXPECT_NE(row.find("Stereo ("), std::string::npos) << row;
      EXPECT_EQ(row.substr(row.size() - 3), ":1)") << row;
    }

    struct Case {
      const char* row;
      const char* bitrate;
      const char* rate;
      int32_t bps, outRate;
    };
    // The ratio is taken from the source and not from the output rate: 1411200 / 64000 = 22.05
    // even for the 22050 Hz row, and 1411200 / 192000 = 7.35 for the other.
    const Case cases[] = {{"192 Kbps, 44100 Hz, Stereo (7.4:1)", "192", "44100 Hz", 192000, 44100},
                          {" 64 Kbps, 22050 Hz, Stereo (22.1:1)", "64", "22050 Hz", 64000, 22050}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.row);
      ASSERT_TRUE(d.SelectText(IDC_FORMAT_LIST, c.row)) << Join(rows);
      EXPECT_EQ(d.Text(IDC_BITRATE), c.bitrate);
      EXPECT_EQ(d.SelectedRow(IDC_SAMPLE_RATE), c.rate);
      // Adding 0.99 before the cut to an integer rounds a fraction up and leaves a whole number
      // alone: 15999.5 gives 16000, 16000.0 stays.
      const int32_t expected = static_cast<int32_t>(SuggestBandwidth(0, 0, 44100, 2, c.bps, c.outRate, 2) + 0.99);
      EXPECT_EQ(d.Text(IDC_BANDWIDTH), std::to_string(expected));
    }
    d.Click(IDCANCEL);
  });
}

TEST_F(OptionsDialogTest, SwitchingModeProposesABandwidth) {
  Load();
  const int32_t key = Open(44100, 2, 0, [](Dialog& d) {
    // Kept to compare with the list after the switch to VBR.
    const std::vector<std::string> formats = d.Rows(IDC_FORMAT_LIST);
    d.Click(IDC_VBR);
    EXPECT_EQ(Join(d.Rows(IDC_FORMAT_LIST)), Join(formats)) << "VBR settings leave the format list as it was";
    // The same value the formula gives when quality 70 is picked in the list, so the switch goes
    // by the quality and not by the bitrate.
    EXPECT_EQ(d.Text(IDC_BANDWIDTH), "19170");
    EXPECT_TRUE(d.Enabled(IDC_VBR_LIST) && d.Shown(IDC_VBR_LIST));
    EXPECT_FALSE(d.Shown(IDC_FORMAT_LIST));
    EXPECT_FALSE(d.Enabled(IDC_MONO));
    d.Click(IDC_CBR);
    // Back in CBR mode the bandwidth is worked out from the bitrate again; the VBR value must not
    // stay behind.
    const int32_t expected = static_cast<int32_t>(SuggestBandwidth(0, 0, 44100, 2, 128000, 44100, 2) + 0.99);
    EXPECT_EQ(d.Text(IDC_BANDWIDTH), std::to_string(expected));
    EXPECT_TRUE(d.Shown(IDC_FORMAT_LIST));
    d.Click(IDC_VBR);
    d.Click(IDOK);
  });
  ASSERT_GT(key, 0);
  // The proposed 19170 is stored along with the VBR flag, and the bitrate of 128000 is kept
  // although VBR does not show it.
  EXPECT_EQ(Ini("Configurations", ("Key" + std::to_string(key)).c_str()),
            "44100,2,19170,1,70,128000,0,1,1,0,1,0,0,0,0,0,44100,2");
}

TEST_F(OptionsDialogTest, ViewSwitchResizesAndOkStoresTheView) {
  Load();
  SIZE simple{};
  SIZE advanced{};
  // The sizes are captured by reference because they are compared after the dialog has closed.
  const int32_t key = Open(44100, 2, 0, [&](Dialog& d) {
    simple = d.Size();
    d.Click(IDC_VIEW_SWITCH);
    advanced = d.Size();
    EXPECT_EQ(d.Text(IDC_VIEW_SWITCH), "<< Simple");
    for (int id : {IDC_BITRATE, IDC_BANDWIDTH, IDC_SAMPLE_RATE, IDC_CODEC, IDC_PADDING, IDC_MIDSIDE, IDC_CRC,
                   IDC_PRIVATE})
      EXPECT_TRUE(d.Shown(id)) << id;
    // Hidden because of the mode and not the view: in CBR the bitrate edit is shown and the
    // quality edit is not.
    EXPECT_FALSE(d.Shown(IDC_QUALITY));
    d.Click(IDC_VIEW_SWITCH);
    EXPECT_EQ(d.Size().cx, simple.cx);
    EXPECT_EQ(d.Size().cy, simple.cy);
    EXPECT_FALSE(d.Shown(IDC_BITRATE));
    // The third click leaves the advanced view showing, so OK has something other than the default
    // to store.
    d.Click(IDC_VIEW_SWITCH);
    d.Click(IDOK);
  });
  EXPECT_GT(key, 0);
  EXPECT_EQ(advanced.cx, simple.cx);
  // 152 and 239 dialog units: the advanced view is well over half again as tall.
  EXPECT_GT(advanced.cy * 10, simple.cy * 14) << simple.cy << " " << advanced.cy;
  EXPECT_EQ(Ini("MP3 Filter", "Advanced"), "1");

  Open(44100, 2, key, [&](Dialog& d) {
    EXPECT_EQ(d.Text(IDC_VIEW_SWITCH), "<< Simple");
    EXPECT_EQ(d.Size().cy, advanced.cy);
    EXPECT_TRUE(d.Shown(IDC_BITRATE));
    // Leaves in the simple view, so a Cancel that stored the view would turn the 1 into a 0.
    d.Click(IDC_VIEW_SWITCH);
    d.Click(IDCANCEL);
  });
  EXPECT_EQ(Ini("MP3 Filter", "Advanced"), "1") << "only OK stores the view";
}

TEST_F(OptionsDialogTest, EveryWayOutButOkReturnsZeroAndKeepsTheLastChoices) {
  // Neither value is the default, and the test picks padding 1, so a write on the way out would
  // show whether it came from the defaults or from the controls.
  SetIni("MP3 Filter", "Padding", "2");
  SetIni("MP3 Filter", "CBRQuality", "1");
  Load();
  struct Case {
    const char* name;
    std::function<void(Dialog&)> leave;
  };
  // The close box and Escape are posted so that the dialog's own message loop fetches them; there
  // a key press on any of its controls can be turned into Cancel.
  const Case cases[] = {
      {"Cancel", [](Dialog& d) { d.Click(IDCANCEL); }},
      {"close box", [](Dialog& d) { PostMessageA(d.window, WM_SYSCOMMAND, SC_CLOSE, 0); }},
      {"Escape", [](Dialog& d) { PostMessageA(d.Item(IDC_PRESETS), WM_KEYDOWN, VK_ESCAPE, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t key = Open(44100, 2, 0, [&](Dialog& d) {
      d.Click(IDC_VIEW_SWITCH);
      d.Select(IDC_PADDING, 1);
      c.leave(d);
      // Posted messages are handled later, so the body waits for the dialog to end itself before
      // Open goes on.
      EXPECT_TRUE(dlgtest::WaitGone(d.window));
    });
    EXPECT_EQ(key, 0);
    EXPECT_EQ(Ini("MP3 Filter", "Padding"), "2");
    EXPECT_EQ(Ini("MP3 Filter", "CBRQuality"), "1");
    // These two were never in the file, so even writing their defaults would be noticed.
    EXPECT_EQ(Ini("MP3 Filter", "Advanced"), "<absent>");
    EXPECT_EQ(Ini("MP3 Filter", "AllowMidSide"), "<absent>");
  }
}

TEST_F(OptionsDialogTest, OkStoresTheChoicesOfTheAcceptedSettings) {
  Load();
  const int32_t key = Open(44100, 2, 0, [](Dialog& d) {
    // The simple view hides these lists, but they still take a selection and OK reads it.
    d.Select(IDC_PADDING, 2);
    d.Select(IDC_CODEC, 1);
    d.Click(IDC_VIEW_SWITCH);
    // This box starts checked and the private one clear, so one click on each moves both away from
    // their defaults.
    d.Click(IDC_INTENSITY);
    d.Click(IDC_PRIVATE);
    d.Click(IDOK);
  });
  ASSERT_GT(key, 0);
  const EncoderSettings s = Stored(key);
  EXPECT_EQ(s.padding, 2);
  EXPECT_EQ(s.codec, 1);
  EXPECT_EQ(s.allowIntensity, 0);
  EXPECT_EQ(s.privateBit, 1);
  const std::pair<const char*, const char*> choices[] = {
      {"Advanced", "1"}, {"Padding", "2"}, {"AllowMidSide", "1"}, {"AllowIntensity", "0"}, {"CBRQuality", "1"}};
  for (const auto& c : choices) EXPECT_EQ(Ini("MP3 Filter", c.first), c.second) << c.first;
}

TEST_F(OptionsDialogTest, ExplanationPaneFollowsTheFocus) {
  Load();
  Open(44100, 2, 0, [](Dialog& d) {
    struct Case {
      int id;
      const char* starts;
    };
    const Case cases[] = {
        {IDOK, "Press OK when you have chosen"},
        {IDCANCEL, "Press Cancel if you do not wish"},
        {IDC_ADD, "Add a preset to the list"},
        {IDC_DELETE, "Delete the selected preset"},
        {IDC_MONO, "Convert stereo source material to mono"},
        {IDC_HELP_BUTTON, "Press Help to bring up"},
        {IDC_VIEW_SWITCH, "More advanced options can be chosen"},
        {IDC_FORMAT_LIST, "Constant Bitrate (CBR) encoding"},
        {IDC_VBR, "Variable Bitrate (VBR) encoding"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.id);
      d.Focus(c.id);
      // Position 0 allows a match only at the start, so just the opening words of each text are
      // fixed here.
      EXPECT_EQ(d.Text(IDC_EXPLANATION).rfind(c.starts, 0), 0u) << d.Text(IDC_EXPLANATION);
    }
    // A user picks a row in a list that has the focus. Picked from elsewhere,
    // the row's text would last only until the window is next activated (on
    // a shared display, whenever another program's window comes and goes):
    // the focus then returns to the control that had it, which explains itself.
    d.Click(IDC_CBR);
    d.Focus(IDC_CODEC);
    d.Select(IDC_CODEC, 2);
    EXPECT_EQ(d.Text(IDC_EXPLANATION).rfind("The Alternate Codec at the High setting", 0), 0u);
    d.Focus(IDC_PRESETS);
    // Picking a preset has to do two things: explain the preset in the pane, and carry its bitrate
    // on to the edit and the format list, as the lines below check.
    ASSERT_TRUE(d.SelectText(IDC_PRESETS, "192 Kbps Stereo (Fast)"));
    EXPECT_EQ(d.Text(IDC_EXPLANATION),
              "192 kbps will sound near CD quality for most music.  It is much higher than the internet MP3 "
              "'standard'.");
    EXPECT_EQ(d.Text(IDC_BITRATE), "192");
    EXPECT_EQ(d.SelectedRow(IDC_FORMAT_LIST), "192 Kbps, 44100 Hz, Stereo (7.4:1)");
    d.Click(IDCANCEL);
  });
}

TEST_F(OptionsDialogTest, StoredSettingsAreShownForTheSourceAtHand) {
  struct Case {
    const char* name;
    const char* stored;
    int32_t rate;
    uint16_t channels;
    const char* bitrate;
    bool mono;
    const char* sampleRate;
  };
  // The bitrate changes only when the channels of the settings and the source differ: mono 64
  // becomes 128 for stereo, stereo 128 becomes 64 for mono. Settings made for 22050 Hz output at
  // their own source rate move to 44100 Hz, but 8000 Hz, chosen as a conversion from 44100, is
  // kept.
  const Case cases[] = {
      {"mono settings, stereo source", "44100,1,15500,0,70,64000,0,0,0,0,1,0,0,0,0,0,44100,1", 44100, 2, "128", false,
       "44100 Hz"},
      {"stereo settings, mono source", "44100,2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,44100,2", 44100, 1, "64", false,
       "44100 Hz"},
      {"converted to mono", "44100,2,15500,0,70,64000,0,0,0,1,1,0,0,0,0,0,44100,1", 44100, 2, "64", true, "44100 Hz"},
      {"made for another rate", "22050,2,11025,0,70,64000,0,1,1,0,1,0,0,0,0,0,22050,2", 44100, 2, "64", false,
       "44100 Hz"},
      {"resampled to 8000 Hz", "44100,2,4000,0,70,32000,0,1,1,0,1,0,0,0,0,0,8000,2", 44100, 2, "32", false,
       " 8000 Hz"},
  };
  SetIni("Configurations", "Key1", "unused");  // the cases' keys start at 2
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    SetIni("Configurations", ("Key" + std::to_string(i + 2)).c_str(), cases[i].stored);
  Load();
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Case i was stored under key i + 2, since Key1 is taken by the filler.
    Open(c.rate, c.channels, static_cast<int32_t>(i + 2), [&](Dialog& d) {
      EXPECT_EQ(d.Text(IDC_BITRATE), c.bitrate);
      EXPECT_EQ(d.Checked(IDC_MONO), c.mono);
      EXPECT_EQ(d.SelectedRow(IDC_SAMPLE_RATE), c.sampleRate);
      d.Click(IDCANCEL);
    });
  }
}

TEST_F(OptionsDialogTest, OkOnStoredSettingsGivesTheSameKeyBack) {
  // Settings the controls can show exactly: showing them and reading them back
  // must register nothing new.
  struct Case {
    const char* name;
    const char* stored;
    uint16_t channels;
  };
  // Opening must not propose a bandwidth of its own. The VBR 75 case holds 19000, while the
  // formula gives 19170 at quality 70 already, so a recalculated value would register a new key.
  const Case cases[] = {
      {"every header bit, codec 2, no padding", "44100,2,16000,0,70,192000,2,0,1,0,0,1,1,1,1,0,44100,2", 2},
      {"mono conversion at 22050 Hz", "44100,2,8000,0,70,32000,0,0,0,1,1,0,0,0,0,0,22050,1", 2},
      {"VBR 50", "44100,2,17000,1,50,128000,0,1,1,0,1,0,0,0,0,0,44100,2", 2},
      {"VBR 75", "44100,2,19000,1,75,128000,1,0,1,0,1,0,0,0,2,0,44100,2", 2},
      {"mono source", "44100,1,15000,0,70,64000,1,0,0,1,1,0,0,0,2,0,44100,1", 1},
      {"8000 Hz output", "44100,2,4000,0,70,24000,0,1,1,0,1,0,0,0,0,0,8000,2", 2},
  };
  const int count = static_cast<int>(sizeof cases / sizeof cases[0]);
  for (int i = 0; i < count; ++i) SetIni("Configurations", ("Key" + std::to_string(i + 1)).c_str(), cases[i].stored);
  SetIni("MP3 Filter", "Advanced", "1");
  Load();
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(cases[i].name);
    // The dialog is accepted untouched; only what showing and reading back do to the settings can
    // change the key.
    const int32_t key = Open(44100, cases[i].channels, i + 1, [](Dialog& d) { d.Click(IDOK); });
    EXPECT_EQ(key, i + 1);
  }
  // Six cases are stored, so a seventh key would mean that one of them came back altered.
  EXPECT_EQ(Ini("Configurations", ("Key" + std::to_string(count + 1)).c_str()), "<absent>");
}

TEST_F(OptionsDialogTest, NoDialogForAnInvalidOwnerOrAModuleWithoutTheProcedure) {
  Load();
  // An owner that is no window: the dialog cannot be shown.
  EXPECT_EQ(getOptions_(reinterpret_cast<HWND>(static_cast<uintptr_t>(0xDEAD0)), module_, 44100, 2, 16, 0), 0);
  // The test program has no ordinal 20; a dialog without its procedure could never end.
  EXPECT_EQ(getOptions_(nullptr, GetModuleHandleA(nullptr), 44100, 2, 16, 0), -1);
  // The two failures differ in their result, 0 and -1, but neither may register any settings.
  EXPECT_EQ(Ini("Configurations", "Key1"), "<absent>");
}

TEST_F(OptionsDialogTest, HandEditedOutputRateFallsBackToTheSourceRate) {
  // The second field from the end is the output rate, and 12345 is not among the rows of the
  // sample rate list.
  SetIni("Configurations", "Key1", "44100,2,15500,0,70,128000,0,1,1,0,1,0,0,0,0,0,12345,2");
  Load();
  const int32_t key = Open(44100, 2, 1, [](Dialog& d) {
    // The odd rate is not replaced on opening: the list shows no selection, and it is OK that
    // fills in the source rate.
    EXPECT_EQ(d.Selection(IDC_SAMPLE_RATE), CB_ERR);
    d.Click(IDOK);
  });
  ASSERT_GT(key, 0);
  EXPECT_EQ(Stored(key).outputRate, 44100);
}

TEST_F(OptionsDialogTest, FullStoreOkSaysSoAndLeavesTheFileAsItWas) {
  // Written in one go: key by key the file would be rewritten 998 times.
  WriteFileBytes(ini_, dlgtest::FullStore() +
                           "[MP3 Filter]\r\nAdvanced=0\r\nPadding=2\r\nAllowMidSide=0\r\nCBRQuality=1\r\n");
  Load();
  Open(44100, 2, 0, [](Dialog& d) { d.Click(IDCANCEL); });  // the factory presets go in
  // Taken after the first opening, because that one adds the presets; from here on any difference
  // comes from OK.
  const std::string before = dlgtest::FileBytes(ini_);
  const int32_t key = Open(44100, 2, 0, [&](Dialog& d) {
    d.Click(IDC_MONO);  // settings the store does not hold
    // The message box holds up the dialog until it is answered, so the press must not hold up this
    // thread, which has to answer it.
    dlgtest::PressLater(d.window, IDOK);
    HWND box = dlgtest::WaitDialog(d.Thread(), kTitle, d.window);
    ASSERT_NE(box, nullptr) << "OK with a full store said nothing";
    const std::string text = dlgtest::MessageText(box);
    EXPECT_NE(text.find("998"), std::string::npos) << text;
    EXPECT_NE(text.find("[Configurations]"), std::string::npos) << text;
    EXPECT_NE(text.find(ini_), std::string::npos) << "the message names the settings file: " << text;
    // Answers the box as a click on its OK button would, by the command message that click sends.
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    ASSERT_TRUE(dlgtest::WaitGone(box));
    EXPECT_TRUE(IsWindowVisible(d.window)) << "the dialog ended";
    // Compared while the dialog is still open, so the refusal is judged before Cancel plays a
    // part. The choices under "MP3 Filter" must be untouched too, not only the store.
    EXPECT_EQ(dlgtest::FileBytes(ini_), before) << "a full store's OK wrote to the settings file";
    d.Click(IDCANCEL);
  });
  EXPECT_EQ(key, 0);
  EXPECT_EQ(dlgtest::FileBytes(ini_), before);

  // Settings the store holds still go through.
  const int32_t stored = Open(44100, 2, 0, [](Dialog& d) { d.Click(IDOK); });
  // The defaults are already in the full store under key 1, so OK needs no free key and returns
  // that one.
  EXPECT_EQ(stored, 1);
  // An accepted OK stores the choices even when the store is full: the 2 written above gives way
  // to the default 0.
  EXPECT_EQ(Ini("MP3 Filter", "Padding"), "0");
}

// Every list walked, every edit typed into, both modes, both views, every preset.
void WorkEveryControl(const Dialog& d) {
  d.Focus(IDC_FORMAT_LIST);
  ASSERT_TRUE(dlgtest::Press(d, IDC_FORMAT_LIST, {VK_HOME}));
  // Walks by keyboard, so the list passes through its rows one after another as it would for a
  // user, each change showing settings in passing.
  for (LRESULT row = 0; row < 40; ++row) ASSERT_TRUE(dlgtest::Press(d, IDC_FORMAT_LIST, {VK_DOWN}));
  // The edits, the sample rates and the codecs are worked in the advanced view, so the view
  // changes before they are typed into.
  d.Click(IDC_VIEW_SWITCH);
  // Values below the minimum, standard ones and an odd 33: each is limited and taken over when the
  // focus moves on to the bandwidth.
  for (const char* typed : {"9", "96", "1", "12", "128", "320", "33"}) d.Type(IDC_BITRATE, typed, IDC_BANDWIDTH);
  for (const char* typed : {"1", "12000", "30000"}) d.Type(IDC_BANDWIDTH, typed, IDC_CRC);
  for (LRESULT row = 0; row < static_cast<LRESULT>(d.Rows(IDC_SAMPLE_RATE).size()); ++row) d.Select(IDC_SAMPLE_RATE, row);
  for (LRESULT row = 2; row >= 0; --row) d.Select(IDC_CODEC, row);
  // Converted and back: the second click undoes the first, so the steps below work on stereo
  // settings again.
  d.Click(IDC_MONO);
  d.Click(IDC_MONO);
  for (int id : {IDC_CRC, IDC_PRIVATE, IDC_MIDSIDE}) d.Click(id);
  d.Click(IDC_VBR);
  // The ten fixed qualities; the numbers typed next have no fixed row and make custom ones.
  for (LRESULT row = 0; row < 10; ++row) d.Select(IDC_VBR_LIST, row);
  for (const char* typed : {"5", "55", "7"}) d.Type(IDC_QUALITY, typed, IDC_CRC);
  d.Click(IDC_CBR);
  // The number of rows is read again on each turn, so the loop follows the list if a selection
  // changes it.
  for (LRESULT row = 0; row < static_cast<LRESULT>(d.Rows(IDC_PRESETS).size()); ++row) d.Select(IDC_PRESETS, row);
  // The second click on the switch undoes the first, so the dialog is left in the view it was
  // opened in.
  d.Click(IDC_VIEW_SWITCH);
}

TEST_F(OptionsDialogTest, PassingSettingsTakeNoKeyAndOkOnlyTheOneItReturns) {
  Load();
  EXPECT_EQ(Open(44100, 2, 0, [](Dialog& d) {
              WorkEveryControl(d);
              d.Click(IDCANCEL);
            }),
            0);
  // Every setting shown on the way was only passing; had any been registered, the section would
  // not be empty.
  EXPECT_EQ(Join(Section("Configurations")), "") << "Cancel after working the dialog";

  const int32_t key = Open(44100, 2, 0, [](Dialog& d) {
    WorkEveryControl(d);
    d.Click(IDOK);
  });
  ASSERT_GT(key, 0);
  const std::vector<std::string> lines = Section("Configurations");
  // The same work ending in OK may add just one line, for the settings showing at that moment.
  ASSERT_EQ(lines.size(), 1u) << Join(lines);
  // Cuts the line at the equals sign and compares the name, so the one entry must be the key that
  // was returned.
  EXPECT_EQ(lines[0].substr(0, lines[0].find('=')), "Key" + std::to_string(key));
}

}  // namespace
