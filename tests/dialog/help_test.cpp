// Help in the options dialog, button and F1, as a user meets it: the classic
// help file when it lies beside the module; else the help page shipped
// beside it, opened by the program the system names for web pages; else a
// message that says where the page belongs. Each case loads a copy of the
// module from a folder of its own with the files it needs.
//
// It registers a program for .html files, so run_in_own_prefix.py runs it
// in a wine prefix of its own (ZEB_OWN_PREFIX); help_viewer.cpp stands in
// for the browser and writes down what it was asked to open.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

#include "tests/dialog/options_fixture.h"

namespace {

using dlgtest::Dialog;
using dlgtest::Send;

std::string WindowsPath(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::string Folder(const std::string& path) { return path.substr(0, path.rfind('\\') + 1); }

bool SetDefault(HKEY root, const std::string& key, const std::string& value) {
  HKEY handle = nullptr;
  if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr) != ERROR_SUCCESS)
    return false;
  const bool done = RegSetValueExA(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
  RegCloseKey(handle);
  return done;
}

// What a classic help viewer is asked: the request arrives at the window of
// class MS_WINHELP as a copied block of size, command, data, two offsets.
struct HelpRequest {
  int count = 0;
  unsigned command = 0;
  std::string file;
  std::string keyword;
};
HelpRequest g_help;

LRESULT CALLBACK HelpViewer(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_COPYDATA) return DefWindowProcA(window, message, wParam, lParam);
  const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  const auto* block = static_cast<const char*>(copy->lpData);
  const auto word = [&](size_t offset) {
    return static_cast<unsigned>(static_cast<uint8_t>(block[offset]) | static_cast<uint8_t>(block[offset + 1]) << 8);
  };
  ++g_help.count;
  g_help.command = word(2);
  const unsigned fileOffset = word(12);
  const unsigned dataOffset = word(14);
  g_help.file = fileOffset != 0 ? block + fileOffset : "";
  g_help.keyword = dataOffset != 0 ? block + dataOffset : "";
  return TRUE;
}

class HelpTest : public dlgtest::OptionsDialogFixture {
 protected:
  void SetUp() override {
    OptionsDialogFixture::SetUp();
    if (std::getenv("ZEB_OWN_PREFIX") == nullptr) GTEST_SKIP() << "registers a program for .html files";
    const char* page = std::getenv("ZEB_HELP_PAGE");
    ASSERT_NE(page, nullptr) << "ZEB_HELP_PAGE names no help page";
    page_ = WindowsPath(page);
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, sizeof self);
    viewer_ = Folder(self) + "dialog_help_viewer.exe";
    record_ = folder_ + "\\opened.txt";
    DeleteFileA(record_.c_str());
    SetEnvironmentVariableA("ZEB_HELP_RECORD", record_.c_str());
    ASSERT_TRUE(SetDefault(HKEY_LOCAL_MACHINE, "Software\\Classes\\.html", "ZebHelpViewer"));
    ASSERT_TRUE(SetDefault(HKEY_LOCAL_MACHINE, "Software\\Classes\\ZebHelpViewer\\shell\\open\\command",
                           "\"" + viewer_ + "\" \"%1\""));
  }

  // The module copied into the case's folder, with the help files asked for.
  void LoadCopy(bool helpFile, bool page) {
    const std::string module = folder_ + "\\zebmpeg.flt";
    DeleteFileA((folder_ + "\\zeb.hlp").c_str());
    DeleteFileA((folder_ + "\\zebmpeg-help.html").c_str());
    ASSERT_TRUE(CopyFileA(WindowsPath(std::getenv("ZEB_FILTER")).c_str(), module.c_str(), FALSE));
    if (helpFile) dlgtest::OptionsDialogFixture::WriteFileBytes(folder_ + "\\zeb.hlp", "not read");
    if (page) {
      ASSERT_TRUE(CopyFileA(page_.c_str(), (folder_ + "\\zebmpeg-help.html").c_str(), FALSE));
    }
    module_ = filterhost::LoadFilterModule(module.c_str(), folder_.c_str());
    ASSERT_NE(module_, nullptr);
    filterhost::FilterExports exports;
    ASSERT_EQ(filterhost::BindExports(module_, &exports), nullptr);
    getOptions_ = exports.getOptions;
  }

  // What the stand-in browser was started with, once it has written it down.
  std::string Opened() const {
    std::string text;
    dlgtest::WaitUntil([&] {
      text = dlgtest::FileBytes(record_);
      return !text.empty();
    });
    DeleteFileA(record_.c_str());
    return text;
  }

  // The Help button, or what F1 sends: WM_HELP, from a thread of its own,
  // since a message box may keep the call waiting until it is answered.
  void AskForHelp(const Dialog& d, bool withF1) {
    if (!withF1) {
      dlgtest::PressLater(d.window, IDC_HELP_BUTTON);
      return;
    }
    EndHelpRequest();
    helpWindow_ = d.window;
    helpThread_ = CreateThread(nullptr, 0, &SendHelp, this, 0, nullptr);
  }
  static DWORD WINAPI SendHelp(LPVOID param) {
    auto* self = static_cast<HelpTest*>(param);
    HELPINFO info = {};
    info.cbSize = sizeof info;
    info.iContextType = HELPINFO_WINDOW;
    info.iCtrlId = IDC_PRESETS;
    SendMessageA(self->helpWindow_, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
    return 0;
  }
  void EndHelpRequest() {
    if (helpThread_ == nullptr) return;
    WaitForSingleObject(helpThread_, dlgtest::kWaitMs);
    CloseHandle(helpThread_);
    helpThread_ = nullptr;
  }
  void TearDown() override {
    EndHelpRequest();
    OptionsDialogFixture::TearDown();
  }

  std::string page_;
  std::string viewer_;
  std::string record_;
  HWND helpWindow_ = nullptr;
  HANDLE helpThread_ = nullptr;
};

