// The format list of the options dialog, filled from the encoder engine.
#include <memory>
#include <string>

#include "dialog/options_dialog.h"
#include "dialog/resource.h"
#include "formats/sample_rates.h"
#include "dialog/suggest.h"

namespace {

struct EncoderRelease {
  void operator()(Encoder* encoder) const { EncoderDestroy(encoder); }
};

}  // namespace

void FillFormatList(HWND dialog, const EncoderSettings& settings, int32_t sampleRate, int32_t channels,
                    int32_t bitsPerSample) {
  if (sampleRate > kHighestSupportedRate) return;
  if (settings.vbr != 0) return;  // the VBR quality list stands in for it

  // The rows below allocate, and a refused one throws: the engine must not be lost with them.
  Encoder* created = nullptr;
  const bool made = EncoderCreate(&created, sampleRate, channels, CodecModeFor(settings)) == kEncoderOk;
  const std::unique_ptr<Encoder, EncoderRelease> encoder(created);
  const EncoderFormats* formats = made ? EncoderFormatList(encoder.get()) : nullptr;
  HWND list = GetDlgItem(dialog, IDC_FORMAT_LIST);
  SendMessageA(list, CB_RESETCONTENT, 0, 0);
  std::string matching;
  for (const FormatRow& row : BuildFormatRows(formats, settings, sampleRate, bitsPerSample)) {
    SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.text.c_str()));
    if (row.matches) matching = row.text;
  }
  // Selected once every row is in: a row sorted in before a selected one
  // moves the selection on, but not the row the keys move from.
  const LRESULT position =
      SendMessageA(list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(matching.c_str()));
  SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(position), 0);
}
