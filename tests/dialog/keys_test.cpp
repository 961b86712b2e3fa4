// The real options dialog worked from the keyboard and the pointer: keys and
// Alt+letters posted to a control go through the dialog's own message loop
// as typed keys do; the lists' rows are compared with what the other
// controls take from them and with the key OK returns. The focus and the
// opened lists are the window's while it is active, so run_in_own_prefix.py
// runs this on a display of its own (--own-display), where no other
// program's window comes and goes.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/dialog/options_fixture.h"

namespace {

using dlgtest::Dialog;
using dlgtest::Join;
using dlgtest::Send;
using dlgtest::Settle;
using dlgtest::Press;
using KeysTest = dlgtest::OptionsDialogFixture;

// What a format row says: kbit/s and Hz.
struct FormatRow {
  int32_t kbps, rate;
};
FormatRow ParseRow(const std::string& row) {
  FormatRow r{ReadDecimal(row.c_str()), 0};
  const size_t comma = row.find(',');
  if (comma != std::string::npos) r.rate = ReadDecimal(row.c_str() + comma + 1);
  return r;
}

std::string Shown(const Dialog& d, int id) { return dlgtest::TextOf(d.Item(id)); }

void SetView(const Dialog& d, bool advanced, bool vbr) {
  if ((d.Text(IDC_VIEW_SWITCH) == "<< Simple") != advanced) d.Click(IDC_VIEW_SWITCH);
  d.Click(vbr ? IDC_VBR : IDC_CBR);
}

TEST_F(KeysTest, EveryListMovesFromTheRowItShows) {
  enum Target { kBack, kForward, kFirst, kLast, kBeforeLast, kPageOn };
  struct Case {
    const char* name;
    int list;
    bool vbr;
    std::vector<UINT> keys;
    Target target;
  };
  const Case cases[] = {
      {"format list: Down", IDC_FORMAT_LIST, false, {VK_DOWN}, kForward},
      {"format list: Up", IDC_FORMAT_LIST, false, {VK_UP}, kBack},
      {"format list: End", IDC_FORMAT_LIST, false, {VK_END}, kLast},
      {"format list: Home", IDC_FORMAT_LIST, false, {VK_HOME}, kFirst},
      {"format list: Page Down", IDC_FORMAT_LIST, false, {VK_NEXT}, kPageOn},
      {"opened format list: Up, Enter", IDC_FORMAT_LIST, false, {VK_F4, VK_UP, VK_RETURN}, kBack},
      {"opened format list: End, Up, Enter", IDC_FORMAT_LIST, false, {VK_F4, VK_END, VK_UP, VK_RETURN}, kBeforeLast},
      {"opened format list: Page Down, Enter", IDC_FORMAT_LIST, false, {VK_F4, VK_NEXT, VK_RETURN}, kPageOn},
      {"quality list: Down", IDC_VBR_LIST, true, {VK_DOWN}, kForward},
      {"opened quality list: Up, Enter", IDC_VBR_LIST, true, {VK_F4, VK_UP, VK_RETURN}, kBack},
  };
  Load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string chosen;
    const int32_t key = Open(44100, 2, 0, [&](Dialog& d) {
      SCOPED_TRACE(c.name);  // a trace holds on its own thread only
      if (c.vbr) d.Click(IDC_VBR);
      d.Focus(c.list);
      const LRESULT start = d.Selection(c.list);
      const LRESULT count = Send(d.Item(c.list), CB_GETCOUNT);
      ASSERT_GT(start, 1) << d.SelectedRow(c.list);
      ASSERT_LT(start, count - 2) << d.SelectedRow(c.list);
      ASSERT_TRUE(Press(d, c.list, c.keys));
      const LRESULT got = d.Selection(c.list);
      const std::string moved = "from \"" + d.Row(c.list, start) + "\" to \"" + d.SelectedRow(c.list) + "\"";
      if (c.target == kPageOn) {
        // A page on from the row shown, however many rows a page holds.
        EXPECT_GT(got, start + 1) << moved;
      } else {
        const LRESULT expected[] = {start - 1, start + 1, 0, count - 1, count - 2};
        EXPECT_EQ(got, expected[c.target]) << moved;
      }
      chosen = d.SelectedRow(c.list);
      EXPECT_EQ(Shown(d, c.list), chosen);
      d.Click(IDOK);
    });
    ASSERT_GT(key, 0);
    const EncoderSettings s = Stored(key);
    if (c.list == IDC_FORMAT_LIST) {
      const FormatRow row = ParseRow(chosen);
      EXPECT_EQ(s.bitrate, row.kbps * 1000) << chosen;
      EXPECT_EQ(s.outputRate, row.rate) << chosen;
    } else {
      EXPECT_EQ(s.vbrQuality, ReadDecimal(chosen.c_str())) << chosen;
    }
  }
}

