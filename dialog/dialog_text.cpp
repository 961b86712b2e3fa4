/*
 * Holds the wording of the options dialog and turns numbers into list rows and rows back into
 * numbers, without touching a window. Explanations come from fixed tables, found by control id or
 * by codec row. Row writers and row readers form pairs: what CustomQualityRowText writes,
 * QualityOfRow reads, so a change to a row's wording has to keep its digits, parenthesis and comma
 * where the reader looks. The VBR rows scale a table of bitrates by the source rate. Nothing is
 * kept between calls, and row numbers are checked before they index a table.
 */
#include "dialog/dialog_text.h"

#include <cstdio>
#include <cstring>

#include "dialog/resource.h"
#include "settings/config.h"

namespace {

// The OK and Cancel buttons carry the standard dialog ids.
constexpr int32_t kOkButton = 1;
constexpr int32_t kCancelButton = 2;

struct Explanation {
  int32_t controlId;
  const char* text;
};

constexpr char kCbrText[] =
    "Constant Bitrate (CBR) encoding will use the same bitrate throughout the entire file.  This is the most "
    "common method and is most predictable for bandwidth and file size.";
constexpr char kVbrText[] =
    "Variable Bitrate (VBR) encoding will use higher bitrates for more complex material, and lower bitrates for "
    "simpler material.  Just choose the quality level you would like from 10 (lowest quality but smallest files) "
    "to 100 (highest quality but largest files).";

// ExplanationText takes the first entry with the id, so an id listed twice would show its first
// text only. Each mode button shares its text with the list that stands for the same mode.
constexpr Explanation kExplanations[] = {
    {kOkButton, "Press OK when you have chosen the format you wish to encode with."},
    {kCancelButton,
     "Press Cancel if you do not wish to use these encoding options.  The previous set of options will be used "
     "instead."},
    {IDC_ADD, "Add a preset to the list based on the current settings."},
    {IDC_DELETE, "Delete the selected preset from the list."},
    {IDC_CBR, kCbrText},
    {IDC_FORMAT_LIST, kCbrText},
    {IDC_VBR, kVbrText},
    {IDC_VBR_LIST, kVbrText},
    {IDC_CRC,
     "CRC Checksums can be added to the audio stream so that content can be verified for any errors in the stream "
     "when decoded."},
    {IDC_PRIVATE, "Set the Private bit.  Each MPEG frame will have its private bit set if this is checked."},
    {IDC_COPYRIGHT, "Set the Copyrighted bit if the audio is copyrighted."},
    {IDC_ORIGINAL, "Set the Original Copy bit if the file is located on it's original media."},
    {IDC_PADDING,
     "Choose ISO Padding by default.  If for some reason the decoder being used needs no padding, or always needs "
     "padding then change this option."},
    {IDC_MONO,
     "Convert stereo source material to mono when saving.  This is only allowed for Constant Bitrate encoding."},
    {IDC_BITRATE,
     "Higher bitrates make larger but higher quality files.  For example, use 32 Kbps or less for mono speech, or "
     "128 Kbps or more for stereo music."},
    {IDC_BANDWIDTH,
     "The Bandwidth frequency is the highest frequency that will be encoded.  Lower bandwidths help eliminate "
     "'tinkly' and 'phasey' effects but at the expense of reducing the higher frequencies."},
    {IDC_QUALITY,
     "Set to 1 for Lowest Quality but smallest file size and up to 100 for Highest Quality but largest file size.  "
     "Generally a setting of about 70 is the best tradeoff for quality and file size."},
    {IDC_HELP_BUTTON, "Press Help to bring up the help file for this codec."},
    {IDC_MIDSIDE,
     "For lower bitrates, allow combining the left and right channels using a Mid-Side method which preserves "
     "surround-sound information.  The common audio is saved in one channel while the difference between the "
     "channels is saved in the other."},
    {IDC_INTENSITY,
     "For lower bitrates, allow combining the left and right channels by saving some frequencies as mono and "
     "placing them in the stereo field based on the intensity of the sound.  This should not be used if the stereo "
     "audio contains surround encoded material."},
    {IDC_VIEW_SWITCH,
     "More advanced options can be chosen by clicking 'Advanced'.  Just click 'Simple' to go back to the simpler "
     "view."},
    {IDC_SAMPLE_RATE,
     "Sample Rate of destination file.  This the sample rate that will be used by the decoder.  Not all sample "
     "rates are valid for a particular bitrate!"},
};

constexpr const char* kCodecExplanations[kCodecRowCount] = {
    "The Fast Codec is an extremely fast algorithm for encoding, and generally does very good job at lower "
    "bitrates, as well as giving more high frequency detail without unwanted artifacts.  Depending on the type of "
    "audio, one codec may do better than the other.",
    "The Alternate Codec uses a different model for encoding, and can be more complete at bitrates above 160 "
    "kbps.  Depending on the type of audio, one codec may do better than the other.",
    "The Alternate Codec at the High setting takes much longer to encode, but is higher quality than when used at "
    "the Medium Quality setting.",
};

// One fixed row of the VBR quality list. Its quality number is not stored: it follows from the
// position, 10 * row + 10, so the fourth entry stands for quality 40.
struct QualityRow {
  int32_t lowerBase;  // kbit/s at 40000 Hz and above
  int32_t upperBase;
  const char* name;
};

constexpr QualityRow kQualityRows[kVbrQualityRows] = {
    {80, 95, "Lowest Quality"},     {85, 100, "Lower Quality"},    {90, 115, "Low Quality"},
    {100, 125, "Low Quality"},      {105, 140, "Average Quality"}, {110, 150, "Average Quality"},
    {125, 175, "High Quality"},     {135, 195, "High Quality"},    {145, 220, "Higher Quality"},
    {150, 240, "Highest Quality"},
};

// Lower source rates give proportionally lower VBR bitrates.
double QualityRateFactor(int32_t sampleRate) {
  if (sampleRate < 20000) return 0.5;
  if (sampleRate < 30000) return 0.667;
  if (sampleRate < 40000) return 0.85;
  return 1.0;
}

// Rounded to a multiple of 5 kbit/s.
int32_t ScaledEstimate(int32_t base, double factor) {
  // Adding 2.5 before the cut to a whole number of fives makes it round to the nearest: 80 at 0.85
  // is 68, then 70.5 * 0.2 = 14.1, cut to 14, which gives 70.
  return static_cast<int32_t>((base * factor + 2.5) * 0.2) * 5;
}

constexpr size_t kRowTextSize = 96;

}  // namespace

