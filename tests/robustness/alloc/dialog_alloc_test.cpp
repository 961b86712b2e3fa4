// Allocation failure along the options dialog as a user works it: the
// module's N-th runtime allocation (malloc, calloc, realloc, and so its
// operator new) is refused while a script picks presets, formats and modes,
// types, adds, replaces and deletes presets and presses OK, for N = 1, 1 + s,
// 1 + 2s, ... while the flow makes at least N calls. Each time the dialog
// ends, the export gives 0 or a key of the store, every block the module
// took (runtime, global, local and heap) is given back, and the next run
// without a failure stores the normal settings again.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialog/resource.h"
#include "settings/config.h"
#include "tests/common/filter_loader.h"
#include "tests/dialog/dialog_driver.h"
#include "tests/robustness/alloc/module_imports.h"

namespace {

using allocsweep::TheCounter;
using dlgtest::Dialog;

constexpr char kOptionsTitle[] = "MPEG-1 Layer 3 Encoder Options";
constexpr int32_t kRate = 44100;
constexpr int kChannels = 2;
constexpr long kMostAllocations = 20000;  // far beyond the flow; a loop that gets here never ends
// Each refused allocation costs two dialogs, and the flow makes several
// hundred: every kStride-th is refused in the suite, to stay within half a
// minute; ZEB_ALLOC_STRIDE=1 sweeps them all (some six minutes).
constexpr long kStride = 31;

long Stride() {
  const char* text = std::getenv("ZEB_ALLOC_STRIDE");
  const long stride = text != nullptr ? std::atol(text) : kStride;
  return stride > 0 ? stride : kStride;
}

struct Shared {
  DWORD dialogThread;
  volatile LONG flowDone;
};

bool IsOptionsDialog(HWND window) {
  char title[128] = {};
  GetWindowTextA(window, title, sizeof title);
  return lstrcmpA(title, kOptionsTitle) == 0;
}

// Answers every other dialog of the flow's thread: Add Preset with OK, a
// question with Yes, a notice with OK.
BOOL CALLBACK AnswerBox(HWND window, LPARAM) {
  char cls[32] = {};
  GetClassNameA(window, cls, sizeof cls);
  if (lstrcmpA(cls, "#32770") != 0 || !IsWindowVisible(window) || IsOptionsDialog(window)) return TRUE;
  for (int id : {IDYES, IDOK})
    if (GetDlgItem(window, id) != nullptr) {
      PostMessageA(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
      break;
    }
  return TRUE;
}

DWORD WINAPI Answer(LPVOID param) {
  auto* shared = static_cast<Shared*>(param);
  while (shared->flowDone == 0) {
    EnumThreadWindows(shared->dialogThread, &AnswerBox, 0);
    Sleep(5);
  }
  return 0;
}

BOOL CALLBACK FindOptions(HWND window, LPARAM param) {
  char cls[32] = {};
  GetClassNameA(window, cls, sizeof cls);
  if (lstrcmpA(cls, "#32770") != 0 || !IsWindowVisible(window) || !IsOptionsDialog(window)) return TRUE;
  *reinterpret_cast<HWND*>(param) = window;
  return FALSE;
}

// A dialog whose set-up failed never shows: the script then has nothing to do.
HWND WaitOptions(const Shared& shared) {
  for (;;) {
    HWND found = nullptr;
    EnumThreadWindows(shared.dialogThread, &FindOptions, reinterpret_cast<LPARAM>(&found));
    if (found != nullptr || shared.flowDone != 0) return found;
    Sleep(5);
  }
}

// Every handler of the dialog once or more. A refused allocation may leave a
// control unfilled; the steps then still run, on whatever the dialog shows.
void WorkTheDialog(const Dialog& d) {
  d.SelectText(IDC_PRESETS, "192 Kbps Stereo (Fast)");
  d.Select(IDC_FORMAT_LIST, 0);
  d.Select(IDC_CODEC, 1);
  d.Select(IDC_SAMPLE_RATE, 2);
  d.Select(IDC_PADDING, 1);
  d.Click(IDC_VIEW_SWITCH);
  d.Type(IDC_BITRATE, "96", IDC_BANDWIDTH);
  d.Type(IDC_BANDWIDTH, "30000", IDC_CRC);
  d.Click(IDC_MONO);
  d.Click(IDC_MONO);
  d.Click(IDC_VBR);
  d.Select(IDC_VBR_LIST, 3);
  d.Type(IDC_QUALITY, "55", IDC_PRIVATE);
  d.Click(IDC_CBR);
  d.Focus(IDC_PRESETS);
  // Added, then added again under the same name: the replace question.
  d.Click(IDC_ADD);
  d.Click(IDC_ADD);
  d.SelectText(IDC_PRESETS, "80 Kbps Mono (Fast / FM Radio)");
  d.Click(IDC_DELETE);
  d.Click(IDC_VIEW_SWITCH);
  d.Click(IDOK);
}

DWORD WINAPI Script(LPVOID param) {
  auto* shared = static_cast<Shared*>(param);
  HWND window = WaitOptions(*shared);
  if (window == nullptr) return 0;
  WorkTheDialog(Dialog{window});
  // Still open (OK refused): cancelled until the export returns.
  while (shared->flowDone == 0) {
    if (IsWindow(window)) PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    Sleep(5);
  }
  return 0;
}

class DialogAllocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = zebtest::ScratchPath("dialog");
    CreateDirectoryA(folder_.c_str(), nullptr);
    ini_ = zebtest::SettingsFileIn(folder_);
    SeedSettings();
    exports_ = zebtest::LoadFilterExports(folder_);
    ASSERT_NE(exports_.module, nullptr) << "ZEB_FILTER does not load";
    ASSERT_TRUE(allocsweep::CountModuleAllocations(exports_.module)) << "the module lacks a runtime import";
  }
  void TearDown() override {
    if (exports_.module != nullptr) FreeLibrary(exports_.module);
  }

