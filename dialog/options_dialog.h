// What the options dialog shares between its files: its state, the moves
// between settings and controls, the format list and the preset buttons.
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
  int32_t advanced;  // 1 in the advanced view
};

// Builds the settings from the controls, enables and shows the controls to
// match the mode, and registers the settings: returns their settings key (0
// when the store is full). built, when given, receives the record itself.
int32_t MatchControlsAndRegister(HWND dialog, const OptionsDialogState& state, EncoderSettings* built = nullptr);

// Integer rule of the configuration string applied to a control's text.
int32_t ControlNumber(HWND dialog, int id);
bool IsChecked(HWND dialog, int id);
std::string ListRowText(HWND dialog, int id, LRESULT row);

// Refills the format list for the settings of key: the engine's formats for
// the settings' output channels, or the custom row. Leaves it as it was above
// 48000 Hz or for VBR settings, where the quality list stands in for it.
void FillFormatList(HWND dialog, int32_t key, int32_t sampleRate, int32_t channels, int32_t bitsPerSample);

// The Add and Delete buttons.
void AddPresetFromDialog(HWND dialog, const OptionsDialogState& state);
void DeleteSelectedPreset(HWND dialog);
// Asks in a Yes/No box owned by owner, under caption, and deletes the preset
// on Yes: 1 when it is gone. A number without an entry is not asked about.
int32_t ConfirmAndDeletePreset(HWND owner, int32_t number, const char* caption);
