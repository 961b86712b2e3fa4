// Segmented saves on several host threads at once, each with workers of its
// own: every save gives the bytes of the same save made alone. Natively this
// runs under ThreadSanitizer too (the ZEB_TSAN build), which reports any
// access between a save's producer, its workers and the engines' shared
// state that no lock or semaphore orders.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/common/threads.h"
#include "tests/engines/seam_judge.h"

namespace {

constexpr int kSaves = 4;

TEST(SegmentThreads, ParallelSavesGiveTheBytesOfASaveAlone) {
  const seamtest::Settings cbr{44100, 2, 128000, 0, 0};
  const seamtest::Settings vbr{44100, 2, 128000, 60, 0};
  const seamtest::Pcm pcm = seamtest::Music(44100, 2, 44100 * 95, 4);
  const seamtest::Saved aloneCbr = seamtest::Save(cbr, pcm, 2);
  const seamtest::Saved aloneVbr = seamtest::Save(vbr, pcm, 2);
  ASSERT_EQ(aloneCbr.error + aloneVbr.error, "");
  ASSERT_EQ(aloneCbr.workers, 2);
  std::vector<seamtest::Saved> saved(kSaves);
  const zebtest::ThreadsResult result = zebtest::RunThreads(kSaves, [&](int i) {
    saved[static_cast<size_t>(i)] = seamtest::Save(i % 2 == 0 ? cbr : vbr, pcm, 1 + i, 4096 + 1000 * i);
  }, std::chrono::seconds(600));
  if (result == zebtest::ThreadsResult::kHung) zebtest::EndHungRun("segmented saves");
  ASSERT_EQ(result, zebtest::ThreadsResult::kAllDone);
  for (int i = 0; i < kSaves; ++i) {
    SCOPED_TRACE("save " + std::to_string(i));
    const seamtest::Saved& alone = i % 2 == 0 ? aloneCbr : aloneVbr;
    EXPECT_EQ(saved[static_cast<size_t>(i)].error, "");
    EXPECT_EQ(saved[static_cast<size_t>(i)].workers, 1 + i);
    EXPECT_TRUE(saved[static_cast<size_t>(i)].audio == alone.audio);
    EXPECT_TRUE(saved[static_cast<size_t>(i)].header == alone.header);
  }
}

}  // namespace
