// The module's dialog resources as built: every working control of both
// templates with its id, class, caption, position and the styles the dialog
// code relies on; the replace question, the two images and the version block.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dialog/resource.h"
#include "tests/common/filter_loader.h"

namespace {

// One control as ReadTemplate decodes it, with strings copied out of the resource. Position and
// size are in dialog units. An id of -1 marks a control without an id of its own, which FindItem
// then looks up by caption.
struct Item {
  uint32_t style;
  int16_t x, y, cx, cy;
  int id;
  std::string cls;      // "Button", "Edit", "Static", "ComboBox" or the class name
  std::string caption;  // "#102" for a resource number
};

// pointSize and font are filled only when the template carries DS_SETFONT. The items keep the
// order of the resource.
struct Template {
  uint32_t style;
  int16_t cx, cy;
  std::string title;
  int pointSize;
  std::string font;
  std::vector<Item> items;
};

// Reads one sz_Or_Ord field at p: a string, or 0xFFFF and a number.
std::string ReadField(const uint16_t*& p, bool classField) {
  // p is taken by reference and ends just past the field, so a caller can skip a field by dropping
  // the result. An empty field is a single zero word: it gives "" and moves p by one word.
  if (*p == 0xFFFF) {
    const uint16_t ordinal = p[1];
    p += 2;
    if (classField) {
      switch (ordinal) {
        case 0x80: return "Button";
        case 0x81: return "Edit";
        case 0x82: return "Static";
        case 0x85: return "ComboBox";
        // A predefined class without a case here still gets a readable name: 0x83 comes out as
        // "#class131".
        default: return "#class" + std::to_string(ordinal);
      }
    }
    return "#" + std::to_string(ordinal);
  }
  // Only the low byte of each UTF-16 unit is kept, which is enough to compare with the plain ASCII
  // captions in the tables.
  std::string text;
  while (*p != 0) text += static_cast<char>(*p++ & 0xFF);
  ++p;
  return text;
}

// p moves in 16-bit words, so its offset from base is a multiple of 4 or 2 past one, and a single
// word closes the gap: offset 50 becomes 52, offset 52 stays. The offset is counted from the start
// of the template, not taken from the address.
const uint16_t* AlignDword(const uint16_t* p, const void* base) {
  const auto offset = reinterpret_cast<const uint8_t*>(p) - static_cast<const uint8_t*>(base);
  return offset % 4 == 0 ? p : p + 1;
}

// Walks a template in the plain DLGTEMPLATE layout, where each field's place depends on the length
// of those before it. Every field must therefore be consumed in order, even one that no test looks
// at. Returns false when the resource is not found or cannot be locked; out is then untouched.
// Items are appended, so out should start empty.
bool ReadTemplate(HMODULE module, int id, Template* out) {
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(5) /* RT_DIALOG */);
  if (found == nullptr) return false;
  // The locked memory belongs to the module and needs no release, but it lasts only while the
  // module is loaded. What goes into out is copied.
  const void* base = LockResource(LoadResource(module, found));
  if (base == nullptr) return false;
  const auto* header = static_cast<const DLGTEMPLATE*>(base);
  out->style = header->style;
  out->cx = header->cx;
  out->cy = header->cy;
  const auto* p = reinterpret_cast<const uint16_t*>(header + 1);
  ReadField(p, false);  // menu
  ReadField(p, true);   // class
  out->title = ReadField(p, false);
  // The point size and font name are present only with this style. Reading them without it would
  // consume words of the first control.
  if (header->style & DS_SETFONT) {
    out->pointSize = *p++;
    out->font = ReadField(p, false);
  }
  for (int i = 0; i < header->cdit; ++i) {
    // Each item header starts on a 4-byte boundary, while the strings and creation data before it
    // can end on any word.
    p = AlignDword(p, base);
    const auto* item = reinterpret_cast<const DLGITEMTEMPLATE*>(p);
    // The id is stored as an unsigned word. The cast turns 0xFFFF into -1, the value the expected
    // tables use for labels without an id.
    Item parsed{item->style, item->x, item->y, item->cx, item->cy, static_cast<int16_t>(item->id), "", ""};
    p = reinterpret_cast<const uint16_t*>(item + 1);
    parsed.cls = ReadField(p, true);
    parsed.caption = ReadField(p, false);
    // The count is rounded up to whole words: 0 moves p by 1 word, 3 by 1 + 2 = 3 words.
    p += 1 + (*p + 1) / 2;  // creation data: a count and that many bytes
    out->items.push_back(parsed);
  }
  return true;
}

