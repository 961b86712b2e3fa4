// Texts and list rows of the options dialog, as data and small formatters.
// Portable, so that the rows can be checked without a window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dialog/suggest.h"

// Explanation pane text for a control id; null for a control without a fixed
// text (the preset list and the codec list have their own rules).
const char* ExplanationText(int32_t controlId);
// Explanation of the codec list for its selected row; null for no row.
const char* CodecExplanation(int32_t row);

constexpr size_t kCodecRowCount = 3;
extern const char* const kCodecNames[kCodecRowCount];
constexpr size_t kPaddingRowCount = 3;
extern const char* const kPaddingNames[kPaddingRowCount];

// The VBR quality list: ten fixed rows (quality 10 x row + 10) and a custom row.
constexpr int32_t kVbrQualityRows = 10;
std::string VbrQualityRowText(int32_t row, int32_t sampleRate);
// The lower and upper bitrates (kbit/s) a fixed row shows at a sample rate; 0 and 0 for any other row.
void VbrQualityRowKbps(int32_t row, int32_t sampleRate, int32_t* lower, int32_t* upper);
std::string CustomQualityRowText(int32_t quality);
// Quality of a VBR quality list row: 10 x row + 10, or for the custom row the
// number after its opening parenthesis.
int32_t QualityOfRow(int32_t row, const char* rowText);

// Sample-rate list row: " 8000 Hz", "44100 Hz", "48000 Hz*" above the source rate.
std::string SampleRateRowText(int32_t rate, int32_t dialogRate);

// Bitrate (kbit/s) and sample rate of a format list row: the leading number,
// or for a custom row the number after the parenthesis; the rate follows the
// first comma and its space.
void ParseFormatRow(const char* rowText, int32_t* kbps, int32_t* rate);

// The description the Add button proposes, e.g. "128 Kbps, Stereo (15.5 KHz)".
std::string ProposedPresetDescription(bool vbr, int32_t quality, int32_t kbps, bool mono, int32_t bandwidth);

// The help file beside the module: its path with the part after the last
// backslash replaced by zeb.hlp.
std::string HelpFileBeside(const std::string& modulePath);
// The help page shipped beside the module, named the same way.
constexpr char kHelpPageName[] = "zebmpeg-help.html";
std::string HelpPageBeside(const std::string& modulePath);
// What Help says when it has nothing to open: the page is missing, or no
// program opens it.
std::string HelpMissingText(const std::string& page, bool pageExists);

// What OK says when every settings key holds another configuration.
std::string StoreFullText(const char* settingsPath);

// Bitrate edit limits on focus loss, in kbit/s.
constexpr int32_t kLowestKbps = 8;
constexpr int32_t kHighestKbps = 320;
constexpr int32_t kLowestStereoKbps = kLowestStereoBitrate / 1000;
int32_t LimitBitrateKbps(int32_t kbps, bool stereoWithoutMono);
