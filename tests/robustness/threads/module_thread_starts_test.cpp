// Thread starts refused inside the built module: its import of CreateThread
// is pointed at one that refuses the N-th start of a save (the first, one in
// the middle, the last of the workers the open starts). A long save whose
// workers cannot all be had is coded by one instance, byte for byte the file
// of a save announced short; the workers started before the refusal have
// ended by the time the open returns; every block the module took, on the
// save's thread or a worker's, is given back; the next save is coded in
// segments again; and once freed, the module leaves the process, so no
// thread kept a reference to it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/filter_binding.h"
#include "tests/common/filter_loader.h"
#include "tests/engines/seam_judge.h"
#include "tests/robustness/alloc/module_imports.h"
#include "tests/robustness/threads/whole_file.h"

namespace {

using Bytes = std::vector<uint8_t>;
using allocsweep::TheCounter;
using allocsweep::TheThreadStarts;

// What a save left: its file, the module's threads still running once the
// open had returned and once the close had, and the blocks not given back.
struct SaveResult {
  Bytes file;
  int runningAfterOpen = -1;
  int runningAfterClose = -1;
  size_t blocksLeft = 0;
};

class ModuleThreadStarts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Three segments of 30 s and a little: the least a save is cut for.
    const seamtest::Pcm music = seamtest::Music(44100, 2, 44100 * 95, 8);
    pcm_ = new Bytes(music.size() * 2);
    std::memcpy(pcm_->data(), music.data(), pcm_->size());
  }

  void SetUp() override {
    const std::string iniDir = zebtest::ScratchPath("ini");
    CreateDirectoryA(iniDir.c_str(), nullptr);
    module_ = filterhost::LoadFilterModule(std::getenv("ZEB_FILTER"), iniDir.c_str());
    ASSERT_NE(module_, nullptr) << "ZEB_FILTER does not load";
    ASSERT_EQ(filterhost::BindExports(module_, &e_), nullptr);
    TheCounter().thread = GetCurrentThreadId();
    ASSERT_TRUE(allocsweep::CountModuleAllocations(module_));
    ASSERT_NE(TheThreadStarts().real, nullptr) << "the module does not import CreateThread";
    GetModuleFileNameA(module_, path_, sizeof path_);
  }

  void TearDown() override {
    TheThreadStarts().Reset();
    if (module_ == nullptr) return;
    FreeLibrary(module_);
    EXPECT_EQ(GetModuleHandleA(path_), nullptr) << "the module stayed in the process after its free";
  }

  SaveResult Save(const std::string& name, int32_t announced) const {
    SaveResult result;
    const std::string path = zebtest::ScratchPath(name);
    TheCounter().Start(0);
    int32_t block = 0;
    HGLOBAL h = e_.openOutput(path.c_str(), 44100, 16, 2, announced, &block, 0);
    result.runningAfterOpen = TheThreadStarts().Running();
    if (h != nullptr && block > 0) {
      for (size_t at = 0; at < pcm_->size(); at += static_cast<size_t>(block)) {
        const int32_t n = static_cast<int32_t>(std::min(pcm_->size() - at, static_cast<size_t>(block)));
        if (e_.writeOutput(h, pcm_->data() + at, n) != n) break;
      }
    }
    if (h != nullptr) e_.closeOutput(h);
    TheCounter().tracking = false;
    result.runningAfterClose = TheThreadStarts().Running();
    result.blocksLeft = TheCounter().live.size();
    result.file = zebtest::ReadWholeFile(path);
    return result;
  }

  static Bytes* pcm_;
  HMODULE module_ = nullptr;
  char path_[MAX_PATH] = {};
  filterhost::FilterExports e_;
};

Bytes* ModuleThreadStarts::pcm_ = nullptr;

TEST_F(ModuleThreadStarts, ARefusedStartLeavesTheSaveOnOneInstance) {
  const int32_t announced = static_cast<int32_t>(pcm_->size());
  TheThreadStarts().Reset();
  const SaveResult single = Save("single.mp3", 4096);
  ASSERT_FALSE(single.file.empty());
  ASSERT_EQ(TheThreadStarts().Started(), 0) << "a save announced short started threads";

  TheThreadStarts().Reset();
  const SaveResult segmented = Save("segmented.mp3", announced);
  const LONG workers = TheThreadStarts().starts;
  ASSERT_FALSE(segmented.file.empty());
  ASSERT_GE(workers, 1) << "the long save started no worker";
  ASSERT_FALSE(segmented.file == single.file) << "the long save was not coded in segments";
  EXPECT_EQ(segmented.runningAfterClose, 0);
  EXPECT_EQ(segmented.blocksLeft, 0u);

  struct Row {
    const char* name;
    LONG refused;  // the start refused, counted from 1
  };
  const Row rows[] = {{"the first start", 1}, {"a start in the middle", workers / 2 + 1}, {"the last start", workers}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " (" + std::to_string(row.refused) + " of " + std::to_string(workers) +
                 ") refused");
    TheThreadStarts().Reset(row.refused, 1);
    const SaveResult got = Save("refused.mp3", announced);
    EXPECT_EQ(TheThreadStarts().starts, row.refused) << "starts tried after the refusal";
    EXPECT_EQ(got.runningAfterOpen, 0) << "workers started before the refusal still run after the open";
    EXPECT_EQ(got.runningAfterClose, 0);
    EXPECT_EQ(got.blocksLeft, 0u) << "blocks left behind";
    EXPECT_TRUE(got.file == single.file) << "got " << got.file.size() << " bytes, one instance's file has "
                                         << single.file.size();

    TheThreadStarts().Reset();
    const SaveResult again = Save("again.mp3", announced);
    EXPECT_TRUE(again.file == segmented.file) << "the next save is not the segmented one";
    EXPECT_EQ(again.runningAfterClose, 0);
  }
}

}  // namespace
