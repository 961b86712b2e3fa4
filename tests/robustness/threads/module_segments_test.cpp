// Long saves through the built module: the module takes as many workers as
// the process has processors (at most 8), so a save made with the process
// held to one processor and saves made on four host threads at once with
// all of them give the same file, byte for byte; a save that announces a
// short size gives one instance's file.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/filter_binding.h"
#include "tests/common/filter_loader.h"
#include "tests/common/threads.h"
#include "tests/engines/seam_judge.h"
#include "tests/robustness/threads/whole_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

class ModuleSegments : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string iniDir = zebtest::ScratchPath("ini");
    CreateDirectoryA(iniDir.c_str(), nullptr);
    module_ = filterhost::LoadFilterModule(std::getenv("ZEB_FILTER"), iniDir.c_str());
    if (module_ == nullptr || filterhost::BindExports(module_, &e_) != nullptr) GTEST_SKIP() << "module not loaded";
    const seamtest::Pcm music = seamtest::Music(44100, 2, 44100 * 95, 8);
    pcm_.resize(music.size() * 2);
    std::memcpy(pcm_.data(), music.data(), pcm_.size());
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  Bytes Save(const std::string& name, int32_t announced) const {
    const std::string path = zebtest::ScratchPath(name);
    int32_t block = 0;
    HGLOBAL h = e_.openOutput(path.c_str(), 44100, 16, 2, announced, &block, 0);
    if (h == nullptr || block <= 0) return {};
    for (size_t at = 0; at < pcm_.size(); at += static_cast<size_t>(block)) {
      const int32_t n = static_cast<int32_t>(std::min(pcm_.size() - at, static_cast<size_t>(block)));
      if (e_.writeOutput(h, pcm_.data() + at, n) != n) break;
    }
    e_.closeOutput(h);
    return zebtest::ReadWholeFile(path);
  }

  HMODULE module_ = nullptr;
  filterhost::FilterExports e_;
  Bytes pcm_;
};

TEST_F(ModuleSegments, OneProcessorAndManyGiveTheSameFile) {
  DWORD_PTR process = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process & (~process + 1)));
  const Bytes onOne = Save("one.mp3", static_cast<int32_t>(pcm_.size()));
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process));
  ASSERT_FALSE(onOne.empty());

  const Bytes single = Save("single.mp3", 4096);
  ASSERT_FALSE(single.empty());
  EXPECT_FALSE(single == onOne) << "the long save was not coded in segments";

  std::vector<Bytes> saved(4);
  const zebtest::ThreadsResult result = zebtest::RunThreads(4, [&](int i) {
    saved[static_cast<size_t>(i)] = Save("many-" + std::to_string(i) + ".mp3", static_cast<int32_t>(pcm_.size()));
  });
  if (result == zebtest::ThreadsResult::kHung) zebtest::EndHungRun("module segmented saves");
  ASSERT_EQ(result, zebtest::ThreadsResult::kAllDone);
  for (size_t i = 0; i < saved.size(); ++i) EXPECT_TRUE(saved[i] == onOne) << "save " << i;
}

}  // namespace
