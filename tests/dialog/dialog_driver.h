// Drives the module's dialogs as a user would. The dialog runs modally on
// the test's main thread; a script runs on a second thread and works the
// controls through window messages. Every wait has a deadline, and whatever
// the script leaves open is cancelled, so no test can hang on a window.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace dlgtest {

constexpr DWORD kWaitMs = 8000;

// Without a window manager wine waits two seconds for every captioned window
// it hides. Marking this program's windows unmanaged, before its display
// driver starts, spares each ended dialog that wait; other programs in the
// prefix keep their setting.
inline bool UnmanagedWindowsUnderWine() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  const char* slash = strrchr(path, '\\');
  const std::string key = std::string("Software\\Wine\\AppDefaults\\") + (slash != nullptr ? slash + 1 : path) +
                          "\\X11 Driver";
  HKEY handle = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr) !=
      ERROR_SUCCESS)
    return false;
  const bool done =
      RegSetValueExA(handle, "Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>("N"), 2) == ERROR_SUCCESS;
  RegCloseKey(handle);
  return done;
}
inline const bool kUnmanaged = UnmanagedWindowsUnderWine();
constexpr UINT kSendTimeoutMs = 8000;

inline LRESULT Send(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  DWORD_PTR result = 0;
  SendMessageTimeoutA(window, message, wParam, lParam, SMTO_NORMAL, kSendTimeoutMs, &result);
  return static_cast<LRESULT>(result);
}

inline std::string TextOf(HWND window) {
  char text[2048] = {};
  Send(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  return text;
}

struct FindRequest {
  std::string title;  // empty: any dialog
  HWND exclude;
  HWND found;
};

inline BOOL CALLBACK MatchDialog(HWND window, LPARAM param) {
  auto* request = reinterpret_cast<FindRequest*>(param);
  char cls[32] = {};
  GetClassNameA(window, cls, sizeof cls);
  if (lstrcmpA(cls, "#32770") != 0 || !IsWindowVisible(window) || window == request->exclude) return TRUE;
  char title[512] = {};
  GetWindowTextA(window, title, sizeof title);
  if (!request->title.empty() && request->title != title) return TRUE;
  request->found = window;
  return FALSE;
}

// A visible dialog of the given thread; null when none appears in time.
inline HWND WaitDialog(DWORD thread, const std::string& title, HWND exclude = nullptr, DWORD ms = kWaitMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    FindRequest request{title, exclude, nullptr};
    EnumThreadWindows(thread, &MatchDialog, reinterpret_cast<LPARAM>(&request));
    if (request.found != nullptr) return request.found;
    if (GetTickCount() - start > ms) return nullptr;
    Sleep(10);
  }
}

// Text of a message box: its static controls, joined.
inline BOOL CALLBACK CollectStatic(HWND child, LPARAM param) {
  char cls[32] = {};
  GetClassNameA(child, cls, sizeof cls);
  if (lstrcmpiA(cls, "Static") == 0) *reinterpret_cast<std::string*>(param) += TextOf(child);
  return TRUE;
}
inline std::string MessageText(HWND box) {
  std::string text;
  EnumChildWindows(box, &CollectStatic, reinterpret_cast<LPARAM>(&text));
  return text;
}

