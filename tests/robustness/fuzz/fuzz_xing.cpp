// The Xing/Info and LAME reader over any bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "formats/xing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  XingInfo info;
  if (ReadXingHeader(data, size, &info) != ParseResult::Ok) return 0;
  if (info.tagOffset + 8 > size || info.tagOffset + 8 > info.frameLength) std::abort();
  // Without a LAME tag the encoder string may have any length.
  if (std::strlen(info.encoder) != kLameEncoderSize && info.hasLame) std::abort();
  if (info.encoderDelay < 0 || info.encoderDelay > kLameDelayPaddingMax || info.padding < 0 ||
      info.padding > kLameDelayPaddingMax)
    std::abort();
  const uint64_t samples = XingGaplessSamples(info);
  // A Layer III frame holds at most 1152 samples; the product is 64-bit because 4,000,000 frames
  // already give 4,608,000,000.
  if (samples > uint64_t{info.frames} * 1152) std::abort();
  if (XingAverageBitrate(info) < 0) std::abort();
  // The answer is ignored; the call only has to return, whatever counts were parsed.
  XingCountsFit(info, size);
  return 0;
}
