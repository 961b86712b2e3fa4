// The encoder-options dialog: its opening, the two views, the moves between
// stored settings and controls, and its reactions to the user.
#include "dialog/options_dialog.h"

#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include "dialog/dialog_text.h"
#include "dialog/resource.h"
#include "filter/export_guard.h"
#include "filter/exports.h"
#include "filter/memory_blocks.h"
#include "filter/module.h"
#include "formats/sample_rates.h"
#include "settings/escape.h"
#include "settings/store.h"
#include "dialog/suggest.h"
#include "zeb_version.h"

namespace {

// FilterGetOptions looks the dialog procedure up by this number, so it has to match the ordinal
// under which DIALOGMsgProc is exported.
constexpr int kDialogProcOrdinal = 20;
constexpr char kTitle[] = "MPEG-1 Layer 3 Encoder Options";
constexpr char kNotice[] = "Filter version " ZEB_VERSION_TEXT;
constexpr char kToAdvanced[] = "Advanced >>";
constexpr char kToSimple[] = "<< Simple";
constexpr char kHelpKeyword[] = "Main";

constexpr int32_t kLowestQuality = 1;
constexpr int32_t kHighestQuality = 100;
constexpr int32_t kLowestBandwidth = 1000;
// A sample-rate row's number is taken within these bounds, whatever the row says.
constexpr int32_t kLowestRowRate = 1;
constexpr int32_t kHighestRowRate = 384000;
// The list is sorted, and a text starting with a letter comes after the ten rows that start with a
// space or a digit, so the one custom row lands at position 10.
constexpr int32_t kCustomQualityRow = 10;

// Below the simple view's edge, so shown only in the advanced view: hidden,
// their mnemonics do nothing and the focus cannot reach them.
constexpr int kAdvancedAlways[] = {IDC_MIDSIDE,   IDC_INTENSITY,     IDC_CRC,          IDC_BANDWIDTH,
                                   IDC_PADDING,   IDC_PRIVATE,       IDC_COPYRIGHT,    IDC_ORIGINAL,
                                   IDC_HZ_LABEL,  IDC_BANDWIDTH_LABEL, IDC_PADDING_LABEL, IDC_ADVANCED_RULE,
                                   IDC_HEADER_RULE};
// Advanced controls of constant bitrate, and of variable bitrate.
constexpr int kAdvancedCbr[] = {IDC_BITRATE,     IDC_SAMPLE_RATE, IDC_CODEC,     IDC_BITRATE_LABEL,
                                IDC_RATE_LABEL,  IDC_CODEC_LABEL, IDC_KBPS_LABEL};
constexpr int kAdvancedVbr[] = {IDC_QUALITY, IDC_QUALITY_LABEL};
constexpr int kLists[] = {IDC_PRESETS, IDC_VBR_LIST, IDC_FORMAT_LIST, IDC_CODEC, IDC_SAMPLE_RATE, IDC_PADDING};

int32_t Clamp(int32_t value, int32_t low, int32_t high) { return value < low ? low : value > high ? high : value; }

// Typed or hand-edited numbers may be huge: products saturate instead of overflowing.
int32_t SaturatingProduct(int32_t value, int32_t factor) {
  const int64_t product = static_cast<int64_t>(value) * factor;
  if (product > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (product < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(product);
}

LRESULT SendItem(HWND dialog, int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  return SendDlgItemMessageA(dialog, id, message, wParam, lParam);
}

// The longest value, -2147483648, takes 12 bytes with its terminator. Writing an edit sends change
// notifications, for which kCommandRoutes has no entry, so a handler can set numbers without
// starting another.
void SetNumber(HWND dialog, int id, int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  SetDlgItemTextA(dialog, id, text);
}

void Check(HWND dialog, int id, bool on) { CheckDlgButton(dialog, id, on ? BST_CHECKED : BST_UNCHECKED); }
void Enable(HWND dialog, int id, bool on) { EnableWindow(GetDlgItem(dialog, id), on ? TRUE : FALSE); }
void Show(HWND dialog, int id, bool on) { ShowWindow(GetDlgItem(dialog, id), on ? SW_SHOW : SW_HIDE); }
bool IsEnabledItem(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }

// Null until OnInitDialog attaches the state and again after OnDestroy takes it away;
// OnDialogMessage drops ordinary messages that arrive at those times.
OptionsDialogState* StateOf(HWND dialog) {
  return reinterpret_cast<OptionsDialogState*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
}

// The codec field of the codec list's row; no selection counts as the fast codec.
int32_t SelectedCodec(HWND dialog) {
  const LRESULT row = SendItem(dialog, IDC_CODEC, CB_GETCURSEL);
  return row < 0 ? 0 : static_cast<int32_t>(row);
}

int32_t SelectedCodecMode(HWND dialog) { return CodecModeForCodec(SelectedCodec(dialog)); }

// Compares numbers and not texts, since a rate above the source rate carries a star. Without a
// match the result is CB_ERR, which CB_SETCURSEL takes as an order to clear the selection.
LRESULT FindSampleRateRow(HWND dialog, int32_t rate) {
  const LRESULT count = SendItem(dialog, IDC_SAMPLE_RATE, CB_GETCOUNT);
  for (LRESULT row = 0; row < count; ++row)
    if (ReadDecimal(ListRowText(dialog, IDC_SAMPLE_RATE, row).c_str()) == rate) return row;
  return CB_ERR;
}

// Without a selection (settings made for a rate the list lacks) the source
// rate stands in, rather than a 1 Hz output rate no encoder can produce.
int32_t SelectedSampleRate(HWND dialog, int32_t fallback) {
  const LRESULT row = SendItem(dialog, IDC_SAMPLE_RATE, CB_GETCURSEL);
  if (row < 0) return fallback;
  return Clamp(ReadDecimal(ListRowText(dialog, IDC_SAMPLE_RATE, row).c_str()), kLowestRowRate, kHighestRowRate);
}

// ShowSettings and OnRateEditLeft call this before SelectQualityRow, so that the list holds one
// custom row at most. The row count tells whether there is one.
void RemoveCustomQualityRow(HWND dialog) {
  if (SendItem(dialog, IDC_VBR_LIST, CB_GETCOUNT) > kVbrQualityRows)
    SendItem(dialog, IDC_VBR_LIST, CB_DELETESTRING, kCustomQualityRow);
}

void SelectQualityRow(HWND dialog, int32_t quality) {
  // A quality of 70 selects row 6. One of 75 has no fixed row, so "Custom (75)" is added and
  // selected at the position the list reports for it.
  if (quality % 10 == 0 && quality >= 10 && quality <= 100) {
    SendItem(dialog, IDC_VBR_LIST, CB_SETCURSEL, static_cast<WPARAM>(quality / 10 - 1));
    return;
  }
  const std::string custom = CustomQualityRowText(quality);
  const LRESULT row = SendItem(dialog, IDC_VBR_LIST, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(custom.c_str()));
  SendItem(dialog, IDC_VBR_LIST, CB_SETCURSEL, static_cast<WPARAM>(row));
}

// Writes settings into the controls, adapting its own copy to the source first. The lists have to
// be filled already. Enabled states and the format list are not touched, which is why both callers
// go on to Refresh.
void ShowSettings(HWND dialog, EncoderSettings s, int32_t sampleRate, int32_t channels) {
  // Settings made for another source rate do not keep their output rate: 22050 Hz settings shown
  // for a 44100 Hz source get 44100 Hz as output.
  if (s.inputRate != sampleRate) {
    s.inputRate = sampleRate;
    s.outputRate = sampleRate;
  }
  // The bitrate per channel is kept when the source's channel count differs: 64000 made for mono
  // becomes 128000 for stereo, and the next line does the reverse. Settings with mono conversion
  // keep their bitrate.
  if (channels == 2 && s.inputChannels == 1 && s.monoConversion == 0) s.bitrate = SaturatingProduct(s.bitrate, 2);
  if (channels == 1 && s.inputChannels == 2 && s.monoConversion == 0) s.bitrate /= 2;
  const bool mono = s.outputChannels == 1 && channels == 2 && s.monoConversion != 0;

  // The edit shows the bitrate that is taken (a stereo 16 kbit/s is raised to 20).
  SetNumber(dialog, IDC_BITRATE, LimitBitrateKbps(s.bitrate / 1000, channels != 1 && !mono));
  SetNumber(dialog, IDC_BANDWIDTH, s.bandwidth);
  SetNumber(dialog, IDC_QUALITY, s.vbrQuality);
  RemoveCustomQualityRow(dialog);
  SelectQualityRow(dialog, s.vbrQuality);
  SendItem(dialog, IDC_SAMPLE_RATE, CB_SETCURSEL, static_cast<WPARAM>(FindSampleRateRow(dialog, s.outputRate)));
  CheckRadioButton(dialog, IDC_CBR, IDC_VBR, s.vbr != 0 ? IDC_VBR : IDC_CBR);
  SendItem(dialog, IDC_CODEC, CB_SETCURSEL, static_cast<WPARAM>(s.codec));
  SendItem(dialog, IDC_PADDING, CB_SETCURSEL, static_cast<WPARAM>(s.padding));
  Check(dialog, IDC_MIDSIDE, s.allowMidSide != 0);
  Check(dialog, IDC_INTENSITY, s.allowIntensity != 0);
  Check(dialog, IDC_PRIVATE, s.privateBit != 0);
  Check(dialog, IDC_COPYRIGHT, s.copyrightBit != 0);
  Check(dialog, IDC_ORIGINAL, s.originalBit != 0);
  Check(dialog, IDC_CRC, s.crc != 0);
  Check(dialog, IDC_MONO, mono);
}

// Reads the controls without changing them and brings typed numbers into range. The limits are
// applied here as well as in the edit handlers because Enter presses OK without the edit losing
// the focus, so the edit's own check may not have run.
EncoderSettings SettingsFromControls(HWND dialog, int32_t sampleRate, int32_t channels) {
  EncoderSettings s{};
  s.inputRate = sampleRate;
  s.inputChannels = channels;
  s.bitrate = Clamp(ControlNumber(dialog, IDC_BITRATE), kLowestKbps, kHighestKbps) * 1000;
  s.outputRate = SelectedSampleRate(dialog, sampleRate);
  s.vbrQuality = Clamp(ControlNumber(dialog, IDC_QUALITY), kLowestQuality, kHighestQuality);
  s.padding = static_cast<int32_t>(SendItem(dialog, IDC_PADDING, CB_GETCURSEL));
  s.reserved = 0;
  s.crc = IsChecked(dialog, IDC_CRC);
  s.privateBit = IsChecked(dialog, IDC_PRIVATE);
  s.copyrightBit = IsChecked(dialog, IDC_COPYRIGHT);
  s.originalBit = IsChecked(dialog, IDC_ORIGINAL);
  s.vbr = IsChecked(dialog, IDC_VBR);
  // For a mono source these four fields are fixed and the boxes are not consulted;
  // MatchControlsToMode disables them in that case.
  if (channels == 1) {
    s.outputChannels = 1;
    s.allowMidSide = 0;
    s.allowIntensity = 0;
    s.monoConversion = 1;
  } else {
    const bool mono = IsChecked(dialog, IDC_MONO);
    s.outputChannels = mono ? 1 : 2;
    s.allowMidSide = IsChecked(dialog, IDC_MIDSIDE);
    s.allowIntensity = IsChecked(dialog, IDC_INTENSITY);
    s.monoConversion = mono;
    // The general limits let 8 kbit/s through, which is below the stereo minimum, so that minimum
    // is applied once the mono box has been read.
    if (!mono && s.bitrate < kLowestStereoBitrate) s.bitrate = kLowestStereoBitrate;
  }
  int32_t typed = ControlNumber(dialog, IDC_BANDWIDTH);
  if (typed < kLowestBandwidth) typed = kLowestBandwidth;
  // With variable bitrate the sample-rate list is disabled, so the source rate counts instead. The
  // upper limit comes last: at 44100 Hz a typed 500 becomes 1000 and 30000 becomes 22050.
  const int32_t half = (s.vbr != 0 ? sampleRate : s.outputRate) / 2;
  s.bandwidth = half < typed ? half : typed;
  s.codec = SelectedCodec(dialog);
  return s;
}

// What each view and mode shows.
void ShowForViewAndMode(HWND dialog, bool advanced) {
  const bool cbr = IsChecked(dialog, IDC_CBR);
  for (int id : kAdvancedAlways) Show(dialog, id, advanced);
  for (int id : kAdvancedCbr) Show(dialog, id, advanced && cbr);
  for (int id : kAdvancedVbr) Show(dialog, id, advanced && !cbr);
  Show(dialog, IDC_VBR_LIST, !cbr);
  Show(dialog, IDC_FORMAT_LIST, cbr);
}

// Enabled states double as a record of the mode last applied: OnModeButton and OnMonoConversion
// compare the buttons with them to see whether anything changed. A handler has to make that
// comparison before it calls this, directly or through Refresh.
void MatchControlsToMode(HWND dialog, int32_t channels, bool advanced) {
  const bool cbr = IsChecked(dialog, IDC_CBR);
  for (int id : {IDC_BITRATE, IDC_SAMPLE_RATE, IDC_CODEC, IDC_FORMAT_LIST}) Enable(dialog, id, cbr);
  for (int id : {IDC_QUALITY, IDC_VBR_LIST}) Enable(dialog, id, !cbr);
  Enable(dialog, IDC_MONO, channels != 1 && cbr);
  // The mono box counts only in constant bitrate, so a tick left in it does not disable the
  // joint-stereo boxes once the mode is variable.
  const bool jointStereo = !(IsChecked(dialog, IDC_MONO) && cbr) && channels != 1;
  Enable(dialog, IDC_MIDSIDE, jointStereo);
  Enable(dialog, IDC_INTENSITY, jointStereo);
  ShowForViewAndMode(dialog, advanced);
}

// ReadControls, then the format list for what it read.
EncoderSettings Refresh(HWND dialog, const OptionsDialogState& state) {
  // ReadControls also sets the enabled states, so Refresh brings the whole dialog in line with the
  // controls. In variable bitrate FillFormatList returns at once and leaves the old rows, as that
  // list is hidden then.
  const EncoderSettings s = ReadControls(dialog, state);
  FillFormatList(dialog, s, state.sampleRate, state.channels, state.bitsPerSample);
  return s;
}

// The window keeps its top-left corner and ends at the view's marker.
void SizeForView(HWND dialog, bool advanced, bool repaint) {
  RECT marker;
  RECT window;
  // Both rectangles are in screen coordinates, so their difference is the outer size of the
  // window, and the marker's lower right corner becomes the window's.
  GetWindowRect(GetDlgItem(dialog, advanced ? IDC_ADVANCED_MARKER : IDC_SIMPLE_MARKER), &marker);
  GetWindowRect(dialog, &window);
  MoveWindow(dialog, window.left, window.top, marker.right - window.left, marker.bottom - window.top,
             repaint ? TRUE : FALSE);
}

// Changes what is shown but no settings. The new view lives in the state only until OnOk keeps it
// with WriteFilterChoice, so Cancel forgets it.
void SwitchView(HWND dialog, OptionsDialogState* state) {
  state->advanced = state->advanced != 0 ? 0 : 1;
  SizeForView(dialog, state->advanced != 0, true);
  SetDlgItemTextA(dialog, IDC_VIEW_SWITCH, state->advanced != 0 ? kToSimple : kToAdvanced);
  ShowForViewAndMode(dialog, state->advanced != 0);
}

void FillLists(HWND dialog, const OptionsDialogState& state) {
  for (const char* name : kCodecNames) SendItem(dialog, IDC_CODEC, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  for (int32_t rate : kSupportedRates) {
    const std::string row = SampleRateRowText(rate, state.sampleRate);
    SendItem(dialog, IDC_SAMPLE_RATE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.c_str()));
  }
  SendItem(dialog, IDC_SAMPLE_RATE, CB_SETCURSEL,
           static_cast<WPARAM>(FindSampleRateRow(dialog, state.sampleRate)));
  for (int32_t row = 0; row < kVbrQualityRows; ++row) {
    const std::string text = VbrQualityRowText(row, state.sampleRate);
    SendItem(dialog, IDC_VBR_LIST, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  // A preset's place in the list says nothing about its number, so the number travels as the row's
  // item data and the handlers read it from there.
  for (const PresetListing& preset : ListPresets(state.sampleRate, state.channels)) {
    const LRESULT row =
        SendItem(dialog, IDC_PRESETS, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(preset.name.c_str()));
    if (row >= 0) SendItem(dialog, IDC_PRESETS, CB_SETITEMDATA, static_cast<WPARAM>(row), preset.number);
  }
}

void SelectPresetRow(HWND dialog, int32_t number) {
  const LRESULT count = SendItem(dialog, IDC_PRESETS, CB_GETCOUNT);
  for (LRESULT row = 0; row < count; ++row) {
    if (SendItem(dialog, IDC_PRESETS, CB_GETITEMDATA, static_cast<WPARAM>(row)) == number) {
      SendItem(dialog, IDC_PRESETS, CB_SETCURSEL, static_cast<WPARAM>(row));
      return;
    }
  }
}

// The parameters arrive in the order FilterGetOptions packs them: rate, bits per sample, channels,
// key. The steps depend on each other: the lists are filled before ShowSettings selects rows in
// them, and Refresh comes last because it reads the finished controls.
BOOL OnInitDialog(HWND dialog, const int32_t* params) {
  HGLOBAL memory = nullptr;
  auto* state =
      static_cast<OptionsDialogState*>(AllocateLockedBlock(kHandleBlockFlags, sizeof(OptionsDialogState), &memory));
  if (state == nullptr || params == nullptr) {
    FreeLockedBlock(memory);
    EndDialog(dialog, -1);
    return TRUE;
  }
  state->memory = memory;
  state->sampleRate = SnapRate(params[0]);
  state->bitsPerSample = params[1];
  state->channels = params[2];
  state->initialKey = params[3];
  state->advanced = ReadFilterChoice(kChoiceAdvanced, 0) != 0 ? 1 : 0;
  // From here on OnDestroy frees the block, also when a later step throws and DIALOGMsgProc ends
  // the dialog.
  SetWindowLongPtrA(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));

  SetDlgItemTextA(dialog, IDC_VIEW_SWITCH, state->advanced != 0 ? kToSimple : kToAdvanced);
  // Provisional: the mode buttons get their values from ShowSettings further down, and Refresh
  // then applies the view again.
  ShowForViewAndMode(dialog, state->advanced != 0);
  SizeForView(dialog, state->advanced != 0, false);
  FitPictures(dialog, ModuleInstance());
  // Comes before FillLists so that the list includes any presets this installs.
  InstallFactoryPresets();
  FillLists(dialog, *state);
  FitPresetListWidth(dialog);
  SetWindowTextA(dialog, kTitle);
  SetDlgItemTextA(dialog, IDC_NOTICE, kNotice);
  for (const char* name : kPaddingNames)
    SendItem(dialog, IDC_PADDING, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));

  EncoderSettings initial;
  SettingsForKey(state->initialKey, state->sampleRate, state->channels, &initial);
  ShowSettings(dialog, initial, state->sampleRate, state->channels);
  const int32_t preset = FindPresetForKey(state->initialKey, state->sampleRate, state->channels);
  if (preset != 0) SelectPresetRow(dialog, preset);
  Refresh(dialog, *state);
  return TRUE;
}

void OnDestroy(HWND dialog) {
  ReleasePictures(dialog);
  OptionsDialogState* state = StateOf(dialog);
  if (state == nullptr) return;
  // Detached before it is freed, so that a message still to come finds null and not released
  // memory.
  SetWindowLongPtrA(dialog, GWLP_USERDATA, 0);
  FreeLockedBlock(state->memory);
}

// Each failed step returns and leaves the pane with its previous text: no selected row, a preset
// that cannot be read, or an entry that does not split. The description is held in escaped form
// and decoded for display.
void ShowPresetDescription(HWND dialog) {
  const LRESULT row = SendItem(dialog, IDC_PRESETS, CB_GETCURSEL);
  if (row < 0) return;
  const auto number = static_cast<int32_t>(SendItem(dialog, IDC_PRESETS, CB_GETITEMDATA, static_cast<WPARAM>(row)));
  char entry[kPresetEntryBuffer];
  if (!ReadPresetEntry(number, entry, sizeof entry)) return;
  std::string name;
  std::string description;
  if (!SplitPresetEntry(entry, &name, &description)) return;
  SetDlgItemTextA(dialog, IDC_EXPLANATION, DecodeDescription(description).c_str());
}

bool IsButtonWithExplanation(int id) {
  switch (id) {
    case IDOK: case IDCANCEL: case IDC_ADD: case IDC_DELETE: case IDC_CBR: case IDC_VBR: case IDC_CRC:
    case IDC_PRIVATE: case IDC_COPYRIGHT: case IDC_ORIGINAL: case IDC_MONO: case IDC_HELP_BUTTON:
    case IDC_MIDSIDE: case IDC_INTENSITY: case IDC_VIEW_SWITCH:
      return true;
    default:
      return false;
  }
}

// The pane explains the control that has just taken the focus, and the four
// lists on any of their notifications.
void UpdateExplanation(HWND dialog, int id, int code) {
  // The kind of control is settled first because the codes overlap: the same number can mean one
  // thing from a button and another from a combo box.
  bool explain = false;
  if (IsButtonWithExplanation(id)) explain = code == BN_SETFOCUS;
  else if (id == IDC_BITRATE || id == IDC_BANDWIDTH || id == IDC_QUALITY) explain = code == EN_SETFOCUS;
  else if (id == IDC_PADDING || id == IDC_SAMPLE_RATE) explain = code == CBN_SETFOCUS;
  else if (id == IDC_PRESETS || id == IDC_VBR_LIST || id == IDC_FORMAT_LIST || id == IDC_CODEC) explain = true;
  if (!explain) return;

  if (id == IDC_PRESETS) {
    ShowPresetDescription(dialog);
    return;
  }
  const char* text = id == IDC_CODEC ? CodecExplanation(static_cast<int32_t>(SendItem(dialog, IDC_CODEC, CB_GETCURSEL)))
                                     : ExplanationText(id);
  if (text != nullptr) SetDlgItemTextA(dialog, IDC_EXPLANATION, text);
}

void OnModeButton(HWND dialog, const OptionsDialogState& state) {
  const bool cbr = IsChecked(dialog, IDC_CBR);
  const bool vbr = IsChecked(dialog, IDC_VBR);
  // A button that disagrees with the enabled list marks a real switch. The routes send every
  // notification of these buttons here, focus changes among them, and those must not overwrite the
  // bandwidth.
  const bool changed =
      (cbr && IsEnabledItem(dialog, IDC_VBR_LIST)) || (vbr && IsEnabledItem(dialog, IDC_FORMAT_LIST));
  if (!changed) return;
  Refresh(dialog, state);
  const int32_t mode = SelectedCodecMode(dialog);
  double bandwidth;
  if (vbr) {
    bandwidth = SuggestBandwidth(1, mode, state.sampleRate, state.channels, ControlNumber(dialog, IDC_QUALITY),
                                 state.sampleRate, state.channels);
  } else {
    bandwidth = SuggestBandwidth(0, mode, state.sampleRate, state.channels,
                                 SaturatingProduct(ControlNumber(dialog, IDC_BITRATE), 1000),
                                 SelectedSampleRate(dialog, state.sampleRate),
                                 IsChecked(dialog, IDC_MONO) ? 1 : state.channels);
  }
  // Adding 0.99 before the cut rounds a fraction up: 15500.3 becomes 15501, while 15500.0 stays
  // 15500.
  SetNumber(dialog, IDC_BANDWIDTH, static_cast<int32_t>(bandwidth + 0.99));
}

void OnMonoConversion(HWND dialog, const OptionsDialogState& state) {
  const bool checked = IsChecked(dialog, IDC_MONO);
  // The mid-side box is still enabled or disabled according to the previous mono state, which
  // tells a real toggle from a focus change. Ticking turns 128 kbit/s into 64, and clearing turns
  // it back.
  const bool jointStereoEnabled = IsEnabledItem(dialog, IDC_MIDSIDE);
  int32_t kbps = ControlNumber(dialog, IDC_BITRATE);
  if (checked && jointStereoEnabled) {
    kbps /= 2;
  } else if (!checked && !jointStereoEnabled) {
    kbps = SaturatingProduct(kbps, 2);
  } else {
    return;
  }
  // Within the edit's limits, so that the edit shows the bitrate that is used
  // (320 kbit/s mono doubles to 320, not 640).
  SetNumber(dialog, IDC_BITRATE, LimitBitrateKbps(kbps, state.channels != 1 && !checked));
  Refresh(dialog, state);
}

// Serves the bitrate edit and the quality edit. The bitrate is limited in both cases, and an edit
// is rewritten only if the limit changed its number.
void OnRateEditLeft(HWND dialog, int id, const OptionsDialogState& state) {
  const int32_t kbps = ControlNumber(dialog, IDC_BITRATE);
  const int32_t limited = LimitBitrateKbps(kbps, state.channels != 1 && !IsChecked(dialog, IDC_MONO));
  if (limited != kbps) SetNumber(dialog, IDC_BITRATE, limited);
  if (id == IDC_QUALITY) {
    // The edit shows the quality that is used, not an out-of-range number typed into it.
    const int32_t quality = ControlNumber(dialog, IDC_QUALITY);
    const int32_t usable = Clamp(quality, kLowestQuality, kHighestQuality);
    if (usable != quality) SetNumber(dialog, IDC_QUALITY, usable);
  }
  const EncoderSettings s = Refresh(dialog, state);
  if (id != IDC_QUALITY) return;
  // Uses the quality that Refresh read back, already limited, so the list and the edit agree. The
  // old custom row goes first, as SelectQualityRow may add another.
  RemoveCustomQualityRow(dialog);
  SelectQualityRow(dialog, s.vbrQuality);
}

void OnBandwidthEditLeft(HWND dialog, const OptionsDialogState& state) {
  const int32_t half = SelectedSampleRate(dialog, state.sampleRate) / 2;
  if (ControlNumber(dialog, IDC_BANDWIDTH) > half) SetNumber(dialog, IDC_BANDWIDTH, half);
  Refresh(dialog, state);
}

// Shows the preset's own settings; they take a key only if OK returns them.
void OnPresetChosen(HWND dialog, const OptionsDialogState& state) {
  const LRESULT row = SendItem(dialog, IDC_PRESETS, CB_GETCURSEL);
  if (row < 0) return;
  const auto number = static_cast<int32_t>(SendItem(dialog, IDC_PRESETS, CB_GETITEMDATA, static_cast<WPARAM>(row)));
  EncoderSettings preset;
  if (!PresetSettings(number, &preset)) return;
  ShowSettings(dialog, preset, state.sampleRate, state.channels);
  Refresh(dialog, state);
}

void OnQualityChosen(HWND dialog, const OptionsDialogState& state) {
  const LRESULT row = SendItem(dialog, IDC_VBR_LIST, CB_GETCURSEL);
  if (row < 0) return;
  const int32_t quality =
      QualityOfRow(static_cast<int32_t>(row), ListRowText(dialog, IDC_VBR_LIST, row).c_str());
  SetNumber(dialog, IDC_QUALITY, quality);
  const double bandwidth =
      SuggestBandwidth(1, 0, state.sampleRate, state.channels, quality, state.sampleRate, state.channels);
  SetNumber(dialog, IDC_BANDWIDTH, static_cast<int32_t>(bandwidth));
}

void OnFormatChosen(HWND dialog, const OptionsDialogState& state) {
  const LRESULT row = SendItem(dialog, IDC_FORMAT_LIST, CB_GETCURSEL);
  if (row < 0) return;
  int32_t kbps;
  int32_t rate;
  ParseFormatRow(ListRowText(dialog, IDC_FORMAT_LIST, row).c_str(), &kbps, &rate);
  SetNumber(dialog, IDC_BITRATE, kbps);
  // CB_SETCURSEL sends no CBN_SELCHANGE, so the sample-rate route does not run and rebuild the
  // format list the user is choosing from.
  SendItem(dialog, IDC_SAMPLE_RATE, CB_SETCURSEL, static_cast<WPARAM>(FindSampleRateRow(dialog, rate)));
  const int32_t outputChannels = state.channels != 1 && IsChecked(dialog, IDC_MONO) ? 1 : state.channels;
  const double bandwidth = SuggestBandwidth(0, SelectedCodecMode(dialog), state.sampleRate, state.channels,
                                            SaturatingProduct(kbps, 1000), rate, outputChannels);
  SetNumber(dialog, IDC_BANDWIDTH, static_cast<int32_t>(bandwidth + 0.99));
}

// With every key holding another configuration the settings cannot be
// kept: the user is told, and the dialog stays open with nothing written.
void OnOk(HWND dialog, const OptionsDialogState& state) {
  const int32_t key = RegisterSettings(ReadControls(dialog, state));
  if (key == 0) {
    MessageBoxA(dialog, StoreFullText(SettingsFilePath()).c_str(), kTitle, MB_OK | MB_ICONWARNING);
    return;
  }
  EncoderSettings s;
  // The settings are taken from the store under their key, and the choices below are written from
  // that reading. Cancel never gets here, so it leaves the choices as they were.
  SettingsForKey(key, state.sampleRate, state.channels, &s);
  WriteFilterChoice(kChoiceAdvanced, state.advanced);
  WriteFilterChoice(kChoicePadding, ValidPadding(s.padding));
  WriteFilterChoice(kChoiceAllowMidSide, s.allowMidSide);
  WriteFilterChoice(kChoiceAllowIntensity, s.allowIntensity);
  WriteFilterChoice(kChoiceCodec, s.codec);
  // The key becomes the result of DialogBoxParamA and so of FilterGetOptions, where 0 stands for a
  // cancelled dialog.
  EndDialog(dialog, key);
}

bool IsFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The classic help file when it is there, else the page shipped beside the
// module; both named by the module's own folder and a fixed name.
void OpenHelp(HWND dialog) {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(ModuleInstance(), path, sizeof path);
  // A length equal to the buffer size means the path was cut, and a cut path would name the wrong
  // place.
  if (length == 0 || length >= sizeof path) return;
  const std::string helpFile = HelpFileBeside(path);
  if (IsFile(helpFile)) {
    WinHelpA(dialog, helpFile.c_str(), HELP_KEY, reinterpret_cast<ULONG_PTR>(kHelpKeyword));
    return;
  }
  const std::string page = HelpPageBeside(path);
  if (IsFile(page)) {
    const auto opened = reinterpret_cast<INT_PTR>(ShellExecuteA(dialog, "open", page.c_str(), nullptr, nullptr,
                                                                SW_SHOWNORMAL));
    if (opened > 32) return;  // lower values are errors
  }
  MessageBoxA(dialog, HelpMissingText(page, IsFile(page)).c_str(), kTitle, MB_OK | MB_ICONINFORMATION);
}

bool IsList(int id) {
  for (int list : kLists)
    if (list == id) return true;
  return false;
}

// A list that is backed out of (Escape, a click elsewhere, another window)
// must show the row in force again: wine leaves the row the pointer rested
// on selected without a word. A row taken with Enter after the pointer chose
// it is a selection like any other. Gives the notification to react to.
int TrackOpenList(HWND dialog, OptionsDialogState* state, int id, int code) {
  if (!IsList(id)) return code;
  const auto row = static_cast<int32_t>(SendItem(dialog, id, CB_GETCURSEL));
  const bool open = state->droppedList == id;
  switch (code) {
    case CBN_DROPDOWN:
      state->droppedList = id;
      state->rowInForce = row;
      break;
    case CBN_SELCHANGE:
      if (open) state->rowInForce = row;
      break;
    case CBN_SELENDOK:
      // Opened at row 2 and confirmed at row 5 with no CBN_SELCHANGE seen, the list reports one
      // here, so the handler for a choice still runs. If CBN_SELCHANGE has already come, the rows
      // agree and the code passes unchanged.
      if (open && row != state->rowInForce) {
        state->rowInForce = row;
        return CBN_SELCHANGE;
      }
      break;
    case CBN_SELENDCANCEL:
      // Puts row 2 back if row 5 was left selected. No notification follows, so nothing in the
      // dialog reacts to the restored row; a rowInForce of -1 clears the selection again.
      if (open && row != state->rowInForce) SendItem(dialog, id, CB_SETCURSEL, static_cast<WPARAM>(state->rowInForce));
      break;
    case CBN_CLOSEUP:
      if (open) state->droppedList = 0;
      break;
    default:
      break;
  }
  return code;
}

// What a notification does: the first route of its control whose code is
// the notification's (or kAnyCode) acts; a notification without one does
// nothing.
constexpr int kAnyCode = -1;
using CommandAction = void (*)(HWND dialog, OptionsDialogState* state, int id);
struct CommandRoute {
  int id;
  int code;
  CommandAction act;
};

void ModeChosen(HWND dialog, OptionsDialogState* state, int) { OnModeButton(dialog, *state); }
void MonoToggled(HWND dialog, OptionsDialogState* state, int) { OnMonoConversion(dialog, *state); }
void RateEditLeft(HWND dialog, OptionsDialogState* state, int id) { OnRateEditLeft(dialog, id, *state); }
void BandwidthEditLeft(HWND dialog, OptionsDialogState* state, int) { OnBandwidthEditLeft(dialog, *state); }
void PresetChosen(HWND dialog, OptionsDialogState* state, int) { OnPresetChosen(dialog, *state); }
void QualityChosen(HWND dialog, OptionsDialogState* state, int) { OnQualityChosen(dialog, *state); }
void FormatChosen(HWND dialog, OptionsDialogState* state, int) { OnFormatChosen(dialog, *state); }
void Refreshed(HWND dialog, OptionsDialogState* state, int) { Refresh(dialog, *state); }
void ViewSwitched(HWND dialog, OptionsDialogState* state, int) { SwitchView(dialog, state); }
void Accepted(HWND dialog, OptionsDialogState* state, int) { OnOk(dialog, *state); }
// Any notification of OK other than a click rereads the controls for the sake of the enabled
// states; the settings read are dropped.
void OkTouched(HWND dialog, OptionsDialogState* state, int) { ReadControls(dialog, *state); }
void Cancelled(HWND dialog, OptionsDialogState*, int) { EndDialog(dialog, 0); }
void HelpAsked(HWND dialog, OptionsDialogState*, int) { OpenHelp(dialog); }
void AddAsked(HWND dialog, OptionsDialogState* state, int) { AddPresetFromDialog(dialog, *state); }
void DeleteAsked(HWND dialog, OptionsDialogState*, int) { DeleteSelectedPreset(dialog); }

// Order matters for OK: its click entry has to stand before its any-code entry, or a click would
// only reread the controls. Enter and Escape reach the OK and Cancel entries too, since the dialog
// manager sends them with code 0, which is BN_CLICKED.
const CommandRoute kCommandRoutes[] = {
    {IDC_CBR, kAnyCode, ModeChosen},           {IDC_VBR, kAnyCode, ModeChosen},
    {IDC_MONO, kAnyCode, MonoToggled},         {IDC_BITRATE, EN_KILLFOCUS, RateEditLeft},
    {IDC_QUALITY, EN_KILLFOCUS, RateEditLeft}, {IDC_BANDWIDTH, EN_KILLFOCUS, BandwidthEditLeft},
    {IDC_PRESETS, CBN_SELCHANGE, PresetChosen}, {IDC_VBR_LIST, CBN_SELCHANGE, QualityChosen},
    {IDC_FORMAT_LIST, CBN_SELCHANGE, FormatChosen}, {IDC_CODEC, kAnyCode, Refreshed},
    {IDC_SAMPLE_RATE, CBN_SELCHANGE, Refreshed}, {IDC_VIEW_SWITCH, BN_CLICKED, ViewSwitched},
    {IDOK, BN_CLICKED, Accepted},              {IDOK, kAnyCode, OkTouched},
    {IDCANCEL, BN_CLICKED, Cancelled},         {IDC_HELP_BUTTON, BN_CLICKED, HelpAsked},
    {IDC_ADD, BN_CLICKED, AddAsked},           {IDC_DELETE, BN_CLICKED, DeleteAsked},
};

void OnCommand(HWND dialog, OptionsDialogState* state, int id, int code) {
  // Comes first because it may turn the code into CBN_SELCHANGE, and both the pane and the routes
  // have to see the code it returns.
  code = TrackOpenList(dialog, state, id, code);
  UpdateExplanation(dialog, id, code);
  for (const CommandRoute& route : kCommandRoutes) {
    if (route.id != id || (route.code != kAnyCode && route.code != code)) continue;
    route.act(dialog, state, id);
    return;
  }
}

}  // namespace

// Text past 63 characters is cut. The buffer starts zeroed, so a failed read leaves an empty text
// for ReadDecimal.
int32_t ControlNumber(HWND dialog, int id) {
  char text[64] = {};
  GetDlgItemTextA(dialog, id, text, sizeof text);
  return ReadDecimal(text);
}

bool IsChecked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

std::string ListRowText(HWND dialog, int id, LRESULT row) {
  // The length excludes the terminator, hence the extra byte below. A row that does not exist,
  // CB_ERR included, gives an empty text.
  const LRESULT length = SendItem(dialog, id, CB_GETLBTEXTLEN, static_cast<WPARAM>(row));
  if (length < 0) return std::string();
  std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
  SendItem(dialog, id, CB_GETLBTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(text.data()));
  return text.data();
}

// More than a read: it also sets which controls are enabled and shown. The settings come back with
// typed numbers already limited, though the edits keep what was typed.
EncoderSettings ReadControls(HWND dialog, const OptionsDialogState& state) {
  const EncoderSettings s = SettingsFromControls(dialog, state.sampleRate, state.channels);
  MatchControlsToMode(dialog, state.channels, state.advanced != 0);
  return s;
}

namespace {

INT_PTR OnDialogMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) return OnInitDialog(window, reinterpret_cast<const int32_t*>(lParam));
  // Also after a failed start: the pictures exist from the window's creation.
  if (message == WM_DESTROY) {
    OnDestroy(window);
    return FALSE;
  }
  OptionsDialogState* state = StateOf(window);
  // Windows sends a dialog some messages before WM_INITDIALOG, WM_SETFONT for one, when there is
  // no state to work on.
  if (state == nullptr) return FALSE;
  switch (message) {
    case WM_COMMAND:
      OnCommand(window, state, LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_HELP:
      OpenHelp(window);
      return TRUE;
    case WM_CLOSE:
      EndDialog(window, 0);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

FILTER_EXPORT(INT_PTR) DIALOGMsgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  INT_PTR result = FALSE;
  // An exception must not pass through the system's message code into the host, so it stops here.
  // GuardedCall gives true when the message was handled to its end.
  if (GuardedCall([&] { result = OnDialogMessage(window, message, wParam, lParam); })) return result;
  // A dialog whose set-up broke off would offer settings it never showed: it ends as if cancelled.
  if (message == WM_INITDIALOG) EndDialog(window, 0);
  return FALSE;
}

FILTER_EXPORT(int32_t) FilterGetOptions(HWND owner, HINSTANCE instance, int32_t sampleRate, uint16_t channels,
                                       uint16_t bitsPerSample, int32_t settingsKey) {
  return Guarded<int32_t>(0, [&] {
    auto procedure = reinterpret_cast<DLGPROC>(
        reinterpret_cast<void*>(GetProcAddress(instance, MAKEINTRESOURCEA(kDialogProcOrdinal))));
    // A module without the dialog procedure would leave a dialog nothing can end.
    if (procedure == nullptr) return -1;
    // Bits per sample stand before channels here, the reverse of the argument order, because
    // OnInitDialog reads them so. The array may live on the stack: DialogBoxParamA returns only
    // once the dialog has ended.
    int32_t params[4] = {sampleRate, bitsPerSample, channels, settingsKey};
    return static_cast<int32_t>(DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_OPTIONS), owner, procedure,
                                                reinterpret_cast<LPARAM>(params)));
  });
}
