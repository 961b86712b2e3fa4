// The options and Add Preset dialogs as the screen draws them: every visible
// control's text fits inside it, the rows fit their lists, no two visible
// controls overlap, none leaves its dialog, and the pictures are drawn at the
// size of their controls. layout_dpi_test.py runs this program at 96, 120,
// 144 and 192 DPI, each in a wine prefix of its own (ZEB_EXPECT_DPI).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "dialog/dialog_text.h"
#include "tests/dialog/options_fixture.h"

namespace {

using dlgtest::Dialog;
using dlgtest::Send;

// Vertical pixels per logical inch of the whole screen, the figure the tests compare with
// ZEB_EXPECT_DPI and name in failure traces.
int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  // A DC from GetDC is only borrowed, so it goes back with ReleaseDC; DeleteDC is for the DCs a
  // program creates itself.
  ReleaseDC(nullptr, screen);
  return dpi;
}

// Callers compare the result with lstrcmpiA because window class names ignore case. The zeroed
// buffer makes a failed call return an empty string, which matches no class.
std::string ClassOf(HWND window) {
  char cls[64] = {};
  GetClassNameA(window, cls, sizeof cls);
  return cls;
}

// The text as drawn: "&x" shows x, "&&" shows &.
std::string WithoutMnemonics(const std::string& text) {
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    // Steps over the marker and takes the character after it, so "A && B" gives "A & B". An
    // ampersand at the very end has nothing to mark and is kept.
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    shown += text[i];
  }
  return shown;
}