TEST_F(HelpTest, TheClassicHelpFileGoesToTheHelpViewer) {
  // A stand-in viewer on this thread, so no help program is started.
  WNDCLASSA viewerClass = {};
  viewerClass.lpfnWndProc = HelpViewer;
  viewerClass.hInstance = GetModuleHandleA(nullptr);
  viewerClass.lpszClassName = "MS_WINHELP";
  RegisterClassA(&viewerClass);
  HWND viewer = CreateWindowA("MS_WINHELP", "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, GetModuleHandleA(nullptr),
                              nullptr);
  ASSERT_NE(viewer, nullptr);
  g_help = HelpRequest{};
  LoadCopy(true, true);
  Open(44100, 2, 0, [&](Dialog& d) {
    for (bool withF1 : {false, true}) {
      AskForHelp(d, withF1);
      ASSERT_TRUE(dlgtest::Settle(d));
      EndHelpRequest();
    }
    EXPECT_TRUE(IsWindowVisible(d.window)) << "the dialog goes on after Help";
    d.Click(IDCANCEL);
  });
  DestroyWindow(viewer);
  UnregisterClassA("MS_WINHELP", GetModuleHandleA(nullptr));
  EXPECT_EQ(g_help.count, 2);
  EXPECT_EQ(g_help.command, static_cast<unsigned>(HELP_KEY));
  EXPECT_EQ(g_help.file, folder_ + "\\zeb.hlp");
  EXPECT_EQ(g_help.keyword, "Main");
  EXPECT_EQ(dlgtest::FileBytes(record_), "") << "the page was opened as well";
}

TEST_F(HelpTest, WithoutTheHelpFileThePageIsOpened) {
  LoadCopy(false, true);
  const std::string page = folder_ + "\\zebmpeg-help.html";
  Open(44100, 2, 0, [&](Dialog& d) {
    for (bool withF1 : {false, true}) {
      SCOPED_TRACE(withF1 ? "F1" : "the Help button");
      AskForHelp(d, withF1);
      EXPECT_EQ(Opened(), "\"" + viewer_ + "\" \"" + page + "\"");
      EXPECT_EQ(dlgtest::WaitDialog(d.Thread(), dlgtest::kTitle, d.window, 300), nullptr) << "a message as well";
    }
    EXPECT_TRUE(IsWindowVisible(d.window));
    d.Click(IDCANCEL);
  });
}

TEST_F(HelpTest, WithoutAPageOrAProgramForItHelpSaysWhere) {
  struct Case {
    const char* name;
    bool page, program;
    const char* says;
  };
  const Case cases[] = {{"no page", false, true, "The help page is missing"},
                        {"no program for web pages", true, false, "No program on this computer opens"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (module_ != nullptr) FreeLibrary(module_);
    LoadCopy(false, c.page);
    if (!c.program) {
      ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Classes\\.html"), ERROR_SUCCESS);
    }
    Open(44100, 2, 0, [&](Dialog& d) {
      SCOPED_TRACE(c.name);  // a trace holds on its own thread only
      for (bool withF1 : {false, true}) {
        SCOPED_TRACE(withF1 ? "F1" : "the Help button");
        AskForHelp(d, withF1);
        HWND box = dlgtest::WaitDialog(d.Thread(), dlgtest::kTitle, d.window);
        ASSERT_NE(box, nullptr) << "Help showed nothing";
        const std::string text = dlgtest::MessageText(box);
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_NE(text.find(folder_ + "\\zebmpeg-help.html"), std::string::npos) << text;
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        ASSERT_TRUE(dlgtest::WaitGone(box));
      }
      EXPECT_TRUE(IsWindowVisible(d.window));
      d.Click(IDCANCEL);
    });
    EXPECT_EQ(dlgtest::FileBytes(record_), "");
  }
}

}  // namespace
