// The options dialog opened and closed many times with the module loaded once:
// every bitmap, font and brush it takes goes back when it closes, so GDI and
// USER objects and handles stay flat.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/filter_loader.h"
#include "tests/common/process_counters.h"
#include "tests/dialog/dialog_driver.h"

namespace {

constexpr int kDialogCycles = 200;
// Wine keeps a few regions and brushes of its own once a dialog has painted,
// so the counts are compared after a warm-up, as the highest of a window of
// readings, one after each close.
constexpr int kWarmUpCycles = 20;
constexpr int kWindow = 10;
constexpr char kTitle[] = "MPEG-1 Layer 3 Encoder Options";

// The images the dialog's picture controls show.
BOOL CALLBACK CollectImage(HWND child, LPARAM param) {
  char cls[32] = {};
  GetClassNameA(child, cls, sizeof cls);
  if (lstrcmpiA(cls, "Static") != 0) return TRUE;
  if ((GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) != SS_BITMAP) return TRUE;
  const auto image = reinterpret_cast<HGDIOBJ>(dlgtest::Send(child, STM_GETIMAGE, IMAGE_BITMAP));
  if (image != nullptr) reinterpret_cast<std::vector<HGDIOBJ>*>(param)->push_back(image);
  return TRUE;
}

TEST(DialogCycles, OpenAndCloseLeavesNothingBehind) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the dialog tests need an X display (DISPLAY, e.g. Xvfb)";
  const std::string folder = zebtest::ScratchPath("dialog-ini");
  CreateDirectoryA(folder.c_str(), nullptr);
  const zebtest::FilterExports e = zebtest::LoadFilterExports(folder);
  ASSERT_NE(e.module, nullptr) << "ZEB_FILTER does not load";

  zebtest::Counters warm{};
  zebtest::Counters end{};
  zebtest::Counters before{};
  zebtest::Counters first{};
  int notOpened = 0;
  int imagesKept = 0;
  for (int i = 0; i < kDialogCycles; ++i) {
    if (i == 0) before = zebtest::ReadCounters();
    std::vector<HGDIOBJ> images;
    bool opened = false;
    dlgtest::RunDialog(
        kTitle, [&] { return e.getOptions(nullptr, e.module, 44100, 2, 16, 0); },
        [&](dlgtest::Dialog& d) {
          // Painted in full before it closes, as a user would see it, however busy the machine.
          RedrawWindow(d.window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
          dlgtest::Send(d.window, WM_NULL);
          EnumChildWindows(d.window, &CollectImage, reinterpret_cast<LPARAM>(&images));
          dlgtest::PressLater(d.window, IDCANCEL);
          // Gone, not only hidden: the driver then has nothing left to cancel and no reason to wait.
          dlgtest::WaitUntil([&] { return IsWindow(d.window) == FALSE; });
        },
        &opened);
    if (!opened) ++notOpened;
    if (i == 0) {
      EXPECT_EQ(images.size(), 2u) << "the dialog shows two pictures";
    }
    for (HGDIOBJ image : images) {
      if (GetObjectType(image) != 0) ++imagesKept;
    }
    if (i == 0) first = zebtest::ReadCounters();
    if (i >= kWarmUpCycles - kWindow && i < kWarmUpCycles) warm = zebtest::Highest(warm, zebtest::ReadCounters());
    if (i >= kDialogCycles - kWindow) end = zebtest::Highest(end, zebtest::ReadCounters());
  }
  FreeLibrary(e.module);
  const int measured = kDialogCycles - kWarmUpCycles;  // between the ends of the two windows
  zebtest::Print("options dialog", before, first, warm, end, measured);
  EXPECT_EQ(notOpened, 0);
  EXPECT_EQ(imagesKept, 0) << "pictures of closed dialogs still exist";
  EXPECT_LE(end.gdiObjects, warm.gdiObjects) << "GDI objects grew over " << measured << " dialogs";
  EXPECT_LE(end.userObjects, warm.userObjects) << "USER objects grew over " << measured << " dialogs";
  EXPECT_LE(end.handles, warm.handles) << "handles grew over " << measured << " dialogs";
}

}  // namespace
