// A host that loads the module when it needs it and frees it afterwards: every
// cycle loads the built module, asks the capability query, saves a short file,
// reads it back, rewrites its tag and frees the module again. What one cycle
// takes from the process must go back: memory, handles, GDI and USER objects
// stay flat over the run, and each load behaves like the first.
//
// Environment: ZEB_CYCLES (cycles of the load/use/unload run, default 1000).
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/filter_binding.h"
#include "tests/common/filter_loader.h"
#include "tests/common/host_version.h"
#include "tests/common/test_signal.h"
#include "tests/common/process_counters.h"

namespace {

constexpr int kDefaultCycles = 1000;
constexpr int kWarmUpCycles = 100;
// A real leak of a kilobyte a cycle fails; wine's own noise over 900 cycles
// (a heap segment or two committed late) stays far below.
constexpr double kMemoryPerCycleMax = 1024;
constexpr int32_t kRate = 44100;
constexpr int kChannels = 2;
constexpr int kFrames = 11025;  // a quarter of a second
constexpr int32_t kQueryCurrent = 1155;
constexpr int32_t kQueryOldHost = 1154;

int CycleCount() {
  const char* v = std::getenv("ZEB_CYCLES");
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n > kWarmUpCycles ? n : kDefaultCycles;
}

const char* FilterPath() { return std::getenv("ZEB_FILTER"); }

// The module loaded with iniDir as its settings folder, every export bound.
struct Loaded {
  explicit Loaded(const std::string& iniDir) {
    HMODULE module = filterhost::LoadFilterModule(FilterPath(), iniDir.c_str());
    if (module == nullptr) return;
    if (filterhost::BindExports(module, &exports) != nullptr) {
      FreeLibrary(module);
      exports = filterhost::FilterExports();
    }
  }
  ~Loaded() { Free(); }
  void Free() {
    if (exports.module != nullptr) FreeLibrary(exports.module);
    exports.module = nullptr;
  }
  filterhost::FilterExports exports;
};

void SendTitle(const filterhost::FilterExports& e, HGLOBAL handle, const char* title, std::string* problems) {
  const size_t size = std::strlen(title) + 1;
  if (e.writeSpecial(handle, "INFO", "INAM", title, static_cast<int32_t>(size)) != 1)
    *problems += "the title chunk was refused; ";
}

// One use of the loaded module in the host's orders. Returns what went wrong, empty when nothing.
std::string UseOnce(const filterhost::FilterExports& e, const std::string& path, const std::vector<uint8_t>& pcm) {
  std::string problems;
  QueryRecord record{};
  const int32_t answer = e.query(&record);
  if (answer != kQueryCurrent && answer != kQueryOldHost) problems += "query answered " + std::to_string(answer) + "; ";

  int32_t block = 0;
  HGLOBAL out = e.openOutput(path.c_str(), kRate, 16, kChannels, static_cast<int32_t>(pcm.size()), &block, 0);
  if (out == nullptr || block <= 0) return problems + "the output did not open";
  SendTitle(e, out, "Cycle", &problems);
  for (size_t at = 0; at < pcm.size(); at += static_cast<size_t>(block)) {
    const auto n = static_cast<int32_t>(std::min(pcm.size() - at, static_cast<size_t>(block)));
    if (e.writeOutput(out, pcm.data() + at, n) != n) problems += "a block was not taken; ";
  }
  e.closeOutput(out);

  if (e.understands(path.c_str()) != 1) problems += "the saved file is not understood; ";
  int32_t rate = 0;
  int16_t bits = 0;
  int16_t channels = 0;
  int32_t readBlock = 16384;
  HGLOBAL in = e.openInput(path.c_str(), &rate, &bits, &channels, 0, &readBlock);
  if (in == nullptr) return problems + "the saved file did not open";
  char text[256] = {};
  e.fileSize(in);
  e.options(in);
  e.optionsString(in, text);
  char data[64];
  SpecialDataRecord special{};
  special.data = data;
  for (int32_t more = e.firstSpecial(in, &special); more;) more = e.nextSpecial(in, &special);
  std::vector<uint8_t> buffer(static_cast<size_t>(std::max<int32_t>(readBlock, 4096)));
  size_t delivered = 0;
  for (int32_t n; (n = e.readInput(in, buffer.data(), static_cast<int32_t>(buffer.size()))) > 0;)
    delivered += static_cast<size_t>(n);
  e.closeInput(in);
  if (delivered < pcm.size() / 2) problems += "only " + std::to_string(delivered) + " PCM bytes came back; ";

  HGLOBAL update = e.openUpdate(path.c_str());
  if (update == nullptr) return problems + "the tag-only update did not open";
  SendTitle(e, update, "Cycle again", &problems);
  e.closeOutput(update);
  return problems;
}

class ModuleCycles : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(FilterPath(), nullptr) << "ZEB_FILTER is not set";
    iniDir_ = zebtest::ScratchPath("ini");
    CreateDirectoryA(iniDir_.c_str(), nullptr);
    mp3_ = zebtest::ScratchPath("cycle.mp3");
    pcm_ = zebtest::TestPcm(kRate, kChannels, 16, kFrames);
  }
  std::string iniDir_;
  std::string mp3_;
  std::vector<uint8_t> pcm_;
};