  // Every run starts from the same file: a run that stopped half-way must
  // not change the key of the next. Emptied through the profile functions,
  // which may hold the file cached for the module too.
  void SeedSettings() const {
    char names[4096] = {};
    GetPrivateProfileSectionNamesA(names, sizeof names, ini_.c_str());
    for (const char* name = names; *name != '\0'; name += std::strlen(name) + 1)
      WritePrivateProfileStringA(name, nullptr, nullptr, ini_.c_str());
    char text[kConfigBufferSize];
    FormatConfiguration(DefaultConfiguration(kRate, kChannels), text);
    WritePrivateProfileStringA("Configurations", "Key1", text, ini_.c_str());
  }

  // What the dialog gave: its key, and the settings stored under it. The
  // key's number is not compared: another program's window taking the
  // activation ends an edit early, and the settings it then shows are
  // registered too, under a key of their own.
  struct Outcome {
    int32_t key;
    std::string settings;
  };

  Outcome Run(bool armed) {
    SeedSettings();
    Shared shared{GetCurrentThreadId(), 0};
    HANDLE answerer = CreateThread(nullptr, 0, &Answer, &shared, 0, nullptr);
    HANDLE script = CreateThread(nullptr, 0, &Script, &shared, 0, nullptr);
    TheCounter().armed = armed;
    const int32_t key = exports_.getOptions(nullptr, exports_.module, kRate, kChannels, 16, 1);
    TheCounter().armed = false;
    InterlockedExchange(&shared.flowDone, 1);
    WaitForSingleObject(script, INFINITE);
    WaitForSingleObject(answerer, INFINITE);
    CloseHandle(script);
    CloseHandle(answerer);
    char text[kConfigBufferSize] = {};
    GetPrivateProfileStringA("Configurations", ("Key" + std::to_string(key)).c_str(), "", text, sizeof text,
                             ini_.c_str());
    return Outcome{key, text};
  }

  std::string folder_;
  std::string ini_;
  zebtest::FilterExports exports_;
};

TEST_F(DialogAllocationTest, EveryAllocationOfTheWorkedDialogFailsCleanly) {
  // The runtime makes a thread's exception state at its first exception and
  // keeps it for the thread's life: one failed run, untracked, makes it.
  TheCounter().failAt = 1;
  TheCounter().seen = 0;
  Run(true);
  TheCounter().tracking = false;

  // Armed to count, refusing none: how many allocations the whole flow makes.
  TheCounter().Start(0);
  const Outcome normal = Run(true);
  TheCounter().tracking = false;
  ASSERT_GT(normal.key, 1) << "the worked dialog gives no new key even without a failed allocation";
  ASSERT_FALSE(normal.settings.empty()) << "key " << normal.key << " is not in the store";
  EXPECT_TRUE(TheCounter().live.empty()) << TheCounter().live.size() << " blocks left behind by the normal flow";
  std::printf("the flow makes %ld runtime allocations\n", TheCounter().seen);
  const long stride = Stride();
  long n = 1;
  for (; n <= kMostAllocations; n += stride) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    TheCounter().Start(n);
    const Outcome got = Run(true);
    TheCounter().tracking = false;
    EXPECT_TRUE(TheCounter().live.empty()) << TheCounter().live.size() << " blocks left behind";
    if (!TheCounter().refused) {
      EXPECT_EQ(got.settings, normal.settings) << "no allocation failed, yet the settings differ";
      break;
    }
    // A step that broke off leaves other settings on the controls, which OK
    // may still register under a key of their own.
    EXPECT_TRUE(got.key == 0 || !got.settings.empty()) << "key " << got.key << " is not in the store";
    EXPECT_EQ(Run(false).settings, normal.settings) << "the next run without a failure differs";
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_LE(n, kMostAllocations);
}

}  // namespace
