// The Add Preset dialog and the options dialog's Add and Delete buttons.
#include <cstring>
#include <string>

#include "dialog/dialog_text.h"
#include "dialog/options_dialog.h"
#include "dialog/resource.h"
#include "filter/export_guard.h"
#include "filter/exports.h"
#include "filter/module.h"
#include "settings/store.h"

namespace {

// What the options dialog hands to the Add Preset dialog and reads back.
struct PresetTextBlock {
  char name[128];
  char description[512];
};
static_assert(sizeof(PresetTextBlock) == 640, "preset text block");
// The most each field takes, in characters; both stay terminated with room to spare.
constexpr int kNameLength = 126;
constexpr int kDescriptionLength = 510;

constexpr char kProposedName[] = "Untitled";
constexpr char kDeleteQuestion[] = "Are you sure you want to delete this preset?";
constexpr char kNotAddedText[] =
    "The preset could not be added: the settings file already holds 127 presets, or the name and description "
    "are too long to store. Delete a preset, or shorten the description, and add it again.";

constexpr int kTextBufferSize = 512;

// A string-table text, held by the caller: two options dialogs may be open
// on two threads of the host at once.
struct LoadedText {
  char text[kTextBufferSize];
};

// A missing string gives an empty text, and one too long is cut to 511 characters. Returned by
// value, the text lives to the end of the caller's full expression, long enough for a MessageBoxA
// call.
LoadedText LoadText(UINT id) {
  LoadedText loaded;
  if (LoadStringA(ModuleInstance(), id, loaded.text, kTextBufferSize) <= 0) loaded.text[0] = '\0';
  return loaded;
}

// Letter case folded in the ANSI code page; no other character counts as
// equal (a locale comparison would, for instance, weigh hyphens lightly).
std::string UpperCase(std::string text) {
  if (!text.empty()) CharUpperBuffA(&text[0], static_cast<DWORD>(text.size()));
  return text;
}

// Gives the first row whose whole name matches, or CB_ERR, which is negative; callers test for a
// row below 0.
LRESULT FindPresetRowByName(HWND dialog, const char* name) {
  const std::string wanted = UpperCase(name);
  const LRESULT count = SendDlgItemMessageA(dialog, IDC_PRESETS, CB_GETCOUNT, 0, 0);
  for (LRESULT row = 0; row < count; ++row)
    if (UpperCase(ListRowText(dialog, IDC_PRESETS, row)) == wanted) return row;
  return CB_ERR;
}

// The preset number travels as the row's item data, because row positions shift when presets are
// added or deleted.
int32_t PresetNumberOfRow(HWND dialog, LRESULT row) {
  return static_cast<int32_t>(SendDlgItemMessageA(dialog, IDC_PRESETS, CB_GETITEMDATA, static_cast<WPARAM>(row), 0));
}

void ProposeTexts(HWND dialog, const OptionsDialogState& state, PresetTextBlock* block) {
  std::strcpy(block->name, kProposedName);
  // One-channel input makes the description mono whatever the mono button shows.
  const bool mono = state.channels == 1 || IsChecked(dialog, IDC_MONO);
  const std::string description =
      ProposedPresetDescription(IsChecked(dialog, IDC_VBR), ControlNumber(dialog, IDC_QUALITY),
                                ControlNumber(dialog, IDC_BITRATE), mono, ControlNumber(dialog, IDC_BANDWIDTH));
  // strncpy adds no terminator to a text that fills the space; the last byte is 0 because the
  // caller zeroed the block.
  std::strncpy(block->description, description.c_str(), sizeof block->description - 1);
}

}  // namespace

void AddPresetFromDialog(HWND dialog, const OptionsDialogState& state) {
  PresetTextBlock block = {};
  ProposeTexts(dialog, state, &block);
  int32_t replacing = 0;
  LRESULT replacedRow = CB_ERR;
  for (;;) {
    if (DialogBoxParamA(ModuleInstance(), MAKEINTRESOURCEA(IDD_ADD_PRESET), dialog, ADDMsgProc,
                        reinterpret_cast<LPARAM>(&block)) != 1)
      return;
    replacedRow = FindPresetRowByName(dialog, block.name);
    if (replacedRow < 0) break;
    // Nothing is written before the answer: No leaves the settings file as it was.
    if (MessageBoxA(dialog, LoadText(IDS_REPLACE_PRESET).text, block.name, MB_YESNO | MB_ICONWARNING) == IDYES) {
      replacing = PresetNumberOfRow(dialog, replacedRow);
      break;
    }
  }
  // The old preset goes only once the new one is written, so a refused one costs nothing.
  const int32_t number = AddPresetFor(ReadControls(dialog, state), block.name, block.description, replacing);
  if (number == 0) {
    MessageBoxA(dialog, kNotAddedText, block.name, MB_OK | MB_ICONWARNING);
    return;
  }
  HWND list = GetDlgItem(dialog, IDC_PRESETS);
  if (replacedRow >= 0 && replacing != 0) SendMessageA(list, CB_DELETESTRING, static_cast<WPARAM>(replacedRow), 0);
  const LRESULT row = SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(block.name));
  if (row >= 0) {
    SendMessageA(list, CB_SETITEMDATA, static_cast<WPARAM>(row), number);
    SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(row), 0);
  }
  FitPresetListWidth(dialog);
  SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(list), TRUE);
}

