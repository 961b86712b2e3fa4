// Adding, replacing and deleting presets through the real options dialog:
// the Add Preset dialog and the questions answered as a user would.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "tests/dialog/options_fixture.h"

namespace {

using dlgtest::Dialog;
using dlgtest::Join;
using PresetDialogTest = dlgtest::OptionsDialogFixture;

constexpr char kReplaceQuestion[] = "Are you sure you want to replace the existing preset of the same name?";
constexpr char kDeleteQuestion[] = "Are you sure you want to delete this preset?";

// Compares with exact case, unlike the dialog's own test for a name in use. That is how the tests
// tell "My Voice" from "MY VOICE".
bool Listed(const Dialog& d, const std::string& name) {
  for (const std::string& row : d.Rows(IDC_PRESETS))
    if (row == name) return true;
  return false;
}

// Clicks Add (a click focuses the button first) and waits for the Add Preset dialog.
Dialog OpenAdd(const Dialog& d) {
  d.Focus(IDC_ADD);
  dlgtest::PressLater(d.window, IDC_ADD);
  // The window is null if the dialog does not come up, so callers check it before they use the
  // controls.
  return Dialog{dlgtest::WaitDialog(d.Thread(), "Add Preset", d.window)};
}

// Fills the Add Preset dialog and presses its OK.
void Enter(const Dialog& add, const std::string& name, const std::string& description) {
  add.SetText(IDC_PRESET_NAME, name);
  add.SetText(IDC_PRESET_DESCRIPTION, description);
  // Does not wait for the outcome, because OK can lead to a new row, a question or an error box.
  // The caller waits for the one it expects.
  dlgtest::PressLater(add.window, IDOK);
}

// Posts the command a click on that button would send. Posting returns before the box has handled
// it, so the caller has to wait for the effect before checking anything.
void Answer(HWND box, int button) { PostMessageA(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0); }

// Adds a preset under a name not yet listed and waits for its row.
void AddListed(const Dialog& d, const std::string& name, const std::string& description) {
  Dialog add = OpenAdd(d);
  ASSERT_NE(add.window, nullptr);
  Enter(add, name, description);
  ASSERT_TRUE(dlgtest::WaitUntil([&] { return Listed(d, name); })) << Join(d.Rows(IDC_PRESETS));
}

// One dialog session in which each step builds on the one before. The twelve factory presets hold
// numbers 1 to 12, so "My Voice" gets 13, "MY VOICE" takes 13 over, "MY-VOICE" follows and the
// last preset gets 15.
TEST_F(PresetDialogTest, AddStoresTheDescriptionEscapedAndReplacesANameInOtherCase) {
  Load();
  // \xA7 parts settings, name and description, and the line break \r\n is stored as \xB7N\xB7K. A
  // hex escape runs on through any hex digit, so a name starting with a digit or A to F would need
  // the literal split after \xA7.
  const std::string stored = std::string(dlgtest::kDefaultStereo) + "\xA7My Voice\xA7Line one\xB7N\xB7KLine two";
  Open(44100, 2, 0, [&](Dialog& d) {
    Dialog add = OpenAdd(d);
    ASSERT_NE(add.window, nullptr);
    EXPECT_EQ(add.Text(IDC_PRESET_NAME), "Untitled");
    // The suggested description follows the current settings: 128000 gives 128 Kbps, two channels
    // give Stereo and 15500 gives 15.5 KHz.
    EXPECT_EQ(add.Text(IDC_PRESET_DESCRIPTION), "128 Kbps, Stereo (15.5 KHz)");
    Enter(add, "My Voice", "Line one\r\nLine two");
    // The row appears some time after OK is pressed, so the checks on the selection and the file
    // must come after this wait.
    ASSERT_TRUE(dlgtest::WaitUntil([&] { return Listed(d, "My Voice"); })) << Join(d.Rows(IDC_PRESETS));
    EXPECT_EQ(d.SelectedRow(IDC_PRESETS), "My Voice");
    // The item data holds the preset's number. The row index would not do, since the list is
    // sorted.
    EXPECT_EQ(d.ItemData(IDC_PRESETS, d.Selection(IDC_PRESETS)), 13);
    EXPECT_EQ(Ini("Presets2", "Item13"), stored);
    // The list took the focus, and the pane shows the description with its line break.
    EXPECT_TRUE(dlgtest::WaitUntil([&] { return d.Text(IDC_EXPLANATION) == "Line one\r\nLine two"; }))
        << d.Text(IDC_EXPLANATION);

    // The same name in other letters asks first; No reopens the Add Preset dialog as entered.
    add = OpenAdd(d);
    ASSERT_NE(add.window, nullptr);
    Enter(add, "my voice", "Other text");
    // The question box has the name just typed as its title, so it is looked up in the new
    // spelling.
    HWND box = dlgtest::WaitDialog(d.Thread(), "my voice");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(dlgtest::MessageText(box), kReplaceQuestion);
    Answer(box, IDNO);
    add = Dialog{dlgtest::WaitDialog(d.Thread(), "Add Preset", d.window)};
    ASSERT_NE(add.window, nullptr);
    EXPECT_EQ(add.Text(IDC_PRESET_NAME), "my voice");
    EXPECT_EQ(add.Text(IDC_PRESET_DESCRIPTION), "Other text");
    dlgtest::PressLater(add.window, IDCANCEL);
    // Only once the dialog is gone is it certain that Cancel has been handled, and the check of
    // the unchanged entry means something.
    ASSERT_TRUE(dlgtest::WaitGone(add.window));
    EXPECT_EQ(Ini("Presets2", "Item13"), stored);
    EXPECT_TRUE(Listed(d, "My Voice"));

    // Yes replaces: the old entry goes first, so the new one takes its number.
    add = OpenAdd(d);
    ASSERT_NE(add.window, nullptr);
    Enter(add, "MY VOICE", "Replaced");
    box = dlgtest::WaitDialog(d.Thread(), "MY VOICE");
    ASSERT_NE(box, nullptr);
    Answer(box, IDYES);
    // Works as a signal only because Listed minds the case: the old row "My Voice" does not
    // satisfy it.
    ASSERT_TRUE(dlgtest::WaitUntil([&] { return Listed(d, "MY VOICE"); })) << Join(d.Rows(IDC_PRESETS));
    EXPECT_FALSE(Listed(d, "My Voice")) << Join(d.Rows(IDC_PRESETS));
    EXPECT_EQ(d.ItemData(IDC_PRESETS, d.Selection(IDC_PRESETS)), 13);
    EXPECT_EQ(Ini("Presets2", "Item13"), std::string(dlgtest::kDefaultStereo) + "\xA7MY VOICE\xA7Replaced");

    // Only letter case is ignored: a name that differs by a hyphen is another preset.
    add = OpenAdd(d);
    ASSERT_NE(add.window, nullptr);
    // An empty description is accepted too.
    Enter(add, "MY-VOICE", "");
    ASSERT_TRUE(dlgtest::WaitUntil([&] { return Listed(d, "MY-VOICE"); })) << Join(d.Rows(IDC_PRESETS));
    EXPECT_TRUE(Listed(d, "MY VOICE"));
    ASSERT_TRUE(d.SelectText(IDC_PRESETS, "MY VOICE"));

    // A name held only by a preset of another format is not listed, so nothing is asked.
    add = OpenAdd(d);
    ASSERT_NE(add.window, nullptr);
    Enter(add, "VBR - High Quality Mono", "");
    ASSERT_TRUE(dlgtest::WaitUntil([&] { return Listed(d, "VBR - High Quality Mono"); }))
        << Join(d.Rows(IDC_PRESETS));
    // 13 and 14 belong to "MY VOICE" and "MY-VOICE", so this one gets the next number.
    EXPECT_EQ(d.ItemData(IDC_PRESETS, d.Selection(IDC_PRESETS)), 15);
    // Factory preset 11 has the same name and must still be there, which shows that nothing was
    // replaced.
    EXPECT_NE(Ini("Presets2", "Item11"), "<absent>");
    d.Click(IDCANCEL);
  });
  // Presets live in the settings file, not in the dialog: Cancel keeps them.
  EXPECT_NE(Ini("Presets2", "Item15"), "<absent>");
}

TEST_F(PresetDialogTest, EveryFactoryPresetChosenAndAcceptedKeepsItsFormat) {
  // The channels field is the source passed to the dialog, while outputChannels is what the preset
  // encodes. "80 Kbps Mono" with a stereo source therefore has 2 and 1. The VBR rows carry a
  // bitrate as well: 128000 for stereo output and 64000 for mono.
  struct Case {
    const char* name;
    uint16_t channels;
    int32_t vbr, quality, bitrate, outputRate, outputChannels, bandwidth;
  };
  // Ten rows use a stereo source and four a mono one. Two names appear under both and expect the
  // same output each time.
  const Case cases[] = {
      {"128 Kbps Stereo (Fast / FM Radio)", 2, 0, 70, 128000, 44100, 2, 15500},
      {"160 Kbps Stereo (Fast)", 2, 0, 70, 160000, 44100, 2, 20129},
      {"192 Kbps Stereo (Fast)", 2, 0, 70, 192000, 44100, 2, 21000},
      {"256 Kbps Stereo (Fast / CD)", 2, 0, 70, 256000, 44100, 2, 22050},
      {"80 Kbps Mono (Fast / FM Radio)", 2, 0, 50, 80000, 44100, 1, 16370},
      {"128 Kbps Mono (Fast / CD)", 2, 0, 50, 128000, 44100, 1, 22050},
      {"VBR - High Quality Stereo", 2, 1, 100, 128000, 44100, 2, 20000},
      {"VBR - Medium Quality Stereo", 2, 1, 50, 128000, 44100, 2, 16500},
      {"32 Kbps for Voice", 2, 0, 70, 32000, 22050, 1, 8000},
      {"40 Kbps (AM Radio Quality)", 2, 0, 70, 40000, 22050, 1, 9000},
      {"80 Kbps Mono (Fast / FM Radio)", 1, 0, 50, 80000, 44100, 1, 16370},
      {"VBR - High Quality Mono", 1, 1, 100, 64000, 44100, 1, 20000},
      {"VBR - Medium Quality Mono", 1, 1, 50, 64000, 44100, 1, 17000},
      {"32 Kbps for Voice", 1, 0, 70, 32000, 22050, 1, 8000},
  };
  // Loaded once for all cases, so the configurations stored by earlier cases are still in the file
  // when later ones run.
  Load();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << (c.channels == 1 ? ", mono source" : ", stereo source"));
    const int32_t key = Open(44100, c.channels, 0, [&](Dialog& d) {
      ASSERT_TRUE(d.SelectText(IDC_PRESETS, c.name)) << Join(d.Rows(IDC_PRESETS));
      d.Click(IDOK);
    });
    // Without a positive key there is no entry to read back, so the whole test ends here and not
    // just this case.
    ASSERT_GT(key, 0);
    const EncoderSettings s = Stored(key);
    // The source's channel count is stored next to the output format, so a preset that converts to
    // mono still keeps 2 here.
    EXPECT_EQ(s.inputChannels, c.channels);
    EXPECT_EQ(s.vbr, c.vbr);
    EXPECT_EQ(s.vbrQuality, c.quality);
    EXPECT_EQ(s.bitrate, c.bitrate);
    EXPECT_EQ(s.outputRate, c.outputRate);
    EXPECT_EQ(s.outputChannels, c.outputChannels);
    EXPECT_EQ(s.bandwidth, c.bandwidth);
    // Reopened with that key, the dialog finds the preset again.
    Open(44100, c.channels, key, [&](Dialog& d) {
      EXPECT_EQ(d.SelectedRow(IDC_PRESETS), c.name);
      d.Click(IDCANCEL);
    });
  }
}

