// What the options dialog shares between its files: its state, the moves
// between settings and controls, the format list, the pictures and the
// preset buttons.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "settings/config.h"

// Lives from the dialog's initialisation until its window is destroyed; a
// locked movable block whose first field is its own handle.
struct OptionsDialogState {
  HGLOBAL memory;
  int32_t sampleRate;  // the host's rate moved onto a supported rate
  int32_t bitsPerSample;
  int32_t channels;
  int32_t initialKey;
  int32_t advanced;     // 1 in the advanced view
  int32_t droppedList;  // the list whose rows are open, 0 for none
  int32_t rowInForce;   // that list's row when it opened, or the one taken since
};

// Builds the settings from the controls and enables and shows the controls
// to match the mode. Nothing is stored: only OK registers the settings.
EncoderSettings ReadControls(HWND dialog, const OptionsDialogState& state);

// Integer rule of the configuration string applied to a control's text.
int32_t ControlNumber(HWND dialog, int id);
bool IsChecked(HWND dialog, int id);
std::string ListRowText(HWND dialog, int id, LRESULT row);

// Refills the format list for the settings on display: the engine's formats
// for the settings' output channels, or the custom row. Leaves it as it was
// above 48000 Hz or for VBR settings, where the quality list stands in for it.
void FillFormatList(HWND dialog, const EncoderSettings& settings, int32_t sampleRate, int32_t channels,
                    int32_t bitsPerSample);

// Draws each picture of the dialog at the size of its control, from the
// drawing nearest that size.
void FitPictures(HWND dialog, HINSTANCE module);
// Deletes the pictures' images: not every system's static control does.
void ReleasePictures(HWND dialog);

// The Add and Delete buttons.
void AddPresetFromDialog(HWND dialog, const OptionsDialogState& state);
void DeleteSelectedPreset(HWND dialog);
// Asks in a Yes/No box owned by owner, under caption, and deletes the preset
// on Yes: 1 when it is gone. A number without an entry is not asked about.
int32_t ConfirmAndDeletePreset(HWND owner, int32_t number, const char* caption);
// Opens the preset list wide enough for its longest name, within the screen.
void FitPresetListWidth(HWND dialog);
