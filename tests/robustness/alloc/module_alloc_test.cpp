// Allocation failure inside the built module, the engines' own allocations
// included: the module's imports of the C runtime's malloc, calloc and
// realloc are pointed at ones that refuse the N-th call of a flow, for
// N = 1, 2, ... while the flow makes at least N calls; a save announced
// long counts the calls of the module's worker threads too, in whatever
// order they come. libmp3lame,
// libmpg123 and the module's operator new all allocate through them, so a
// refused operator new throws inside an export whose boundary must catch it.
// Each time the flow gives its failure value or its whole normal result,
// frees every block it took (runtime, global, local and heap), leaves no
// thread of the module running, and the next
// run without a failure gives the normal result again. A save shows no
// message box: the one it has is for options the engine refuses, and a
// shortage of memory is not that. The capability query reads this program's
// version text (long_version.rc), which takes memory: refused, the query
// answers 0 as any export's failure does.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "settings/config.h"
#include "tests/common/filter_loader.h"
#include "tests/common/test_signal.h"
#include "tests/dialog/dialog_driver.h"
#include "tests/robustness/alloc/module_imports.h"

namespace {

using allocsweep::TheCounter;

constexpr int32_t kRate = 44100;
constexpr int kChannels = 2;
constexpr size_t kSaveBlock = 16384;
constexpr long kMostAllocations = 5000;  // far beyond any flow; a loop that gets here never ends

enum Flow { kSaveCbr, kSaveVbr, kSaveResampled, kQuery, kOptionsDialog, kSaveLong, kSaveTwoSegments };

struct Trace {
  bool refused = false;  // a call gave its failure value
  std::string got;
  std::string box;  // the caption of a message box the flow showed
};

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Cancels, or with ok presses OK in, every dialog of a thread until told to
// stop, and notes the caption of the first: a dialog whose set-up failed never
// shows, so nothing waits for one. A message box is a dialog too; as it is
// modal, the call that shows it returns only once it was seen here.
struct DialogPresser {
  DWORD thread;
  int button;
  volatile LONG done = 0;
  char caption[64] = {};  // written by the presser's thread only, read after it ends

  static BOOL CALLBACK Press(HWND window, LPARAM param) {
    auto* presser = reinterpret_cast<DialogPresser*>(param);
    char cls[32] = {};
    GetClassNameA(window, cls, sizeof cls);
    if (lstrcmpA(cls, "#32770") != 0) return TRUE;
    // Read without a message to the window's thread, which may no longer be
    // answering messages by now.
    if (presser->caption[0] == 0) {
      WCHAR text[64] = {};
      InternalGetWindowText(window, text, 64);
      if (WideCharToMultiByte(CP_ACP, 0, text, -1, presser->caption, sizeof presser->caption, nullptr, nullptr) <= 1)
        lstrcpyA(presser->caption, "(no caption)");
    }
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(presser->button, BN_CLICKED), 0);
    return TRUE;
  }
  static DWORD WINAPI Run(LPVOID param) {
    auto* presser = static_cast<DialogPresser*>(param);
    while (presser->done == 0) {
      EnumThreadWindows(presser->thread, &Press, reinterpret_cast<LPARAM>(presser));
      Sleep(5);
    }
    return 0;
  }
};

class ModuleAllocationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new std::string(zebtest::ScratchPath("module"));
    CreateDirectoryA(folder_->c_str(), nullptr);
    const std::string ini = zebtest::SettingsFileIn(*folder_);
    DeleteFileA(ini.c_str());
    // Key1 CBR at the source's rate, Key2 VBR, Key3 CBR resampled to 32 kHz.
    EncoderSettings cbr = DefaultConfiguration(kRate, kChannels);
    EncoderSettings vbr = cbr;
    vbr.vbr = 1;
    vbr.vbrQuality = 60;
    NormaliseVbr(&vbr);
    EncoderSettings resampled = cbr;
    resampled.outputRate = 32000;
    resampled.bandwidth = 15000;
    const EncoderSettings keys[] = {cbr, vbr, resampled};
    for (size_t i = 0; i < 3; ++i) {
      char text[kConfigBufferSize];
      FormatConfiguration(keys[i], text);
      WritePrivateProfileStringA("Configurations", ("Key" + std::to_string(i + 1)).c_str(), text, ini.c_str());
    }
    exports_ = new zebtest::FilterExports(zebtest::LoadFilterExports(*folder_));
    if (exports_->module == nullptr) return;
    // The C runtime's allocation functions as the module imports them, and
    // Windows' global, local and heap blocks; this thread counts.
    TheCounter().thread = GetCurrentThreadId();
    importsRedirected_ = allocsweep::CountModuleAllocations(exports_->module);
    pcm_ = new std::vector<uint8_t>(zebtest::TestPcm(kRate, kChannels, 16, kRate / 2));
    // Past the first cut (30 s) and the second segment's start before it:
    // two segments, the first coded on a worker while the save goes on, the
    // second at the close on another, and a join.
    twoSegments_ = new std::vector<uint8_t>(zebtest::TestPcm(kRate, kChannels, 16, 32 * kRate));
  }

  void SetUp() override {
    ASSERT_NE(exports_->module, nullptr) << "ZEB_FILTER does not load";
    ASSERT_TRUE(importsRedirected_) << "the module does not import the runtime's malloc, calloc, realloc and free";
  }

  // The export calls of a flow run through Call, armed or not.
  template <typename Export>
  auto Call(bool armed, Export call) {
    TheCounter().armed = armed;
    auto result = call();
    TheCounter().armed = false;
    return result;
  }

  // announced: the data size the open is told; a long one codes the save in
  // segments on worker threads.
  Trace Save(int32_t key, bool armed, int32_t announced = 0, const std::vector<uint8_t>* pcm = pcm_) {
    Trace trace;
    const std::string path = zebtest::ScratchPath("saved.mp3");
    const std::string old = "the file the save replaces";
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << old;
    }
    int32_t blockSize = 0;
    HGLOBAL handle = Call(armed, [&] {
      return exports_->openOutput(path.c_str(), kRate, 16, kChannels,
                                  announced != 0 ? announced : static_cast<int32_t>(pcm->size()), &blockSize, key);
    });
    if (handle == nullptr) {
      trace.refused = true;
      EXPECT_EQ(FileBytes(path), old) << "a refused open changed the file";
      return trace;
    }
    for (size_t at = 0; at < pcm->size() && !trace.refused; at += kSaveBlock) {
      const int32_t length = static_cast<int32_t>(std::min(kSaveBlock, pcm->size() - at));
      if (Call(armed, [&] { return exports_->writeOutput(handle, pcm->data() + at, length); }) != length)
        trace.refused = true;
    }
    Call(armed, [&] {
      exports_->closeOutput(handle);
      return 0;
    });
    trace.got = FileBytes(path);
    if (trace.refused) {
      EXPECT_EQ(trace.got, old) << "a save that failed midway replaced the file";
    }
    EXPECT_EQ(GetFileAttributesA((path + ".~zeb.tmp").c_str()), INVALID_FILE_ATTRIBUTES) << "a temporary left";
    return trace;
  }

  // The capability query: its result and the whole record.
  Trace Query(bool armed) {
    QueryRecord record;
    std::memset(&record, 0xAB, sizeof record);
    const int32_t result = Call(armed, [&] { return exports_->query(&record); });
    Trace trace;
    trace.refused = result == 0;
    trace.got = std::to_string(result) + " " + std::string(reinterpret_cast<const char*>(&record), sizeof record);
    return trace;
  }

  // The options dialog opened and left with OK: the key of the settings shown.
  Trace Options(bool armed) {
    DialogPresser presser{GetCurrentThreadId(), IDOK};
    HANDLE thread = CreateThread(nullptr, 0, &DialogPresser::Run, &presser, 0, nullptr);
    const int32_t key = Call(armed, [&] { return exports_->getOptions(nullptr, exports_->module, kRate, kChannels, 16, 1); });
    InterlockedExchange(&presser.done, 1);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    Trace trace;
    trace.refused = key <= 0;
    trace.got = std::to_string(key);
    return trace;
  }

  // A message box a save shows is answered, so that a fault fails the test
  // instead of hanging it, and noted in the trace.
  Trace Run(int flow, bool armed) {
    if (flow == kOptionsDialog) return Options(armed);
    if (flow == kQuery) return Query(armed);
    DialogPresser presser{GetCurrentThreadId(), IDOK};
    HANDLE thread = CreateThread(nullptr, 0, &DialogPresser::Run, &presser, 0, nullptr);
    Trace trace = RunSave(flow, armed);
    InterlockedExchange(&presser.done, 1);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    trace.box = presser.caption;
    return trace;
  }
  Trace RunSave(int flow, bool armed) {
    switch (flow) {
      case kSaveCbr: return Save(1, armed);
      case kSaveVbr: return Save(2, armed);
      case kSaveLong: return Save(1, armed, 1 << 30);
      case kSaveTwoSegments: return Save(1, armed, 1 << 30, twoSegments_);
      default: return Save(3, armed);
    }
  }

  static std::string* folder_;
  static zebtest::FilterExports* exports_;
  static bool importsRedirected_;
  static std::vector<uint8_t>* pcm_;
  static std::vector<uint8_t>* twoSegments_;
};