TEST_F(PresetDialogTest, DeleteAsksAndKeepsThePresetOnNo) {
  Load();
  Open(44100, 2, 0, [&](Dialog& d) {
    const std::string name = "40 Kbps (AM Radio Quality)";
    // Without a selection Delete does nothing.
    dlgtest::PressLater(d.window, IDC_DELETE);
    // Null is the wanted result: no box came up within the wait.
    EXPECT_EQ(dlgtest::WaitDialog(d.Thread(), "", d.window, 300), nullptr);

    ASSERT_TRUE(d.SelectText(IDC_PRESETS, name));
    dlgtest::PressLater(d.window, IDC_DELETE);
    // As with the replace question, the preset's name is the title of the box.
    HWND box = dlgtest::WaitDialog(d.Thread(), name);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(dlgtest::MessageText(box), kDeleteQuestion);
    Answer(box, IDNO);
    // Checked any earlier, the row and the entry would be present even if No deleted them.
    ASSERT_TRUE(dlgtest::WaitGone(box));
    EXPECT_TRUE(Listed(d, name));
    EXPECT_NE(Ini("Presets2", "Item10"), "<absent>");

    // Relies on the selection having survived the answer No, as the preset is not selected again.
    dlgtest::PressLater(d.window, IDC_DELETE);
    box = dlgtest::WaitDialog(d.Thread(), name);
    ASSERT_NE(box, nullptr);
    Answer(box, IDYES);
    ASSERT_TRUE(dlgtest::WaitUntil([&] { return !Listed(d, name); })) << Join(d.Rows(IDC_PRESETS));
    EXPECT_EQ(Ini("Presets2", "Item10"), "<absent>");
    // Ten of the twelve factory presets are listed for a stereo source, all but the two mono VBR
    // ones, and one of them is now gone.
    EXPECT_EQ(d.Rows(IDC_PRESETS).size(), 9u);
    d.Click(IDCANCEL);
  });
}