// What a test demands of one control. CheckItems tests styles as a mask, so extra bits in the
// template pass and 0 demands nothing. Visibility has its own field so that a control can also be
// required to be hidden.
struct Expected {
  int id;
  const char* cls;
  const char* caption;
  int16_t x, y, cx, cy;
  uint32_t styles;  // bits that must be set
  bool visible;
};

constexpr uint32_t kNotify = BS_NOTIFY;
// CBS_DROPDOWNLIST is 3, the bits of CBS_SIMPLE (1) and CBS_DROPDOWN (2) together, so a combo box
// of either other kind fails the mask.
constexpr uint32_t kSortedList = CBS_DROPDOWNLIST | CBS_SORT;
constexpr uint32_t kPlainList = CBS_DROPDOWNLIST;
constexpr uint32_t kAutoCheck = BS_AUTOCHECKBOX | BS_NOTIFY;

// Some controls share a place on purpose in this table: the two lists at 4, 65 and the quality and
// bitrate edits at 92, 169. A combo box's height includes its dropped list, hence values such as
// 174 or 186.
const Expected kOptionsItems[] = {
    {IDC_PRESETS, "ComboBox", "", 4, 15, 141, 174, kSortedList, true},
    {IDC_ADD, "Button", "&Add", 150, 14, 37, 13, kNotify, true},
    {IDC_DELETE, "Button", "Delete", 192, 14, 37, 13, kNotify, true},
    {IDC_VBR, "Button", "&VBR (Variable Bitrate)", 4, 42, 84, 10, BS_AUTORADIOBUTTON | BS_NOTIFY | WS_GROUP, true},
    {IDC_CBR, "Button", "&CBR (Constant Bitrate)", 4, 53, 87, 10, BS_AUTORADIOBUTTON | BS_NOTIFY, true},
    {IDC_VBR_LIST, "ComboBox", "", 4, 65, 138, 141, kSortedList, true},
    {IDC_FORMAT_LIST, "ComboBox", "", 4, 65, 138, 186, kSortedList, true},
    {IDC_MONO, "Button", "Convert to &Mono", 4, 81, 69, 10, kAutoCheck, true},
    {IDOK, "Button", "OK", 263, 81, 53, 14, BS_DEFPUSHBUTTON | BS_NOTIFY, true},
    {IDCANCEL, "Button", "Cancel", 263, 98, 53, 14, kNotify, true},
    {IDC_HELP_BUTTON, "Button", "&Help", 263, 115, 53, 14, kNotify, true},
    {IDC_VIEW_SWITCH, "Button", "Advanced >>", 263, 132, 53, 14, kNotify, true},
    {IDC_EXPLANATION, "Static", "Encode MP3 Files!", 163, 42, 94, 107, 0, true},
    {IDC_NOTICE, "Static", "", 4, 139, 143, 8, 0, true},
    {IDC_SIMPLE_MARKER, "Static", "", 314, 144, 8, 8, 0, false},
    {IDC_BANDWIDTH, "Edit", "", 92, 155, 35, 12, ES_AUTOHSCROLL, true},
    {IDC_QUALITY_LABEL, "Static", "VBR &Quality (1...100)", 14, 171, 73, 8, SS_RIGHT, true},
    {IDC_QUALITY, "Edit", "", 92, 169, 35, 12, ES_AUTOHSCROLL, true},
    {IDC_BITRATE_LABEL, "Static", "CBR &Bitrate", 39, 171, 49, 8, SS_RIGHT, true},
    {IDC_BITRATE, "Edit", "", 92, 169, 35, 12, ES_AUTOHSCROLL, true},
    {IDC_KBPS_LABEL, "Static", "Kbps", 130, 171, 17, 8, 0, true},
    {IDC_RATE_LABEL, "Static", "&Sample Rate", 30, 185, 58, 8, SS_RIGHT, true},
    {IDC_SAMPLE_RATE, "ComboBox", "", 92, 183, 59, 59, kSortedList, true},
    {IDC_CODEC_LABEL, "Static", "C&odec", 4, 201, 22, 8, 0, true},
    {IDC_CODEC, "ComboBox", "", 31, 199, 120, 65, kPlainList, true},
    {IDC_MIDSIDE, "Button", "Allow Mid-Side &Joint Stereo (for mid bitrates)", 4, 215, 164, 10, kAutoCheck, true},
    {IDC_INTENSITY, "Button", "Allow &Intensity Joint Stereo (for low bitrates)", 4, 226, 164, 10, kAutoCheck, true},
    {IDC_PRIVATE, "Button", "S&et 'Private' Bit", 172, 154, 63, 10, kAutoCheck, true},
    {IDC_COPYRIGHT, "Button", "Se&t 'Copyright' Bit", 172, 165, 71, 10, kAutoCheck, true},
    {IDC_ORIGINAL, "Button", "Set 'O&riginal' Bit", 172, 176, 65, 10, kAutoCheck, true},
    {IDC_PADDING, "ComboBox", "", 201, 199, 71, 56, kPlainList, true},
    {IDC_CRC, "Button", "&Write CRC Checksums", 172, 226, 86, 10, kAutoCheck, true},
    // The box keeps its size, whatever the image's: the dialog draws the image to fit it.
    {IDC_SPEAKER_PICTURE, "Static", "#102", 4, 100, 17, 15, SS_BITMAP | SS_REALSIZECONTROL, true},
    {IDC_BANNER_PICTURE, "Static", "#109", 235, 4, 81, 33, SS_BITMAP | SS_REALSIZECONTROL, true},
    // The labels and rules below the simple view's edge, which it hides.
    {IDC_BANDWIDTH_LABEL, "Static", "Ma&ximum Bandwidth", 16, 157, 72, 8, SS_RIGHT, true},
    {IDC_HZ_LABEL, "Static", "Hz", 130, 157, 10, 8, 0, true},
    {IDC_PADDING_LABEL, "Static", "Pa&dding", 171, 201, 27, 8, 0, true},
    {IDC_ADVANCED_RULE, "Static", "", 4, 150, 312, 1, SS_ETCHEDHORZ, true},
    {IDC_HEADER_RULE, "Static", "", 168, 194, 148, 1, SS_ETCHEDHORZ, true},
    {IDC_ADVANCED_MARKER, "Static", "", 314, 233, 8, 8, 0, false},
};