std::string* ModuleAllocationTest::folder_ = nullptr;
zebtest::FilterExports* ModuleAllocationTest::exports_ = nullptr;
bool ModuleAllocationTest::importsRedirected_ = false;
std::vector<uint8_t>* ModuleAllocationTest::pcm_ = nullptr;
std::vector<uint8_t>* ModuleAllocationTest::twoSegments_ = nullptr;

TEST_F(ModuleAllocationTest, EveryAllocationOfTheEnginesAndTheDialogFailsCleanly) {
  const char* const kFlows[] = {"save CBR", "save VBR", "save CBR resampled", "capability query", "options dialog",
                                "save CBR announced long (segments)",
                                "save CBR of two segments on two workers"};
  // The runtime makes a thread's exception state at its first exception and
  // keeps it for the thread's life: one failed open, untracked, makes it.
  TheCounter().failAt = 1;
  TheCounter().seen = 0;
  EXPECT_EQ(Run(kSaveCbr, true).box, "") << "message box on a failed allocation";
  // The options dialog has a sweep of its own, worked by a script
  // (dialog_alloc_test).
  for (int flow : {kSaveCbr, kSaveVbr, kSaveResampled, kQuery, kSaveLong, kSaveTwoSegments}) {
    SCOPED_TRACE(kFlows[flow]);
    allocsweep::TheThreadStarts().Reset();
    const Trace normal = Run(flow, false);
    if (flow == kSaveLong || flow == kSaveTwoSegments) {
      ASSERT_GT(allocsweep::TheThreadStarts().Started(), 0) << "the long save started no worker";
    }
    ASSERT_FALSE(normal.refused) << "the flow fails even without a failed allocation";
    ASSERT_FALSE(normal.got.empty());
    ASSERT_EQ(normal.box, "") << "message box without a failed allocation";
    long n = 1;
    for (; n <= kMostAllocations; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
      TheCounter().Start(n);
      allocsweep::TheThreadStarts().Reset();
      const Trace trace = Run(flow, true);
      TheCounter().tracking = false;
      const bool reached = TheCounter().refused;
      EXPECT_TRUE(TheCounter().live.empty()) << TheCounter().live.size() << " blocks left behind";
      EXPECT_EQ(allocsweep::TheThreadStarts().Running(), 0) << "threads of the module still run after the close";
      EXPECT_EQ(trace.box, "") << "message box on a failed allocation";
      if (!reached) {
        EXPECT_FALSE(trace.refused);
        EXPECT_TRUE(trace.got == normal.got) << "no allocation failed, yet the result differs";
        break;
      }
      EXPECT_TRUE(trace.refused || trace.got == normal.got) << "no failure value, yet the result differs";
      EXPECT_TRUE(Run(flow, false).got == normal.got) << "the next run without a failure differs";
      if (::testing::Test::HasFailure()) break;
    }
    EXPECT_LE(n, kMostAllocations);
    EXPECT_GT(n, 1) << "the flow allocates nothing: the sweep refused nothing";
  }
}

}  // namespace