TEST_F(PresetDialogTest, AddWithEveryPresetNumberTakenSaysSoAndAddsNoRow) {
  // The file is seeded before Load, so the module finds these presets in place of the factory
  // ones.
  std::string text = "[Presets2]\r\nInit=3\r\n";
  // Fills Item1 to Item127. All of them have the stereo format the dialog is opened with, so none
  // is left out of the list. Item5, for one, is named P5 and described as x.
  for (int n = 1; n <= 127; ++n)
    text += "Item" + std::to_string(n) + "=" + dlgtest::kDefaultStereo + "\xA7P" + std::to_string(n) + "\xA7x\r\n";
  WriteFileBytes(ini_, text);
  Load();
  Open(44100, 2, 0, [&](Dialog& d) {
    // Makes sure the seeding worked. With fewer presets a number would be free and the Add below
    // would succeed.
    ASSERT_EQ(d.Rows(IDC_PRESETS).size(), 127u);
    Dialog add = OpenAdd(d);
    ASSERT_NE(add.window, nullptr);
    Enter(add, "One too many", "");
    HWND box = dlgtest::WaitDialog(d.Thread(), "One too many");
    ASSERT_NE(box, nullptr);
    // Looks for a part of the message only, so the rest of the wording may change.
    EXPECT_NE(dlgtest::MessageText(box).find("could not be added"), std::string::npos) << dlgtest::MessageText(box);
    Answer(box, IDOK);
    ASSERT_TRUE(dlgtest::WaitGone(box));
    EXPECT_EQ(d.Rows(IDC_PRESETS).size(), 127u);
    EXPECT_FALSE(Listed(d, "One too many"));
    d.Click(IDCANCEL);
  });
}

