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
// The block crosses to ADDMsgProc as a bare pointer in lParam, so both sides must agree on its
// layout.
static_assert(sizeof(PresetTextBlock) == 640, "preset text block");

constexpr char kProposedName[] = "Untitled";
constexpr char kDeleteQuestion[] = "Are you sure you want to delete this preset?";
constexpr char kNotAddedText[] =
    "The preset could not be added: the settings file has no room for another preset or configuration.";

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

// Asks for the texts, registers the controls' settings, settles a clash of names, then stores the
// preset and selects its new row. The block outlives each pass of the loop, so after a No to
// replacing, the dialog reopens with the user's own texts.
void AddPresetFromDialog(HWND dialog, const OptionsDialogState& state) {
  PresetTextBlock block = {};
  ProposeTexts(dialog, state, &block);
  int32_t key = 0;
  for (;;) {
    // Cancel gives 0 and a dialog that could not be opened gives -1; both leave without adding a
    // preset.
    if (DialogBoxParamA(ModuleInstance(), MAKEINTRESOURCEA(IDD_ADD_PRESET), dialog, ADDMsgProc,
                        reinterpret_cast<LPARAM>(&block)) != 1)
      return;
    // Read before any old preset is replaced: with a full store nothing could
    // be added, and the old preset must not be lost for it.
    key = MatchControlsAndRegister(dialog, state);
    const LRESULT row = FindPresetRowByName(dialog, block.name);
    if (row < 0) break;
    if (MessageBoxA(dialog, LoadText(IDS_REPLACE_PRESET).text, block.name, MB_YESNO | MB_ICONWARNING) != IDYES) continue;
    // Without a key the old preset stays, and the message for number 0 below tells the user.
    if (key == 0) break;
    // The row goes only when the stored preset did, which keeps the list in line with the store.
    if (DeletePreset(PresetNumberOfRow(dialog, row)) != 0)
      SendDlgItemMessageA(dialog, IDC_PRESETS, CB_DELETESTRING, static_cast<WPARAM>(row), 0);
    break;
  }
  const int32_t number = key != 0 ? AddPreset(block.name, block.description, key, state.sampleRate, state.channels)
                                  : 0;
  if (number == 0) {
    MessageBoxA(dialog, kNotAddedText, block.name, MB_OK | MB_ICONWARNING);
    return;
  }
  HWND list = GetDlgItem(dialog, IDC_PRESETS);
  const LRESULT row = SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(block.name));
  // The list chooses the position, so the number and the selection use the row it returned; a
  // negative result means the row was not added.
  if (row >= 0) {
    SendMessageA(list, CB_SETITEMDATA, static_cast<WPARAM>(row), number);
    SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(row), 0);
  }
  // Moves the focus through the dialog manager, which also keeps the default button right;
  // SetFocus alone would not.
  SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(list), TRUE);
}

void DeleteSelectedPreset(HWND dialog) {
  const LRESULT row = SendDlgItemMessageA(dialog, IDC_PRESETS, CB_GETCURSEL, 0, 0);
  if (row < 0) return;
  const int32_t number = PresetNumberOfRow(dialog, row);
  // A row with number 0 stands for no stored preset, so there is nothing to delete.
  if (number == 0) return;
  if (ConfirmAndDeletePreset(dialog, number, ListRowText(dialog, IDC_PRESETS, row).c_str()) != 0)
    SendDlgItemMessageA(dialog, IDC_PRESETS, CB_DELETESTRING, static_cast<WPARAM>(row), 0);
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

INT_PTR OnAddMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* block = reinterpret_cast<PresetTextBlock*>(lParam);
      // Kept with the window, since later messages do not carry the pointer. The block is on the
      // caller's stack, which stays valid while the modal dialog runs.
      SetWindowLongPtrA(window, GWLP_USERDATA, lParam);
      if (block != nullptr) {
        SetDlgItemTextA(window, IDC_PRESET_NAME, block->name);
        SetDlgItemTextA(window, IDC_PRESET_DESCRIPTION, block->description);
      }
      HWND name = GetDlgItem(window, IDC_PRESET_NAME);
      SetFocus(name);
      // Selects the whole name, so that typing replaces the proposal.
      SendMessageA(name, EM_SETSEL, 0, -1);
      return FALSE;  // the focus is set
    }
    case WM_COMMAND: {
      auto* block = reinterpret_cast<PresetTextBlock*>(GetWindowLongPtrA(window, GWLP_USERDATA));
      // Enter and Esc arrive here too, as IDOK and IDCANCEL with a high word of 0, the value of
      // BN_CLICKED.
      if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDOK) {
        if (block != nullptr) {
          // At most 126 and 510 characters, so both stay terminated.
          GetDlgItemTextA(window, IDC_PRESET_NAME, block->name, sizeof block->name - 1);
          GetDlgItemTextA(window, IDC_PRESET_DESCRIPTION, block->description, sizeof block->description - 1);
        }
        EndDialog(window, 1);
      } else if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDCANCEL) {
        // The block is left as it was, so edits made before Cancel are dropped.
        EndDialog(window, 0);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

// For WM_INITDIALOG, lParam must point to a PresetTextBlock or be null; with null the fields are
// not filled and OK stores no texts.
FILTER_EXPORT(INT_PTR) ADDMsgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return Guarded<INT_PTR>(FALSE, [&] { return OnAddMessage(window, message, wParam, lParam); });
}