// Measures text in a control's own font.
class Measure {
 public:
  explicit Measure(HWND control) : dc_(CreateCompatibleDC(nullptr)) {
    auto font = reinterpret_cast<HFONT>(Send(control, WM_GETFONT));
    // WM_GETFONT answers null when a control draws in the system font, so that font is measured
    // instead.
    old_ = SelectObject(dc_, font != nullptr ? font : GetStockObject(SYSTEM_FONT));
  }
  ~Measure() {
    // The DC's first font must be back before DeleteDC. The control's font is not deleted here,
    // since it is still the control's.
    SelectObject(dc_, old_);
    DeleteDC(dc_);
  }
  // One unwrapped line. Ampersands count as ordinary characters, so callers remove mnemonics
  // first.
  int Width(const std::string& text) const {
    SIZE size{};
    GetTextExtentPoint32A(dc_, text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
  }
  // Text wrapped at width as a static control draws it: a word longer than
  // the width makes the result wider.
  SIZE Wrapped(const std::string& text, int width) const {
    RECT r{0, 0, width, 0};
    // DT_CALCRECT draws nothing and only resizes r: the bottom grows with the number of lines, and
    // the right edge moves to the widest one. DT_NOPREFIX keeps an ampersand left by
    // WithoutMnemonics from being taken for a marker a second time.
    DrawTextA(dc_, text.c_str(), -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
    return SIZE{r.right, r.bottom};
  }
  int HalfDigit() const {
    INT width = 0;
    GetCharWidthA(dc_, '0', '0', &width);
    return width / 2;
  }

 private:
  // Owned by this object, so pass a Measure by reference: a copy would delete the same DC twice.
  HDC dc_;
  HGDIOBJ old_;
};

// A client rectangle starts at 0,0, so its right and bottom are the width and height.
SIZE ClientSize(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  return SIZE{r.right, r.bottom};
}

// What a control has room for, in pixels, besides its frame and glyphs.
int TextRoom(HWND control, const Measure& m) {
  const int width = ClientSize(control).cx;
  const std::string cls = ClassOf(control);
  const LONG style = GetWindowLongA(control, GWL_STYLE);
  const int edge = GetSystemMetrics(SM_CXEDGE);
  if (lstrcmpiA(cls.c_str(), "Button") == 0) {
    // The button type is a number in the low style bits, not a set of flags, so it is masked out
    // and compared whole.
    const LONG type = style & BS_TYPEMASK;
    // Two edges on each side: with an edge of 2 px, a button 75 px wide has 67 px for its text.
    if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) return width - 4 * edge;
    // The box, then half a digit of space before the text.
    const int box = std::max(GetSystemMetrics(SM_CXMENUCHECK), 12 * ScreenDpi() / 96 + 1);
    // Integer arithmetic makes the box at least 12 * 96 / 96 + 1 = 13 px at 96 DPI and 12 * 144 /
    // 96 + 1 = 19 px at 144; a larger check mark metric wins.
    return width - box - m.HalfDigit();
  }
  // The drop-down arrow is taken to be as wide as a vertical scroll bar: 100 px with a 16 px bar
  // and 2 px edges leaves 76.
  if (lstrcmpiA(cls.c_str(), "ComboBox") == 0) return width - GetSystemMetrics(SM_CXVSCROLL) - 4 * edge;
  if (lstrcmpiA(cls.c_str(), "Edit") == 0) {
    // The answer packs the left margin in the low word and the right one in the high word.
    const LRESULT margins = Send(control, EM_GETMARGINS);
    return width - LOWORD(margins) - HIWORD(margins) - 2 * edge;
  }
  return width;
}

// Screen coordinates let the rectangles be compared with each other and with the client area that
// CheckControls maps to the screen.
struct Visible {
  HWND window;
  int id;
  RECT rect;  // in screen coordinates
};

BOOL CALLBACK CollectVisible(HWND child, LPARAM param) {
  // IsWindowVisible also looks at the parents, so the dialog itself must be on screen or nothing
  // is collected.
  if (IsWindowVisible(child)) {
    Visible v{child, GetDlgCtrlID(child), {}};
    GetWindowRect(child, &v.rect);
    reinterpret_cast<std::vector<Visible>*>(param)->push_back(v);
  }
  // TRUE keeps the enumeration going; FALSE would end it at this child.
  return TRUE;
}

std::vector<Visible> VisibleControls(HWND dialog) {
  std::vector<Visible> controls;
  // The enumeration is over when this call returns, so the address of a local vector can serve as
  // its parameter.
  EnumChildWindows(dialog, &CollectVisible, reinterpret_cast<LPARAM>(&controls));
  return controls;
}

// Names a control in failure messages, in the form: control 2 (Button "Cancel").
std::string Describe(const Visible& v) {
  return "control " + std::to_string(v.id) + " (" + ClassOf(v.window) + " \"" + dlgtest::TextOf(v.window) + "\")";
}

// Every visible control inside the client area, apart from every other one,
// and its own text within its room.
void CheckControls(HWND dialog, const std::string& where) {
  SCOPED_TRACE(where + " at " + std::to_string(ScreenDpi()) + " DPI");
  RECT client{};
  GetClientRect(dialog, &client);
  // A RECT is laid out as two POINTs, so both corners are mapped in one call; a null target means
  // the screen.
  MapWindowPoints(dialog, nullptr, reinterpret_cast<POINT*>(&client), 2);
  const std::vector<Visible> controls = VisibleControls(dialog);
  // With no controls the loop below would pass without checking anything.
  ASSERT_GT(controls.size(), 5u);
  for (size_t i = 0; i < controls.size(); ++i) {
    const Visible& v = controls[i];
    const RECT& r = v.rect;
    // Right and bottom lie one past the last pixel, so a control may end exactly on the client
    // area's edge.
    EXPECT_TRUE(r.left >= client.left && r.top >= client.top && r.right <= client.right && r.bottom <= client.bottom)
        << Describe(v) << " at (" << r.left - client.left << "," << r.top - client.top << ")-(" << r.right - client.left
        << "," << r.bottom - client.top << ") leaves the client area " << client.right - client.left << " x "
        << client.bottom - client.top;
    // Starting after i tests each pair once and no control against itself.
    for (size_t j = i + 1; j < controls.size(); ++j) {
      RECT overlap{};
      // Rectangles that only share an edge do not intersect, so controls may touch.
      EXPECT_FALSE(IntersectRect(&overlap, &r, &controls[j].rect))
          << Describe(v) << " overlaps " << Describe(controls[j]) << " by " << overlap.right - overlap.left << " x "
          << overlap.bottom - overlap.top;
    }

    const std::string cls = ClassOf(v.window);
    const LONG style = GetWindowLongA(v.window, GWL_STYLE);
    const Measure m(v.window);
    if (lstrcmpiA(cls.c_str(), "Static") == 0) {
      const LONG type = style & SS_TYPEMASK;
      // Statics of other types are passed over here; bitmaps have their own check in
      // CheckPictures.
      if (type != SS_LEFT && type != SS_RIGHT && type != SS_CENTER) continue;
      const std::string text = WithoutMnemonics(dlgtest::TextOf(v.window));
      const SIZE size = ClientSize(v.window);
      // Statics wrap, so both width and height count: a text too long for its lines shows up as
      // too tall, a single long word as too wide.
      const SIZE drawn = m.Wrapped(text, size.cx);
      EXPECT_TRUE(drawn.cx <= size.cx && drawn.cy <= size.cy)
          << Describe(v) << " needs " << drawn.cx << " x " << drawn.cy << " px, has " << size.cx << " x " << size.cy
          << " px (one line is " << m.Width(text) << " px wide)";
    } else if (lstrcmpiA(cls.c_str(), "Button") == 0 || lstrcmpiA(cls.c_str(), "Edit") == 0) {
      const std::string text = WithoutMnemonics(dlgtest::TextOf(v.window));
      EXPECT_LE(m.Width(text), TextRoom(v.window, m))
          << Describe(v) << ": text " << m.Width(text) << " px, room " << TextRoom(v.window, m) << " px";
    } else if (lstrcmpiA(cls.c_str(), "ComboBox") == 0 && v.id != IDC_PRESETS) {
      // A preset's name is the user's: its list opens as wide as the longest (below).
      const LRESULT count = Send(v.window, CB_GETCOUNT);
      // A failed count is CB_ERR, which is -1, and then no row is read.
      for (LRESULT row = 0; row < count; ++row) {
        const std::string text = Dialog{dialog}.Row(v.id, row);
        EXPECT_LE(m.Width(text), TextRoom(v.window, m))
            << Describe(v) << " row \"" << text << "\": " << m.Width(text) << " px, room " << TextRoom(v.window, m)
            << " px";
      }
    }
  }
}

// Every text the pane may show for a control fits it.
void CheckExplanations(HWND dialog) {
  HWND pane = GetDlgItem(dialog, IDC_EXPLANATION);
  const Measure m(pane);
  const SIZE size = ClientSize(pane);
  std::vector<const char*> texts;
  // The ids that have a text are found by trying each from 0 to 1099; a control numbered 1100 or
  // more would need a higher limit.
  for (int id = 0; id < 1100; ++id)
    if (ExplanationText(id) != nullptr) texts.push_back(ExplanationText(id));
  // Codec texts are read up to the first null, so their rows must be numbered from 0 without gaps.
  for (int32_t row = 0; CodecExplanation(row) != nullptr; ++row) texts.push_back(CodecExplanation(row));
  // Keeps the check from passing on a nearly empty collection.
  ASSERT_GT(texts.size(), 20u);
  for (const char* text : texts) {
    const SIZE drawn = m.Wrapped(text, size.cx);
    EXPECT_TRUE(drawn.cx <= size.cx && drawn.cy <= size.cy)
        << "the pane (" << size.cx << " x " << size.cy << " px) cuts \"" << text << "\" (" << drawn.cx << " x "
        << drawn.cy << " px)";
  }
}

// The picture controls show images of their own size.
BOOL CALLBACK CheckPicture(HWND child, LPARAM param) {
  if (lstrcmpiA(ClassOf(child).c_str(), "Static") != 0) return TRUE;
  if ((GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) != SS_BITMAP) return TRUE;
  // Counted before the image is examined, so a picture without one still adds to the total
  // CheckPictures expects.
  ++*reinterpret_cast<int*>(param);
  // The control keeps its bitmap: the handle is only read here and must not be deleted.
  const auto image = reinterpret_cast<HBITMAP>(Send(child, STM_GETIMAGE, IMAGE_BITMAP));
  BITMAP info{};
  // GetObjectA returns 0 for a null handle, and info then keeps its zeros.
  EXPECT_NE(GetObjectA(image, sizeof info, &info), 0) << "picture " << GetDlgCtrlID(child) << " shows no image";
  const SIZE size = ClientSize(child);
  EXPECT_EQ(info.bmWidth, size.cx) << "picture " << GetDlgCtrlID(child);
  EXPECT_EQ(info.bmHeight, size.cy) << "picture " << GetDlgCtrlID(child);
  return TRUE;
}

// The picture boxes keep their place in dialog units, so they grow with the font.
void CheckPictures(HWND dialog) {
  int pictures = 0;
  EnumChildWindows(dialog, &CheckPicture, reinterpret_cast<LPARAM>(&pictures));
  EXPECT_EQ(pictures, 2);
  struct Box {
    int id;
    RECT units;  // the template's width and height
  };
  const Box boxes[] = {{IDC_SPEAKER_PICTURE, {0, 0, 17, 15}}, {IDC_BANNER_PICTURE, {0, 0, 81, 33}}};
  for (const Box& box : boxes) {
    RECT expected = box.units;
    // Converts dialog units with the dialog's own font. Where the base units are 8 x 16, the
    // speaker's 17 x 15 becomes 17 * 8 / 4 = 34 by 15 * 16 / 8 = 30 px.
    MapDialogRect(dialog, &expected);
    const SIZE size = ClientSize(GetDlgItem(dialog, box.id));
    EXPECT_EQ(size.cx, expected.right - expected.left) << "picture " << box.id;
    EXPECT_EQ(size.cy, expected.bottom - expected.top) << "picture " << box.id;
  }
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class LayoutTest : public dlgtest::OptionsDialogFixture {};

TEST_F(LayoutTest, RunsAtTheDpiAsked) {
  const char* expected = std::getenv("ZEB_EXPECT_DPI");
  if (expected == nullptr) GTEST_SKIP() << "ZEB_EXPECT_DPI names no DPI";
  // atoi gives 0 for text that is no number, so a garbled value fails the comparison.
  EXPECT_EQ(ScreenDpi(), std::atoi(expected));
}

TEST_F(LayoutTest, OptionsDialogInBothViewsAndModes) {
  Load();
  Open(44100, 2, 0, [](Dialog& d) {
    CheckPictures(d.window);
    CheckExplanations(d.window);
    struct Case {
      const char* name;
      bool advanced, vbr;
    };
    // Ordered so that each case changes either the view or the mode of the one before it.
    const Case cases[] = {{"simple view, CBR", false, false}, {"simple view, VBR", false, true},
                          {"advanced view, VBR", true, true}, {"advanced view, CBR", true, false}};
    for (const Case& c : cases) {
      // The caption names the view a click leads to, so "<< Simple" means the advanced view is
      // showing. The button is clicked only when the view has to change.
      if ((d.Text(IDC_VIEW_SWITCH) == "<< Simple") != c.advanced) d.Click(IDC_VIEW_SWITCH);
      d.Click(c.vbr ? IDC_VBR : IDC_CBR);
      CheckControls(d.window, c.name);
    }
    d.Click(IDCANCEL);
  });
}

TEST_F(LayoutTest, ListsOfOtherSourcesFit) {
  // Rates that give the longest rows: five-digit rates, custom rows, every format.
  struct Case {
    int32_t rate;
    uint16_t channels;
    const char* stored;
  };
  const Case cases[] = {{48000, 2, "48000,2,24000,0,70,320000,2,1,1,0,1,1,1,1,2,0,48000,2"},
                        {8000, 1, "8000,1,4000,1,75,32000,0,0,0,1,1,0,0,0,0,0,8000,1"},
                        {22050, 2, "22050,2,11025,0,70,100000,0,1,1,0,1,0,0,0,0,0,22050,2"}};
  // Keys count from 1: case i is stored as Key i + 1 and opened with that number below.
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    SetIni("Configurations", ("Key" + std::to_string(i + 1)).c_str(), cases[i].stored);
  // CheckControls measures only visible lists, and the advanced view is the one that shows the
  // sample rate and codec lists.
  SetIni("MP3 Filter", "Advanced", "1");
  Load();
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    Open(cases[i].rate, cases[i].channels, static_cast<int32_t>(i + 1), [&](Dialog& d) {
      CheckControls(d.window, std::to_string(cases[i].rate) + " Hz source");
      d.Click(IDCANCEL);
    });
  }
}

TEST_F(LayoutTest, PresetListOpensAsWideAsItsLongestName) {
  const std::string longName(126, 'W');
  SetIni("Presets2", "Init", "3");
  // The byte A7 separates the settings, the name and a last text of the item.
  SetIni("Presets2", "Item1", std::string(dlgtest::kDefaultStereo) + "\xA7Short\xA7x");
  // The separator is a literal of its own because a hex escape takes in every hex digit that
  // follows, and the E of "Evening" is one.
  SetIni("Presets2", "Item2", std::string(dlgtest::kDefaultStereo) + "\xA7" + "Evening news, read slowly, "
                                  "for the archive of the local radio\xA7x");
  Load();
  Open(44100, 2, 0, [&](Dialog& d) {
    HWND list = d.Item(IDC_PRESETS);
    const Measure m(list);
    int longest = 0;
    // Compared in pixels, since the name with the most characters need not be the widest.
    for (const std::string& row : d.Rows(IDC_PRESETS)) longest = std::max(longest, m.Width(row));
    const int dropped = static_cast<int>(Send(list, CB_GETDROPPEDWIDTH));
    // The scroll bar takes its room from the rows: a name 300 px wide with a 16 px bar needs a
    // list of at least 316.
    EXPECT_GE(dropped, longest + GetSystemMetrics(SM_CXVSCROLL)) << "longest name " << longest << " px";
    EXPECT_GE(dropped, ClientSize(list).cx) << "never narrower than the list itself";
    d.Click(IDCANCEL);
  });
}

TEST_F(LayoutTest, AddPresetDialog) {
  Load();
  Open(44100, 2, 0, [](Dialog& d) {
    d.Focus(IDC_ADD);
    // Add Preset runs while the options dialog waits for it, so the press must leave this thread
    // free to find and work the new dialog.
    dlgtest::PressLater(d.window, IDC_ADD);
    const Dialog add{dlgtest::WaitDialog(d.Thread(), "Add Preset", d.window)};
    ASSERT_NE(add.window, nullptr);
    CheckControls(add.window, "Add Preset");
    dlgtest::PressLater(add.window, IDCANCEL);
    // The options dialog can take its own Cancel only after the dialog it opened has gone.
    ASSERT_TRUE(dlgtest::WaitGone(add.window));
    d.Click(IDCANCEL);
  });
}

}  // namespace