// Labels without an id of their own, found by caption.
const Expected kOptionsFixed[] = {
    {-1, "Static", "&Presets", 4, 3, 24, 8, 0, true},
};

// ES_WANTRETURN matters beside the default OK button: with it, Enter in the description starts a
// new line instead of pressing OK.
const Expected kAddItems[] = {
    {-1, "Static", "&Name", 4, 4, 20, 8, 0, true},
    {IDC_PRESET_NAME, "Edit", "", 4, 14, 188, 14, ES_AUTOHSCROLL, true},
    {-1, "Static", "&Description", 4, 34, 44, 8, 0, true},
    {IDC_PRESET_DESCRIPTION, "Edit", "", 4, 44, 188, 58, ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, true},
    {IDOK, "Button", "OK", 197, 71, 50, 14, BS_DEFPUSHBUTTON, true},
    {IDCANCEL, "Button", "Cancel", 197, 88, 50, 14, 0, true},
};

// With an id, the caption plays no part in the search, so a wrong caption shows up as a mismatch
// and not as a missing control. With -1, both the missing id and the caption must match. The
// result points into t.items and is null when nothing fits.
const Item* FindItem(const Template& t, const Expected& e) {
  for (const Item& item : t.items) {
    if (e.id != -1 ? item.id == e.id : (item.id == -1 && item.caption == e.caption)) return &item;
  }
  return nullptr;
}

// Checks one way only: a control in the template that no table lists goes unreported. Differences
// in a control are all reported, but a missing control ends this call, leaving the rest of its
// table unchecked, while the calling test goes on.
void CheckItems(const Template& t, const Expected* expected, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Expected& e = expected[i];
    SCOPED_TRACE(testing::Message() << "control " << e.id << " \"" << e.caption << "\"");
    const Item* item = FindItem(t, e);
    ASSERT_NE(item, nullptr);
    // A CONTROL statement may store the class by name, in any case.
    EXPECT_EQ(lstrcmpiA(item->cls.c_str(), e.cls), 0) << item->cls << " for " << e.cls;
    EXPECT_EQ(item->caption, e.caption);
    EXPECT_EQ(item->x, e.x);
    EXPECT_EQ(item->y, e.y);
    EXPECT_EQ(item->cx, e.cx);
    EXPECT_EQ(item->cy, e.cy);
    EXPECT_EQ(item->style & e.styles, e.styles) << std::hex << "style 0x" << item->style;
    EXPECT_EQ((item->style & WS_VISIBLE) != 0, e.visible);
  }
}

