/*
 * Scans the ascending rate list from its start, so SnapRate turns 23000 into 24000.
 */
#include "formats/sample_rates.h"

bool IsSupportedRate(int32_t rate) {
  for (int32_t r : kSupportedRates)
    if (r == rate) return true;
  return false;
}

int32_t SnapRate(int32_t rate) {
  for (int32_t r : kSupportedRates)
    if (r >= rate) return r;
  return kHighestSupportedRate;
}