// Posted, so the script never waits on a modal window the click opens.
inline void PressLater(HWND dialog, int id) {
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// Waits until a window is gone (a dialog that ended).
inline bool WaitGone(HWND window, DWORD ms = kWaitMs) {
  const DWORD start = GetTickCount();
  while (IsWindow(window) && IsWindowVisible(window)) {
    if (GetTickCount() - start > ms) return false;
    Sleep(10);
  }
  return true;
}

// Polls a condition until it holds; false when it never does in time.
inline bool WaitUntil(const std::function<bool()>& condition, DWORD ms = kWaitMs) {
  const DWORD start = GetTickCount();
  while (!condition()) {
    if (GetTickCount() - start > ms) return false;
    Sleep(10);
  }
  return true;
}

// One dialog window and the controls in it.
struct Dialog {
  HWND window;

  HWND Item(int id) const { return GetDlgItem(window, id); }
  DWORD Thread() const { return GetWindowThreadProcessId(window, nullptr); }
  std::string Text(int id) const { return TextOf(Item(id)); }
  bool Enabled(int id) const { return IsWindowEnabled(Item(id)) != FALSE; }
  bool Shown(int id) const { return (GetWindowLongA(Item(id), GWL_STYLE) & WS_VISIBLE) != 0; }
  bool Checked(int id) const { return Send(Item(id), BM_GETCHECK) == BST_CHECKED; }
  SIZE Size() const {
    RECT r;
    GetWindowRect(window, &r);
    return SIZE{r.right - r.left, r.bottom - r.top};
  }

  std::vector<std::string> Rows(int id) const {
    std::vector<std::string> rows;
    const LRESULT count = Send(Item(id), CB_GETCOUNT);
    for (LRESULT i = 0; i < count; ++i) rows.push_back(Row(id, i));
    return rows;
  }
  std::string Row(int id, LRESULT row) const {
    char text[512] = {};
    if (Send(Item(id), CB_GETLBTEXTLEN, row) >= static_cast<LRESULT>(sizeof text)) return "<too long>";
    Send(Item(id), CB_GETLBTEXT, row, reinterpret_cast<LPARAM>(text));
    return text;
  }
  LRESULT Selection(int id) const { return Send(Item(id), CB_GETCURSEL); }
  std::string SelectedRow(int id) const {
    const LRESULT row = Selection(id);
    return row < 0 ? std::string("<none>") : Row(id, row);
  }
  LRESULT ItemData(int id, LRESULT row) const { return Send(Item(id), CB_GETITEMDATA, row); }

  // A user picking a row: the selection, then the list's notification.
  void Select(int id, LRESULT row) const {
    Send(Item(id), CB_SETCURSEL, row);
    Send(window, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(Item(id)));
  }
  bool SelectText(int id, const std::string& text) const {
    const LRESULT row =
        Send(Item(id), CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str()));
    if (row < 0) return false;
    Select(id, row);
    return true;
  }
  // A mouse click on a button, check box or radio button that opens nothing.
  void Click(int id) const { Send(Item(id), BM_CLICK); }
  void Focus(int id) const { Send(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(id)), TRUE); }
  // Typing into an edit, then moving on to another control.
  void Type(int id, const std::string& text, int next) const {
    Focus(id);
    Send(Item(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    Focus(next);
  }
  void SetText(int id, const std::string& text) const {
    Send(Item(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  // A key pressed on a control: posted, so that the dialog's own message
  // loop hands it on as it does a typed key. Posted to the control rather
  // than to the focus, which another program's window coming and going on
  // a shared display takes away for a moment.
  void PostKey(int id, UINT key) const { PostKeyTo(Item(id), key); }
  static void PostKeyTo(HWND target, UINT key) {
    PostMessageA(target, WM_KEYDOWN, key, 1);
    PostMessageA(target, WM_KEYUP, key, 1u | 0xC0000000u);
  }
  // A letter typed with Alt held while the control has the focus.
  void PostAltLetter(int id, char letter) const {
    PostMessageA(Item(id), WM_SYSCHAR, static_cast<unsigned char>(letter), 1 | (1 << 29));
  }
  // The control with the focus; null while the window is not active.
  HWND Focused() const {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(Thread(), &info) ? info.hwndFocus : nullptr;
  }
  int FocusedId() const { return GetDlgCtrlID(Focused()); }
};

struct ScriptContext {
  DWORD dialogThread;
  std::string title;
  std::function<void(Dialog&)> script;
  bool opened;
};

inline BOOL CALLBACK CancelDialog(HWND window, LPARAM) {
  char cls[32] = {};
  GetClassNameA(window, cls, sizeof cls);
  if (lstrcmpA(cls, "#32770") == 0) {
    // A message box has No or OK instead of Cancel.
    for (int id : {IDCANCEL, IDNO, IDOK})
      if (GetDlgItem(window, id) != nullptr) {
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
        break;
      }
  }
  return TRUE;
}

inline DWORD WINAPI RunScript(LPVOID param) {
  auto* context = static_cast<ScriptContext*>(param);
  HWND window = WaitDialog(context->dialogThread, context->title);
  context->opened = window != nullptr;
  if (window == nullptr) return 0;
  Dialog dialog{window};
  context->script(dialog);
  // Whatever is still open is cancelled, innermost first, until the dialog has ended.
  for (int round = 0; round < 50 && IsWindow(window); ++round) {
    EnumThreadWindows(context->dialogThread, &CancelDialog, 0);
    Sleep(100);
  }
  return 0;
}

// Calls show() on this thread (it opens a modal dialog titled title and
// returns its end value) while script drives the dialog from another thread.
// opened reports whether the dialog appeared at all.
inline int32_t RunDialog(const std::string& title, const std::function<int32_t()>& show,
                         const std::function<void(Dialog&)>& script, bool* opened = nullptr) {
  ScriptContext context{GetCurrentThreadId(), title, script, false};
  HANDLE thread = CreateThread(nullptr, 0, &RunScript, &context, 0, nullptr);
  const int32_t result = show();
  WaitForSingleObject(thread, 30000);
  CloseHandle(thread);
  if (opened != nullptr) *opened = context.opened;
  return result;
}

}  // namespace dlgtest