TEST_F(PresetDialogTest, NoToReplaceLeavesTheFileAsItWas) {
  Load();
  Open(44100, 2, 0, [&](Dialog& d) {
    AddListed(d, "Evening", "First");
    // Other settings on display (a row taken from the format list), the same name again.
    ASSERT_TRUE(d.SelectText(IDC_FORMAT_LIST, "192 Kbps, 44100 Hz, Stereo (7.4:1)")) << Join(d.Rows(IDC_FORMAT_LIST));
    const std::string before = dlgtest::FileBytes(ini_);
    Dialog add = OpenAdd(d);
    ASSERT_NE(add.window, nullptr);
    Enter(add, "EVENING", "Second");
    HWND box = dlgtest::WaitDialog(d.Thread(), "EVENING");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(dlgtest::FileBytes(ini_), before) << "written while the question is open";
    Answer(box, IDNO);
    add = Dialog{dlgtest::WaitDialog(d.Thread(), "Add Preset", d.window)};
    ASSERT_NE(add.window, nullptr);
    EXPECT_EQ(dlgtest::FileBytes(ini_), before) << "written after No";
    dlgtest::PressLater(add.window, IDCANCEL);
    ASSERT_TRUE(dlgtest::WaitGone(add.window));
    EXPECT_EQ(dlgtest::FileBytes(ini_), before) << "written after No and Cancel";
    d.Click(IDCANCEL);
  });
}