TEST_F(ModuleCycles, LoadUseUnloadLeavesNothingBehind) {
  const int cycles = CycleCount();
  const zebtest::Counters before = zebtest::ReadCounters();
  zebtest::Counters first{};
  zebtest::Counters warm{};
  int failures = 0;
  for (int i = 0; i < cycles; ++i) {
    std::string problems;
    {
      Loaded loaded(iniDir_);
      if (loaded.exports.module == nullptr) {
        ADD_FAILURE() << "cycle " << i << ": the module does not load";
        return;
      }
      problems = UseOnce(loaded.exports, mp3_, pcm_);
    }
    if (!problems.empty() && ++failures <= 5) ADD_FAILURE() << "cycle " << i << ": " << problems;
    if (i == 0) first = zebtest::ReadCounters();
    if (i + 1 == kWarmUpCycles) warm = zebtest::ReadCounters();
  }
  const zebtest::Counters end = zebtest::ReadCounters();
  const int measured = cycles - kWarmUpCycles;
  zebtest::Print("load/use/unload", before, first, warm, end, measured);
  const zebtest::Growth g = zebtest::PerCycle(warm, end, measured);
  EXPECT_EQ(failures, 0);
  EXPECT_LT(g.committed, kMemoryPerCycleMax) << "committed private memory grew by " << end.committed - warm.committed
                                             << " bytes over " << measured << " cycles";
  EXPECT_LT(g.heapBusy, kMemoryPerCycleMax) << "heap grew by " << end.heapBusy - warm.heapBusy << " bytes over "
                                            << measured << " cycles";
  EXPECT_LT(g.privateUsage, kMemoryPerCycleMax)
      << "private usage grew by " << end.privateUsage - warm.privateUsage << " bytes over " << measured << " cycles";
  EXPECT_LE(end.handles, warm.handles) << "handles grew over " << measured << " cycles";
  EXPECT_LE(end.gdiObjects, warm.gdiObjects) << "GDI objects grew over " << measured << " cycles";
  EXPECT_LE(end.userObjects, warm.userObjects) << "USER objects grew over " << measured << " cycles";
}

// Settings folder and query answer are taken afresh at every load: a changed
// INIDIR moves the settings file, and a query answer lowered for an old host
// starts again at its first value.
TEST_F(ModuleCycles, EveryReloadIsAFirstLoad) {
  const std::string folders[] = {zebtest::ScratchPath("first"), zebtest::ScratchPath("second")};
  for (const std::string& folder : folders) {
    CreateDirectoryA(folder.c_str(), nullptr);
    DeleteFileA(zebtest::SettingsFileIn(folder).c_str());
  }
  // This program's version text is "2.0"; it is rewritten in place to an old host's and back.
  char modulePath[MAX_PATH] = {};
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE("load " + std::to_string(load + 1) + ", INIDIR " + folders[load]);
    {
      ASSERT_TRUE(zebtest::RewriteHostVersion("2.0"));
      Loaded loaded(folders[load]);
      ASSERT_NE(loaded.exports.module, nullptr);
      const filterhost::FilterExports& e = loaded.exports;
      QueryRecord record{};
      EXPECT_EQ(e.query(&record), kQueryCurrent) << "the first answer of a load";
      ASSERT_TRUE(zebtest::RewriteHostVersion("1.0"));
      EXPECT_EQ(e.query(&record), kQueryOldHost) << "a 1.0 host";
      ASSERT_TRUE(zebtest::RewriteHostVersion("2.0"));
      EXPECT_EQ(e.query(&record), kQueryOldHost) << "lowered once, the answer stays for this load";
      EXPECT_STREQ(record.shortName, "MPEG 3 (Qor)");
      EXPECT_EQ(record.capabilities, 0x967u);
      // The engines work after a reload: a save and a read in the new folder.
      EXPECT_EQ(UseOnce(e, mp3_, pcm_), "");
      // Opening a file registers its settings in the store of this load's folder.
      EXPECT_NE(GetFileAttributesA(zebtest::SettingsFileIn(folders[load]).c_str()), INVALID_FILE_ATTRIBUTES)
          << "no settings file in this load's folder";
      GetModuleFileNameA(e.module, modulePath, sizeof modulePath);
      loaded.Free();
    }
    EXPECT_EQ(GetModuleHandleA(modulePath), nullptr) << "the module stayed in the process after its free";
  }
}