TEST_F(KeysTest, EveryFormatRowIsWhatOkReturns) {
  struct Case {
    int32_t rate;
    uint16_t channels;
    std::vector<UINT> leave;  // after the walk
  };
  const Case cases[] = {{44100, 2, {VK_HOME, VK_RETURN}}, {8000, 2, {VK_END, VK_RETURN}}, {22050, 1, {VK_RETURN}}};
  Load();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
    std::string chosen;
    const int32_t key = Open(c.rate, c.channels, 0, [&](Dialog& d) {
      SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
      d.Focus(IDC_FORMAT_LIST);
      ASSERT_TRUE(Press(d, IDC_FORMAT_LIST, {VK_HOME}));
      // Row by row to the end; the custom row comes and goes with the settings.
      for (LRESULT row = 0; row < 64; ++row) {
        const std::string text = d.Row(IDC_FORMAT_LIST, row);
        SCOPED_TRACE(text);
        ASSERT_EQ(d.Selection(IDC_FORMAT_LIST), row);
        const FormatRow format = ParseRow(text);
        // A stereo row below 20 kbit/s would be raised when the settings are taken.
        if (text.find("Stereo") != std::string::npos) {
          EXPECT_GE(format.kbps, 20);
        }
        EXPECT_EQ(d.Text(IDC_BITRATE), std::to_string(format.kbps));
        EXPECT_EQ(ReadDecimal(d.SelectedRow(IDC_SAMPLE_RATE).c_str()), format.rate);
        // Taken again from the controls, the settings show the same row.
        PostMessageA(d.window, WM_COMMAND, MAKEWPARAM(IDC_CODEC, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(d.Item(IDC_CODEC)));
        ASSERT_TRUE(Settle(d));
        EXPECT_EQ(d.SelectedRow(IDC_FORMAT_LIST), text) << Join(d.Rows(IDC_FORMAT_LIST));
        if (d.Selection(IDC_FORMAT_LIST) + 1 >= Send(d.Item(IDC_FORMAT_LIST), CB_GETCOUNT)) break;
        ASSERT_TRUE(Press(d, IDC_FORMAT_LIST, {VK_DOWN}));
      }
      for (UINT pressed : c.leave) {
        if (pressed == VK_RETURN) chosen = d.SelectedRow(IDC_FORMAT_LIST);
        d.PostKey(IDC_FORMAT_LIST, pressed);
        if (pressed != VK_RETURN) {
          ASSERT_TRUE(Settle(d));
        }
      }
      EXPECT_TRUE(dlgtest::WaitGone(d.window)) << "Enter in the closed list is OK";
    });
    ASSERT_GT(key, 0);
    const EncoderSettings s = Stored(key);
    const FormatRow row = ParseRow(chosen);
    EXPECT_EQ(s.bitrate, row.kbps * 1000) << chosen;
    EXPECT_EQ(s.outputRate, row.rate) << chosen;
    EXPECT_EQ(s.outputChannels, chosen.find("Stereo") != std::string::npos ? 2 : 1) << chosen;
  }
}

// Rests the pointer on a row of the opened list, as a user moving the mouse over it.
void HoverRow(const Dialog& d, int list, LRESULT row) {
  COMBOBOXINFO info = {};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetComboBoxInfo(d.Item(list), &info));
  RECT item{};
  ASSERT_NE(Send(info.hwndList, LB_GETITEMRECT, row, reinterpret_cast<LPARAM>(&item)), LB_ERR);
  PostMessageA(info.hwndList, WM_MOUSEMOVE, 0, MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2));
  ASSERT_TRUE(Settle(d));
}

