/*
 * Pins SnapRate to the entries of kSupportedRates across the 32-bit range, and checks
 * IsSupportedRate against the list and against rates off it.
 */
#include <gtest/gtest.h>

#include "formats/sample_rates.h"

namespace {

struct SnapCase {
  int32_t rate;
  int32_t snapped;
};

// 12001 is just past the 12000 entry, so it goes up to 16000; 48001 has nothing above it and falls
// back to 48000.
TEST(SnapRate, TakesListedRateOrNextAboveOrTheTop) {
  const SnapCase cases[] = {
      {44100, 44100}, {44000, 44100}, {11000, 11025}, {7000, 8000},   {0, 8000},
      {-5, 8000},     {96000, 48000}, {48001, 48000}, {48000, 48000}, {8000, 8000},
      {8001, 11025},  {11025, 11025}, {12000, 12000}, {12001, 16000}, {22051, 24000},
      {24001, 32000}, {32000, 32000}, {44101, 48000}, {INT32_MAX, 48000}, {INT32_MIN, 8000},
  };
  for (const SnapCase& c : cases)
    EXPECT_EQ(SnapRate(c.rate), c.snapped) << "rate " << c.rate;
}

TEST(SnapRate, ListIsAscendingAndEveryEntryIsSupported) {
  // Strict comparison with the predecessor rules out duplicates too.
  for (size_t i = 1; i < kSupportedRates.size(); ++i) EXPECT_LT(kSupportedRates[i - 1], kSupportedRates[i]) << i;
  for (int32_t rate : kSupportedRates) {
    EXPECT_TRUE(IsSupportedRate(rate)) << rate;
    EXPECT_EQ(SnapRate(rate), rate) << rate;
  }
  for (int32_t rate : {0, 7999, 44101, 96000, 22000, -44100}) EXPECT_FALSE(IsSupportedRate(rate)) << rate;
}

}  // namespace