// A host that frees the module with handles still open has made its own
// mistake; the module touches none of them at the free, and the next load
// works as usual.
TEST_F(ModuleCycles, FreeWithHandlesOpenLeavesTheNextLoadWhole) {
  {
    Loaded loaded(iniDir_);
    ASSERT_NE(loaded.exports.module, nullptr);
    const filterhost::FilterExports& e = loaded.exports;
    ASSERT_EQ(UseOnce(e, mp3_, pcm_), "");
    int32_t rate = 0, readBlock = 16384, writeBlock = 0;
    int16_t bits = 0, channels = 0;
    EXPECT_NE(e.openInput(mp3_.c_str(), &rate, &bits, &channels, 0, &readBlock), nullptr);
    HGLOBAL out = e.openOutput(zebtest::ScratchPath("left-open.mp3").c_str(), kRate, 16, kChannels, 0, &writeBlock, 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(e.writeOutput(out, pcm_.data(), static_cast<int32_t>(pcm_.size())), static_cast<int32_t>(pcm_.size()));
  }
  Loaded again(iniDir_);
  ASSERT_NE(again.exports.module, nullptr);
  EXPECT_EQ(UseOnce(again.exports, zebtest::ScratchPath("after.mp3"), pcm_), "");
}

// A save announced long enough for segments has worker threads from its
// open to its close. Each holds a reference to the module and gives it back
// as it ends, so that once the close has joined them and the host frees the
// module, the module is gone and so are its threads; with the save left open
// the free cannot unload code its workers wait in, and the next load works.
constexpr int32_t kLongSave = 1 << 30;  // announced bytes: hours of audio

int ThreadsOfProcess() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  CloseHandle(snapshot);
  return count;
}

std::string SaveLong(const filterhost::FilterExports& e, const std::string& path, const std::vector<uint8_t>& pcm,
                     bool close) {
  int32_t block = 0;
  HGLOBAL out = e.openOutput(path.c_str(), kRate, 16, kChannels, kLongSave, &block, 0);
  if (out == nullptr || block <= 0) return "the long save did not open";
  for (size_t at = 0; at < pcm.size(); at += static_cast<size_t>(block)) {
    const int32_t n = static_cast<int32_t>(std::min(pcm.size() - at, static_cast<size_t>(block)));
    if (e.writeOutput(out, pcm.data() + at, n) != n) return "a block of the long save was refused";
  }
  if (close) e.closeOutput(out);
  return "";
}

TEST_F(ModuleCycles, LongSavesLeaveNoThreadBehind) {
  const std::vector<uint8_t> pcm = zebtest::TestPcm(kRate, kChannels, 16, kRate * 2);
  const int threadsBefore = ThreadsOfProcess();
  char modulePath[MAX_PATH] = {};
  for (int i = 0; i < 20; ++i) {
    Loaded loaded(iniDir_);
    ASSERT_NE(loaded.exports.module, nullptr);
    GetModuleFileNameA(loaded.exports.module, modulePath, sizeof modulePath);
    ASSERT_EQ(SaveLong(loaded.exports, zebtest::ScratchPath("long.mp3"), pcm, true), "") << "cycle " << i;
    loaded.Free();
    ASSERT_EQ(GetModuleHandleA(modulePath), nullptr) << "cycle " << i << ": the module stayed after its free";
  }
  EXPECT_EQ(ThreadsOfProcess(), threadsBefore);
}

TEST_F(ModuleCycles, FreeWithALongSaveOpenUnloadsNothingInUse) {
  const std::vector<uint8_t> pcm = zebtest::TestPcm(kRate, kChannels, 16, kRate * 3);
  char modulePath[MAX_PATH] = {};
  {
    Loaded loaded(iniDir_);
    ASSERT_NE(loaded.exports.module, nullptr);
    GetModuleFileNameA(loaded.exports.module, modulePath, sizeof modulePath);
    ASSERT_EQ(SaveLong(loaded.exports, zebtest::ScratchPath("long-left-open.mp3"), pcm, false), "");
  }
  // The workers still hold the module: it stays mapped, and they wait in it.
  EXPECT_NE(GetModuleHandleA(modulePath), nullptr);
  Sleep(200);
  Loaded again(iniDir_);
  ASSERT_NE(again.exports.module, nullptr);
  EXPECT_EQ(UseOnce(again.exports, zebtest::ScratchPath("after-long.mp3"), pcm_), "");
}

}  // namespace