// The dialog adds these in order and takes the row number as the codec field of the settings, so
// moving a name changes what a stored number means. kCodecExplanations follows the same order.
const char* const kCodecNames[kCodecRowCount] = {"Fast Codec (High Quality)", "Alternate Codec (Medium)",
                                                 "Alternate Codec (High)"};
// The row number is the padding field of the settings, so this order is fixed in the same way.
const char* const kPaddingNames[kPaddingRowCount] = {"ISO Padding", "No Padding", "Always Pad"};

const char* ExplanationText(int32_t controlId) {
  for (const Explanation& e : kExplanations)
    if (e.controlId == controlId) return e.text;
  return nullptr;
}

const char* CodecExplanation(int32_t row) {
  if (row < 0 || row >= static_cast<int32_t>(kCodecRowCount)) return nullptr;
  return kCodecExplanations[row];
}

void VbrQualityRowKbps(int32_t row, int32_t sampleRate, int32_t* lower, int32_t* upper) {
  *lower = *upper = 0;
  // The custom row, number 10, has no table entry and leaves with the zeros set above.
  if (row < 0 || row >= kVbrQualityRows) return;
  // Row 6 at 22050 Hz: the factor 0.667 turns 125 into 83.375 and 175 into 116.725, shown as 85
  // and 115.
  const double factor = QualityRateFactor(sampleRate);
  *lower = ScaledEstimate(kQualityRows[row].lowerBase, factor);
  *upper = ScaledEstimate(kQualityRows[row].upperBase, factor);
}

std::string VbrQualityRowText(int32_t row, int32_t sampleRate) {
  if (row < 0 || row >= kVbrQualityRows) return std::string();
  int32_t lower = 0, upper = 0;
  VbrQualityRowKbps(row, sampleRate, &lower, &upper);
  char text[kRowTextSize];
  // The leading space keeps 10..90 ahead of 100 in the sorted list.
  std::snprintf(text, sizeof text, "%s%d - (%d-%d Kbps), %s", row < kVbrQualityRows - 1 ? " " : "", 10 * row + 10,
                lower, upper, kQualityRows[row].name);
  return text;
}

std::string CustomQualityRowText(int32_t quality) {
  char text[kRowTextSize];
  std::snprintf(text, sizeof text, "Custom (%d)", quality);
  return text;
}