TEST_F(KeysTest, BackedOutListShowsTheSettingsInForce) {
  enum Leave { kEscape, kFocusElsewhere, kOtherWindow, kEnter };
  struct Case {
    const char* name;
    int list;
    bool advanced, vbr;
    Leave leave;
  };
  const Case cases[] = {
      {"format list, Escape", IDC_FORMAT_LIST, false, false, kEscape},
      {"format list, focus elsewhere", IDC_FORMAT_LIST, false, false, kFocusElsewhere},
      {"format list, another window", IDC_FORMAT_LIST, false, false, kOtherWindow},
      {"quality list, Escape", IDC_VBR_LIST, false, true, kEscape},
      {"preset list, Escape", IDC_PRESETS, false, false, kEscape},
      {"preset list, focus elsewhere", IDC_PRESETS, false, false, kFocusElsewhere},
      {"codec list, Escape", IDC_CODEC, true, false, kEscape},
      {"sample-rate list, Escape", IDC_SAMPLE_RATE, true, false, kEscape},
      {"padding list, Escape", IDC_PADDING, true, false, kEscape},
      // Taken with Enter, the row the pointer rests on is chosen.
      {"format list, Enter", IDC_FORMAT_LIST, false, false, kEnter},
  };
  Load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string hovered;
    const int32_t key = Open(44100, 2, 0, [&](Dialog& d) {
      SCOPED_TRACE(c.name);
      SetView(d, c.advanced, c.vbr);
      d.Focus(c.list);
      const LRESULT before = d.Selection(c.list);
      const std::string beforeText = Shown(d, c.list);
      // A row next to the selected one, which the opened list shows.
      const LRESULT count = Send(d.Item(c.list), CB_GETCOUNT);
      const LRESULT row = before < 0 ? 1 : before + 1 < count ? before + 1 : before - 1;
      ASSERT_TRUE(Press(d, c.list, {VK_F4}));
      ASSERT_TRUE(Send(d.Item(c.list), CB_GETDROPPEDSTATE)) << "F4 did not open the list";
      HoverRow(d, c.list, row);
      ASSERT_EQ(d.Selection(c.list), row) << "the pointer's row is not selected: the case proves nothing";
      hovered = d.Row(c.list, row);
      if (c.leave == kFocusElsewhere) {
        d.Focus(IDC_HELP_BUTTON);
      } else if (c.leave == kOtherWindow) {
        // Another program's window taking the activation while the list is open.
        HWND other = CreateWindowExA(0, "STATIC", "another window", WS_POPUP | WS_CAPTION | WS_VISIBLE, 700, 500, 200,
                                     100, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(other, nullptr);
        SetForegroundWindow(other);
        EXPECT_TRUE(dlgtest::WaitUntil([&] { return Send(d.Item(c.list), CB_GETDROPPEDSTATE) == FALSE; }))
            << "the list stays open under another window";
        DestroyWindow(other);
      } else {
        ASSERT_TRUE(Press(d, c.list, {static_cast<UINT>(c.leave == kEscape ? VK_ESCAPE : VK_RETURN)}));
      }
      ASSERT_TRUE(Settle(d));
      EXPECT_TRUE(IsWindowVisible(d.window)) << "backing out of the list closed the dialog";
      if (c.leave == kEnter) {
        EXPECT_EQ(d.SelectedRow(c.list), hovered);
        EXPECT_EQ(d.Text(IDC_BITRATE), std::to_string(ParseRow(hovered).kbps));
      } else {
        EXPECT_EQ(d.Selection(c.list), before) << "shows \"" << d.SelectedRow(c.list) << "\"";
        EXPECT_EQ(Shown(d, c.list), beforeText);
      }
      d.Click(IDOK);
    });
    ASSERT_GT(key, 0);
    if (c.leave == kEnter) {
      const FormatRow row = ParseRow(hovered);
      EXPECT_EQ(Stored(key).bitrate, row.kbps * 1000) << hovered;
      EXPECT_EQ(Stored(key).outputRate, row.rate) << hovered;
    } else {
      // The settings in force all along: the defaults, as VBR for the quality list.
      std::string expected = dlgtest::kDefaultStereo;
      if (c.vbr) expected = "44100,2,19170,1,70,128000,0,1,1,0,1,0,0,0,0,0,44100,2";
      EXPECT_EQ(Ini("Configurations", ("Key" + std::to_string(key)).c_str()), expected);
    }
  }
}