// Typed as a user types: the edits' own limits hold only against typing.
void Type(HWND edit, char letter, size_t count) {
  for (size_t i = 0; i < count; ++i) PostMessageA(edit, WM_CHAR, static_cast<unsigned char>(letter), 1);
  // A selection posted after them is seen once they all are through.
  PostMessageA(edit, EM_SETSEL, 1, 2);
  dlgtest::WaitUntil([&] {
    DWORD from = 0, to = 0;
    dlgtest::Send(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    return from == 1 && to == 2;
  });
}

TEST_F(PresetDialogTest, NameAndDescriptionTakeNoMoreThanIsStored) {
  Load();
  const std::string name(126, 'n');
  Open(44100, 2, 0, [&](Dialog& d) {
    const LRESULT narrow = dlgtest::Send(d.Item(IDC_PRESETS), CB_GETDROPPEDWIDTH);
    Dialog add = OpenAdd(d);
    ASSERT_NE(add.window, nullptr);
    add.SetText(IDC_PRESET_NAME, "");
    add.SetText(IDC_PRESET_DESCRIPTION, "");
    Type(add.Item(IDC_PRESET_NAME), 'n', 140);
    Type(add.Item(IDC_PRESET_DESCRIPTION), 'd', 520);
    EXPECT_EQ(add.Text(IDC_PRESET_NAME), name);
    EXPECT_EQ(add.Text(IDC_PRESET_DESCRIPTION), std::string(510, 'd'));
    dlgtest::PressLater(add.window, IDOK);
    ASSERT_TRUE(dlgtest::WaitUntil([&] { return Listed(d, name); })) << Join(d.Rows(IDC_PRESETS));
    EXPECT_EQ(Ini("Presets2", "Item13"), std::string(dlgtest::kDefaultStereo) + "\xA7" + name + "\xA7" +
                                             std::string(510, 'd'));
    EXPECT_GT(dlgtest::Send(d.Item(IDC_PRESETS), CB_GETDROPPEDWIDTH), narrow) << "the list opens no wider";
    d.Click(IDCANCEL);
  });
}

TEST_F(PresetDialogTest, AddWithAFullStoreStillKeepsThePreset) {
  // A preset holds its own configuration: it needs no settings key.
  const std::string full = dlgtest::FullStore();
  WriteFileBytes(ini_, full);
  Load();
  Open(44100, 2, 0, [&](Dialog& d) {
    d.Click(IDC_MONO);  // settings the store does not hold
    AddListed(d, "Kept", "");
    d.Click(IDCANCEL);
  });
  EXPECT_EQ(Ini("Presets2", "Item13"), "44100,2,15500,0,70,64000,0,1,1,1,1,0,0,0,0,0,44100,1\xA7Kept\xA7");
  EXPECT_EQ(dlgtest::FileBytes(ini_).substr(0, full.size()), full) << "the preset took a settings key";
}

}  // namespace