class ResourcesTest : public testing::Test {
 protected:
  void SetUp() override {
    module_ = zebtest::LoadFilterWithIniDir(zebtest::ScratchDir());
    ASSERT_NE(module_, nullptr) << "ZEB_FILTER does not load";
  }
  void TearDown() override {
    // TearDown also runs after SetUp has failed, when module_ may still be null.
    if (module_ != nullptr) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
};

TEST_F(ResourcesTest, OptionsTemplateHoldsEveryControlInPlace) {
  Template t;
  ASSERT_TRUE(ReadTemplate(module_, IDD_OPTIONS, &t));
  EXPECT_EQ(t.title, "MPEG-1 Layer 3 Encoder Options");
  EXPECT_EQ(t.pointSize, 8);
  EXPECT_EQ(t.font, "MS Sans Serif");
  EXPECT_EQ(t.cx, 577);
  EXPECT_EQ(t.cy, 239);
  const uint32_t frame = DS_MODALFRAME | WS_CAPTION | WS_SYSMENU | WS_POPUP;
  EXPECT_EQ(t.style & frame, frame);
  CheckItems(t, kOptionsItems, sizeof kOptionsItems / sizeof kOptionsItems[0]);
  CheckItems(t, kOptionsFixed, sizeof kOptionsFixed / sizeof kOptionsFixed[0]);
  // The quality list ends the radio group, so arrow keys stay between the two buttons.
  const Expected qualityList = {IDC_VBR_LIST, "ComboBox", "", 4, 65, 138, 141, WS_GROUP, true};
  // The main table asks this list only for its combo box styles; this second pass adds WS_GROUP.
  CheckItems(t, &qualityList, 1);
}

TEST_F(ResourcesTest, AddPresetTemplateAndTheReplaceQuestion) {
  Template t;
  ASSERT_TRUE(ReadTemplate(module_, IDD_ADD_PRESET, &t));
  EXPECT_EQ(t.title, "Add Preset");
  EXPECT_EQ(t.font, "MS Sans Serif");
  EXPECT_EQ(t.cx, 251);
  EXPECT_EQ(t.cy, 106);
  CheckItems(t, kAddItems, sizeof kAddItems / sizeof kAddItems[0]);

  char text[512] = {};
  // LoadStringA returns the number of characters copied, 0 when there is no such string, so a
  // missing string stops the test before the comparison.
  ASSERT_GT(LoadStringA(module_, IDS_REPLACE_PRESET, text, sizeof text), 0);
  EXPECT_STREQ(text, "Are you sure you want to replace the existing preset of the same name?");
}

TEST_F(ResourcesTest, BothImagesLoadInTwoSizesAndTheVersionNamesTheFilter) {
  const std::pair<int, int> drawings[] = {{IDB_SPEAKER, IDB_SPEAKER_LARGE}, {IDB_BANNER, IDB_BANNER_LARGE}};
  for (const auto& drawing : drawings) {
    // Kept outside the inner loop because the sizes of both drawings are compared after it: index
    // 0 is the normal one, 1 the large one.
    BITMAP info[2] = {};
    for (int i = 0; i < 2; ++i) {
      const int id = i == 0 ? drawing.first : drawing.second;
      SCOPED_TRACE(id);
      HBITMAP bitmap = LoadBitmapA(module_, MAKEINTRESOURCEA(id));
      ASSERT_NE(bitmap, nullptr);
      // The dimensions are copied into info, so the bitmap can be deleted before they are
      // compared.
      GetObjectA(bitmap, sizeof info[i], &info[i]);
      EXPECT_GT(info[i].bmWidth, 8);
      EXPECT_GT(info[i].bmHeight, 8);
      DeleteObject(bitmap);
    }
    // The large drawing serves boxes of about twice the size.
    EXPECT_GE(info[1].bmWidth, 2 * info[0].bmWidth) << drawing.second;
    EXPECT_GE(info[1].bmHeight, 2 * info[0].bmHeight) << drawing.second;
  }

  char path[MAX_PATH] = {};
  // The version functions take a file path, not a module handle, so the path of the loaded module
  // is looked up first.
  GetModuleFileNameA(module_, path, sizeof path);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  ASSERT_GT(size, 0u);
  // VerQueryValueA hands back pointers into this buffer, so it has to outlive fixed and every
  // value below.
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  // The high word is the major number and the low word the minor: 0x00010000 is 1.0. With the zero
  // below, the whole version is 1.0.0.0.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  const std::pair<const char*, const char*> strings[] = {
      {"FileDescription", "MPEG-3 - Trevalle"}, {"ProductName", "MPEG-3 - Trevalle"}, {"FileVersion", "1.0.0"}};
  for (const auto& s : strings) {
    char* value = nullptr;
    // The strings are filed under language and code page in hex: 0409 is US English and 04E4 is
    // 1252. A block built for another pair would not be found under this key.
    const std::string key = std::string("\\StringFileInfo\\040904E4\\") + s.first;
    ASSERT_TRUE(VerQueryValueA(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length)) << key;
    EXPECT_STREQ(value, s.second) << key;
  }
}

}  // namespace
