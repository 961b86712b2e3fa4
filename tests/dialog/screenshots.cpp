// Opens the options dialog in a chosen state and holds it while a script on
// the Linux side captures the screen. Usage:
//   dialog_screenshots VIEW READY DONE
// VIEW is simple, advanced or add. READY receives the window's screen
// rectangle ("x y width height") once the dialog is arranged; the dialog is
// cancelled when DONE exists, or after 30 seconds.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dialog/resource.h"
#include "tests/common/filter_loader.h"
#include "tests/dialog/dialog_driver.h"

namespace {

void Hold(HWND shown, const char* ready, const char* done, int x, int y) {
  SetWindowPos(shown, HWND_TOP, x, y, 0, 0, SWP_NOSIZE);
  Sleep(1500);  // let it reach the screen
  RECT r;
  GetWindowRect(shown, &r);
  if (FILE* f = std::fopen(ready, "w")) {
    std::fprintf(f, "%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    std::fclose(f);
  }
  for (int i = 0; i < 300 && GetFileAttributesA(done) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: dialog_screenshots simple|advanced|add READY DONE\n");
    return 2;
  }
  const std::string view = argv[1];
  const std::string folder = zebtest::ScratchPath("screenshots");
  CreateDirectoryA(folder.c_str(), nullptr);
  DeleteFileA(zebtest::SettingsFileIn(folder).c_str());
  WritePrivateProfileStringA("MP3 Filter", "Advanced", view == "advanced" ? "1" : "0",
                             zebtest::SettingsFileIn(folder).c_str());
  const zebtest::FilterExports exports = zebtest::LoadFilterExports(folder);
  HMODULE module = exports.module;
  auto getOptions = exports.getOptions;
  if (getOptions == nullptr) {
    std::fprintf(stderr, "ZEB_FILTER does not load\n");
    return 1;
  }
  const char* ready = argv[2];
  const char* done = argv[3];
  dlgtest::RunDialog(
      "MPEG-1 Layer 3 Encoder Options", [&] { return getOptions(nullptr, module, 44100, 2, 16, 0); },
      [&](dlgtest::Dialog& d) {
        d.SelectText(IDC_PRESETS, "128 Kbps Stereo (Fast / FM Radio)");
        if (view == "add") {
          d.Focus(IDC_ADD);
          dlgtest::PressLater(d.window, IDC_ADD);
          HWND add = dlgtest::WaitDialog(d.Thread(), "Add Preset", d.window);
          if (add == nullptr) return;
          dlgtest::Dialog{add}.SetText(IDC_PRESET_NAME, "Evening News");
          // Clear of its owner: without a window manager wine leaves an owned
          // window that overlaps its owner unpainted.
          RECT owner;
          GetWindowRect(d.window, &owner);
          Hold(add, ready, done, owner.right + 16, 16);
        } else {
          d.Focus(view == "advanced" ? IDC_BANDWIDTH : IDC_FORMAT_LIST);
          Hold(d.window, ready, done, 16, 16);
        }
      });
  FreeLibrary(module);
  return 0;
}