void DeleteSelectedPreset(HWND dialog) {
  const LRESULT row = SendDlgItemMessageA(dialog, IDC_PRESETS, CB_GETCURSEL, 0, 0);
  if (row < 0) return;
  const int32_t number = PresetNumberOfRow(dialog, row);
  if (number == 0) return;
  if (ConfirmAndDeletePreset(dialog, number, ListRowText(dialog, IDC_PRESETS, row).c_str()) != 0) {
    SendDlgItemMessageA(dialog, IDC_PRESETS, CB_DELETESTRING, static_cast<WPARAM>(row), 0);
    FitPresetListWidth(dialog);
  }
}

void FitPresetListWidth(HWND dialog) {
  HWND list = GetDlgItem(dialog, IDC_PRESETS);
  RECT box{};
  if (list == nullptr || !GetWindowRect(list, &box)) return;
  HDC dc = GetDC(list);
  if (dc == nullptr) return;
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(list, WM_GETFONT, 0, 0)));
  LONG widest = 0;
  const LRESULT count = SendMessageA(list, CB_GETCOUNT, 0, 0);
  for (LRESULT row = 0; row < count; ++row) {
    const std::string name = ListRowText(dialog, IDC_PRESETS, row);
    SIZE size{};
    if (GetTextExtentPoint32A(dc, name.c_str(), static_cast<int>(name.size()), &size) && size.cx > widest)
      widest = size.cx;
  }
  SelectObject(dc, old);
  ReleaseDC(list, dc);
  // Room for the rows' margins and the scroll bar; never narrower than the
  // list itself, nor wider than the screen can show.
  LONG width = widest + GetSystemMetrics(SM_CXVSCROLL) + 4 * GetSystemMetrics(SM_CXEDGE);
  if (width < box.right - box.left) width = box.right - box.left;
  RECT work{};
  if (SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0) && width > work.right - work.left)
    width = work.right - work.left;
  SendMessageA(list, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(width), 0);
}

// Returns 0 when the preset cannot be read, the user declines or the deletion fails; callers keep
// their row then.
int32_t ConfirmAndDeletePreset(HWND owner, int32_t number, const char* caption) {
  char entry[kPresetEntryBuffer];
  // Read just to see that the preset exists, so no question is asked about a missing one; the text
  // itself is not used.
  if (!ReadPresetEntry(number, entry, sizeof entry)) return 0;
  if (MessageBoxA(owner, kDeleteQuestion, caption, MB_YESNO | MB_ICONWARNING) != IDYES) return 0;
  return DeletePreset(number);
}

namespace {

PresetTextBlock* BlockOf(HWND window) {
  return reinterpret_cast<PresetTextBlock*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

INT_PTR OnAddInitDialog(HWND window, LPARAM lParam) {
  SetWindowLongPtrA(window, GWLP_USERDATA, lParam);
  if (const PresetTextBlock* block = BlockOf(window)) {
    SetDlgItemTextA(window, IDC_PRESET_NAME, block->name);
    SetDlgItemTextA(window, IDC_PRESET_DESCRIPTION, block->description);
  }
  HWND name = GetDlgItem(window, IDC_PRESET_NAME);
  // No more than is stored: a longer name or description would be cut without a word.
  SendMessageA(name, EM_LIMITTEXT, kNameLength, 0);
  SendDlgItemMessageA(window, IDC_PRESET_DESCRIPTION, EM_LIMITTEXT, kDescriptionLength, 0);
  SetFocus(name);
  SendMessageA(name, EM_SETSEL, 0, -1);
  return FALSE;  // the focus is set
}

// OK takes the texts back into the block; both buttons end the dialog.
void OnAddButton(HWND window, int id) {
  if (id == IDCANCEL) EndDialog(window, 0);
  if (id != IDOK) return;
  if (PresetTextBlock* block = BlockOf(window)) {
    GetDlgItemTextA(window, IDC_PRESET_NAME, block->name, kNameLength + 1);
    GetDlgItemTextA(window, IDC_PRESET_DESCRIPTION, block->description, kDescriptionLength + 1);
  }
  EndDialog(window, 1);
}

INT_PTR OnAddMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) return OnAddInitDialog(window, lParam);
  if (message != WM_COMMAND) return FALSE;
  if (HIWORD(wParam) == BN_CLICKED) OnAddButton(window, LOWORD(wParam));
  return TRUE;
}

}  // namespace

// For WM_INITDIALOG, lParam must point to a PresetTextBlock or be null; with null the fields are
// not filled and OK stores no texts.
FILTER_EXPORT(INT_PTR) ADDMsgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return Guarded<INT_PTR>(FALSE, [&] { return OnAddMessage(window, message, wParam, lParam); });
}
