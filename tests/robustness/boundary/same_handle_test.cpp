// Two calls on one handle at once: a host error the module answers by turning
// the second caller away with its failure value, so that neither that handle's
// state nor any other handle suffers. The filter's code is linked in, so the
// test can hold a handle in use the way a call on another thread does.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "export/output_handle.h"
#include "filter/exports.h"
#include "filter/module.h"
#include "import/win_input.h"
#include "settings/config.h"
#include "settings/store.h"
#include "tests/common/filter_loader.h"
#include "tests/common/test_signal.h"
#include "tests/import/mp3_fixtures.h"

namespace {

constexpr int32_t kRate = 44100;
constexpr int kChannels = 2;
constexpr int32_t kBlock = 4096;

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SameHandleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SetSettingsFilePath(zebtest::ScratchPath("dovadu3.ini").c_str());
    source_ = new std::string(zebtest::ScratchPath("source.mp3"));
    const std::vector<uint8_t> mp3 = fixtures::Cbr(kRate, kChannels, 128, 2000);
    std::ofstream(*source_, std::ios::binary).write(reinterpret_cast<const char*>(mp3.data()),
                                                    static_cast<std::streamsize>(mp3.size()));
  }
  static void TearDownTestSuite() { delete source_; }

  static HGLOBAL OpenSource() {
    int32_t rate = 0;
    int16_t bits = 0;
    int16_t channels = 0;
    int32_t blockSize = kBlock;
    return OpenFilterInput(source_->c_str(), &rate, &bits, &channels, 0, &blockSize);
  }

  static std::vector<uint8_t> ReadAll(HGLOBAL handle) {
    std::vector<uint8_t> pcm;
    std::vector<uint8_t> buffer(kBlock);
    for (int32_t got; (got = ReadFilterInput(handle, buffer.data(), kBlock)) > 0;)
      pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + got);
    return pcm;
  }

  static std::string* source_;
};

std::string* SameHandleTest::source_ = nullptr;

// Each export on an input handle that a call elsewhere is using.
TEST_F(SameHandleTest, InputCallsOnAHandleInUseGetTheirFailureValue) {
  HGLOBAL handle = OpenSource();
  ASSERT_NE(handle, nullptr);
  const int32_t length = FilterGetFileSize(handle);
  ASSERT_GT(length, 0);
  char text[256];
  SpecialDataRecord record{};
  uint8_t buffer[kBlock];
  struct Case {
    const char* name;
    int32_t (*call)(HGLOBAL, void*);
  };
  const Case cases[] = {
      {"ReadFilterInput", [](HGLOBAL h, void* out) { return ReadFilterInput(h, static_cast<uint8_t*>(out), kBlock); }},
      {"FilterGetFileSize", [](HGLOBAL h, void*) { return FilterGetFileSize(h); }},
      {"FilterOptions", [](HGLOBAL h, void*) { return FilterOptions(h); }},
      {"FilterOptionsString", [](HGLOBAL h, void* out) { return FilterOptionsString(h, static_cast<char*>(out)); }},
      {"FilterGetFirstSpecialData",
       [](HGLOBAL h, void* out) { return FilterGetFirstSpecialData(h, static_cast<SpecialDataRecord*>(out)); }},
      {"FilterGetNextSpecialData",
       [](HGLOBAL h, void* out) { return FilterGetNextSpecialData(h, static_cast<SpecialDataRecord*>(out)); }},
  };
  void* const outputs[] = {buffer, nullptr, nullptr, text, &record, &record};
  {
    InputLock inUse(handle);
    ASSERT_NE(inUse.get(), nullptr);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
      EXPECT_EQ(cases[i].call(handle, outputs[i]), 0) << cases[i].name;
    CloseFilterInput(handle);  // turned away too: the handle stays
  }
  EXPECT_EQ(FilterGetFileSize(handle), length) << "the handle was harmed";
  const std::vector<uint8_t> pcm = ReadAll(handle);
  CloseFilterInput(handle);

  HGLOBAL again = OpenSource();
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(ReadAll(again) == pcm) << "the turned-away calls changed what the handle delivers";
  CloseFilterInput(again);
}