// The fixed rows are known by position alone; their text also has an opening parenthesis, but a
// bitrate follows it. Other rows are read from the text: "Custom (75)" gives 75. A null text, or
// one without a parenthesis, gives 0.
int32_t QualityOfRow(int32_t row, const char* rowText) {
  if (row >= 0 && row < kVbrQualityRows) return 10 * row + 10;
  const char* paren = rowText != nullptr ? std::strchr(rowText, '(') : nullptr;
  return paren != nullptr ? ReadDecimal(paren + 1) : 0;
}

// The space and the star leave the number readable, so FindSampleRateRow can find a row by its
// rate whether or not it is starred.
std::string SampleRateRowText(int32_t rate, int32_t dialogRate) {
  char text[kRowTextSize];
  std::snprintf(text, sizeof text, rate > dialogRate ? "%s%d Hz*" : "%s%d Hz", rate < 10000 ? " " : "", rate);
  return text;
}

void ParseFormatRow(const char* rowText, int32_t* kbps, int32_t* rate) {
  *kbps = 0;
  *rate = 0;
  if (rowText == nullptr) return;
  // A custom row starts with a word, so its bitrate has to be sought behind the parenthesis; the
  // rate is found the same way for both kinds.
  if (std::strncmp(rowText, "Custom", 6) == 0) {
    const char* paren = std::strchr(rowText, '(');
    if (paren != nullptr) *kbps = ReadDecimal(paren + 1);
  } else {
    *kbps = ReadDecimal(rowText);
  }
  const char* comma = std::strchr(rowText, ',');
  if (comma != nullptr) *rate = ReadDecimal(comma + 1);  // the integer rule skips its space
}

std::string ProposedPresetDescription(bool vbr, int32_t quality, int32_t kbps, bool mono, int32_t bandwidth) {
  // 15460 Hz becomes 155 hundreds and is written as 15.5; 15440 Hz becomes 154 and is written as
  // 15.4. The sum is made in 64 bits so that adding 50 cannot overflow, and a bandwidth of zero or
  // less is written as 0.0.
  const int64_t hundreds = bandwidth > 0 ? (static_cast<int64_t>(bandwidth) + 50) / 100 : 0;  // nearest 100 Hz
  char text[kRowTextSize];
  std::snprintf(text, sizeof text, vbr ? "VBR %d%s (%d.%01d KHz)" : "%d Kbps%s (%d.%01d KHz)", vbr ? quality : kbps,
                mono ? ", Mono" : ", Stereo", static_cast<int32_t>(hundreds / 10), static_cast<int32_t>(hundreds % 10));
  return text;
}

namespace {

std::string FileBeside(const std::string& modulePath, const char* name) {
  // The backslash is kept with the folder. A path without one gives the bare name.
  const size_t slash = modulePath.rfind('\\');
  return (slash == std::string::npos ? std::string() : modulePath.substr(0, slash + 1)) + name;
}

}  // namespace

std::string HelpFileBeside(const std::string& modulePath) { return FileBeside(modulePath, "zeb.hlp"); }

std::string HelpPageBeside(const std::string& modulePath) { return FileBeside(modulePath, kHelpPageName); }

std::string HelpMissingText(const std::string& page, bool pageExists) {
  if (pageExists)
    return "No program on this computer opens the help page. Open it in a web browser:\r\n\r\n" + page;
  return "The help page is missing. It belongs in the filter's folder, beside the filter itself:\r\n\r\n" + page +
         "\r\n\r\nCopy it there from the filter's package to read it from Help.";
}

// A std::string cannot take a null pointer, so a null path adds an empty text instead.
std::string StoreFullText(const char* settingsPath) {
  return std::string(
             "These settings cannot be kept: the settings file already holds 998 other sets of settings, as many "
             "as it can.\r\n\r\n"
             "To save now, choose settings you have saved with before, or press Cancel.\r\n\r\n"
             "To make room, close the editor and delete some of the lines Key1 to Key998 in the [Configurations] "
             "section of the settings file. A format whose line is deleted is saved with the default settings "
             "from then on. The settings file is:\r\n\r\n") +
         (settingsPath != nullptr ? settingsPath : "");
}

// The stereo floor comes last because it is above the general one: 5 rises to 8, and for stereo on
// to 20, while 640 falls to 320.
int32_t LimitBitrateKbps(int32_t kbps, bool stereoWithoutMono) {
  if (kbps < kLowestKbps) kbps = kLowestKbps;
  if (kbps > kHighestKbps) kbps = kHighestKbps;
  if (stereoWithoutMono && kbps < kLowestStereoKbps) kbps = kLowestStereoKbps;
  return kbps;
}