TEST_F(KeysTest, MnemonicsOfHiddenControlsDoNothing) {
  struct Case {
    const char* name;
    bool advanced, vbr;
    const char* letters;
    int focus;  // where each letter leaves the focus
  };
  const Case cases[] = {
      // Every letter of the advanced view's controls and labels.
      {"simple view, CBR", false, false, "xbsodetrwji", IDC_ADD},
      {"simple view, VBR", false, true, "xqbsodetrwji", IDC_ADD},
      // What the simple view hides, the advanced view shows and its letters reach.
      {"advanced view, CBR: Maximum Bandwidth", true, false, "x", IDC_BANDWIDTH},
      {"advanced view, CBR: CBR Bitrate", true, false, "b", IDC_BITRATE},
      {"advanced view, CBR: Sample Rate", true, false, "s", IDC_SAMPLE_RATE},
      {"advanced view, CBR: Codec", true, false, "o", IDC_CODEC},
      {"advanced view, CBR: Padding", true, false, "d", IDC_PADDING},
      {"advanced view, VBR: VBR Quality", true, true, "q", IDC_QUALITY},
      // The CBR controls are hidden in VBR.
      {"advanced view, VBR: CBR Bitrate", true, true, "b", IDC_ADD},
  };
  Load();
  Open(44100, 2, 0, [&](Dialog& d) {
    for (const Case& c : cases) {
      SetView(d, c.advanced, c.vbr);
      for (const char* letter = c.letters; *letter != '\0'; ++letter) {
        SCOPED_TRACE(testing::Message() << c.name << ", Alt+" << *letter);
        d.Focus(IDC_ADD);
        ASSERT_TRUE(Settle(d));
        d.PostAltLetter(IDC_ADD, *letter);
        ASSERT_TRUE(Settle(d));
        ASSERT_TRUE(dlgtest::WaitUntil([&] { return d.Focused() != nullptr; })) << "the dialog is not active";
        EXPECT_EQ(d.FocusedId(), c.focus);
      }
    }
    d.Click(IDCANCEL);
  });
}

TEST_F(KeysTest, TabReachesOnlyWhatIsShown) {
  struct Case {
    const char* name;
    bool advanced, vbr;
  };
  const Case cases[] = {{"simple view, CBR", false, false},
                        {"simple view, VBR", false, true},
                        {"advanced view, CBR", true, false},
                        {"advanced view, VBR", true, true}};
  Load();
  Open(44100, 2, 0, [&](Dialog& d) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SetView(d, c.advanced, c.vbr);
      RECT client{};
      GetClientRect(d.window, &client);
      MapWindowPoints(d.window, nullptr, reinterpret_cast<POINT*>(&client), 2);
      d.Focus(IDC_PRESETS);
      std::vector<int> visited;
      for (int step = 0; step < 30; ++step) {
        ASSERT_TRUE(dlgtest::WaitUntil([&] { return d.Focused() != nullptr; })) << "the dialog is not active";
        Dialog::PostKeyTo(d.Focused(), VK_TAB);
        ASSERT_TRUE(Settle(d));
        ASSERT_TRUE(dlgtest::WaitUntil([&] { return d.Focused() != nullptr; })) << "the dialog is not active";
        HWND focus = d.Focused();
        RECT r{};
        GetWindowRect(focus, &r);
        visited.push_back(GetDlgCtrlID(focus));
        EXPECT_TRUE(IsWindowVisible(focus) && r.top >= client.top && r.bottom <= client.bottom)
            << "Tab reached control " << GetDlgCtrlID(focus) << ", which the user cannot see";
      }
      EXPECT_NE(std::find(visited.begin(), visited.end(), IDOK), visited.end()) << "Tab never reached OK";
    }
    d.Click(IDCANCEL);
  });
}

}  // namespace