// The same for a save: the writes, the chunk and the close that came while
// the handle was in use changed nothing, and the file is the normal one.
TEST_F(SameHandleTest, OutputCallsOnAHandleInUseGetTheirFailureValue) {
  EncoderSettings settings = DefaultConfiguration(kRate, kChannels);
  const int32_t key = RegisterSettings(settings);
  ASSERT_GT(key, 0);
  const std::vector<uint8_t> pcm = zebtest::TestPcm(kRate, kChannels, 16, kRate / 2);
  const char artist[] = "Somebody";
  const auto save = [&](const std::string& path, bool interfere) {
    int32_t blockSize = 0;
    HGLOBAL handle = OpenFilterOutput(path.c_str(), kRate, 16, kChannels, static_cast<int32_t>(pcm.size()),
                                      &blockSize, key);
    ASSERT_NE(handle, nullptr);
    if (interfere) {
      OutputLock inUse(handle);
      ASSERT_NE(inUse.get(), nullptr);
      EXPECT_EQ(WriteFilterOutput(handle, pcm.data(), kBlock), 0);
      EXPECT_EQ(FilterWriteSpecialData(handle, "INFO", "IART", artist, sizeof artist), 0);
      CloseFilterOutput(handle);
    }
    EXPECT_EQ(FilterWriteSpecialData(handle, "INFO", "IART", artist, sizeof artist), 1);
    for (size_t at = 0; at < pcm.size(); at += kBlock) {
      const int32_t length = static_cast<int32_t>(std::min<size_t>(kBlock, pcm.size() - at));
      EXPECT_EQ(WriteFilterOutput(handle, pcm.data() + at, length), length);
    }
    CloseFilterOutput(handle);
  };
  const std::string normal = zebtest::ScratchPath("normal.mp3");
  const std::string interfered = zebtest::ScratchPath("interfered.mp3");
  save(normal, false);
  save(interfered, true);
  const std::vector<uint8_t> expected = FileBytes(normal);
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(FileBytes(interfered) == expected);
}

// Real threads: two of them pull from one handle at once while a third reads
// its own handle of the same file. Nothing crashes, and the third gets
// exactly what a lone reader gets.
struct Hammer {
  HGLOBAL shared;
  HGLOBAL own;
  std::vector<uint8_t> pcm;
};

DWORD WINAPI PullShared(LPVOID param) {
  auto* hammer = static_cast<Hammer*>(param);
  uint8_t buffer[512];
  for (int call = 0; call < 4000; ++call) {
    ReadFilterInput(hammer->shared, buffer, sizeof buffer);
    FilterGetFileSize(hammer->shared);
  }
  return 0;
}

DWORD WINAPI ReadOwn(LPVOID param) {
  auto* hammer = static_cast<Hammer*>(param);
  uint8_t buffer[1152];
  for (int32_t got; (got = ReadFilterInput(hammer->own, buffer, sizeof buffer)) > 0;)
    hammer->pcm.insert(hammer->pcm.end(), buffer, buffer + got);
  return 0;
}

TEST_F(SameHandleTest, TwoThreadsOnOneHandleLeaveAnotherHandleWhole) {
  HGLOBAL alone = OpenSource();
  ASSERT_NE(alone, nullptr);
  const std::vector<uint8_t> expected = ReadAll(alone);
  CloseFilterInput(alone);
  ASSERT_FALSE(expected.empty());

  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    Hammer hammer{OpenSource(), OpenSource(), {}};
    ASSERT_NE(hammer.shared, nullptr);
    ASSERT_NE(hammer.own, nullptr);
    HANDLE threads[3] = {CreateThread(nullptr, 0, PullShared, &hammer, 0, nullptr),
                         CreateThread(nullptr, 0, PullShared, &hammer, 0, nullptr),
                         CreateThread(nullptr, 0, ReadOwn, &hammer, 0, nullptr)};
    for (HANDLE thread : threads) ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(3, threads, TRUE, 120000), WAIT_OBJECT_0);
    for (HANDLE thread : threads) CloseHandle(thread);
    EXPECT_TRUE(hammer.pcm == expected) << "got " << hammer.pcm.size() << " bytes, expected " << expected.size();
    EXPECT_GT(FilterGetFileSize(hammer.shared), 0) << "the shared handle was left in use";
    CloseFilterInput(hammer.shared);
    CloseFilterInput(hammer.own);
  }
}

}  // namespace
