// The options dialog's two pictures at the size their boxes take on this
// screen. A box is given in dialog units, so it grows with the dialog's font
// and the DPI; a bitmap does not. Each picture is drawn twice (for boxes near
// 96 DPI and near twice that), and the drawing nearest the box is scaled to it.
#include <windows.h>

#include "dialog/options_dialog.h"
#include "dialog/resource.h"

namespace {

struct Picture {
  int control;
  int drawings[2];  // small, large
};

constexpr Picture kPictures[] = {
    {IDC_SPEAKER_PICTURE, {IDB_SPEAKER, IDB_SPEAKER_LARGE}},
    {IDC_BANNER_PICTURE, {IDB_BANNER, IDB_BANNER_LARGE}},
};

SIZE BitmapSize(HBITMAP bitmap) {
  BITMAP info{};
  if (GetObjectA(bitmap, sizeof info, &info) == 0) return SIZE{0, 0};
  return SIZE{info.bmWidth, info.bmHeight};
}

// The drawing at the box's size, or scaled from the smallest drawing that is
// at least as large (the largest when none is): scaling down blurs least.
HBITMAP DrawingFor(HINSTANCE module, const Picture& picture, SIZE box) {
  HBITMAP chosen = nullptr;
  for (int id : picture.drawings) {
    HBITMAP drawing = LoadBitmapA(module, MAKEINTRESOURCEA(id));
    if (drawing == nullptr) continue;
    if (chosen != nullptr) {
      const SIZE size = BitmapSize(chosen);
      if (size.cx >= box.cx && size.cy >= box.cy) {
        DeleteObject(drawing);
        break;
      }
      DeleteObject(chosen);
    }
    chosen = drawing;
  }
  if (chosen == nullptr) return nullptr;
  const SIZE size = BitmapSize(chosen);
  if (size.cx == box.cx && size.cy == box.cy) return chosen;

  HBITMAP scaled = nullptr;
  HDC screen = GetDC(nullptr);
  HDC from = CreateCompatibleDC(screen);
  HDC to = CreateCompatibleDC(screen);
  if (from != nullptr && to != nullptr) scaled = CreateCompatibleBitmap(screen, box.cx, box.cy);
  if (scaled != nullptr) {
    HGDIOBJ oldFrom = SelectObject(from, chosen);
    HGDIOBJ oldTo = SelectObject(to, scaled);
    // Averages the pixels it folds together instead of dropping some.
    SetStretchBltMode(to, HALFTONE);
    SetBrushOrgEx(to, 0, 0, nullptr);
    const BOOL drawn = StretchBlt(to, 0, 0, box.cx, box.cy, from, 0, 0, size.cx, size.cy, SRCCOPY);
    SelectObject(to, oldTo);
    SelectObject(from, oldFrom);
    if (!drawn) {
      DeleteObject(scaled);
      scaled = nullptr;
    }
  }
  if (to != nullptr) DeleteDC(to);
  if (from != nullptr) DeleteDC(from);
  ReleaseDC(nullptr, screen);
  DeleteObject(chosen);
  return scaled;
}

}  // namespace

void FitPictures(HWND dialog, HINSTANCE module) {
  for (const Picture& picture : kPictures) {
    HWND control = GetDlgItem(dialog, picture.control);
    RECT box{};
    if (control == nullptr || !GetClientRect(control, &box) || box.right <= 0 || box.bottom <= 0) continue;
    HBITMAP drawing = DrawingFor(module, picture, SIZE{box.right, box.bottom});
    // Without one the template's picture stays.
    if (drawing == nullptr) continue;
    auto old = reinterpret_cast<HGDIOBJ>(
        SendMessageA(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(drawing)));
    if (old != nullptr && old != drawing) DeleteObject(old);
  }
}

void ReleasePictures(HWND dialog) {
  for (const Picture& picture : kPictures) {
    HWND control = GetDlgItem(dialog, picture.control);
    if (control == nullptr) continue;
    auto image = reinterpret_cast<HGDIOBJ>(SendMessageA(control, STM_SETIMAGE, IMAGE_BITMAP, 0));
    if (image != nullptr) DeleteObject(image);
  }
}
