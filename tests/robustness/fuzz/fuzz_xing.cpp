// The Xing/Info and LAME reader over any bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "formats/xing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  XingInfo info;
  if (ReadXingHeader(data, size, &info) != ParseResult::Ok) return 0;
  if (info.tagOffset + 8 > size || info.tagOffset + 8 > info.frameLength) std::abort();
  if (std::strlen(info.encoder) != kLameEncoderSize && info.hasLame) std::abort();
  if (info.encoderDelay < 0 || info.encoderDelay > kLameDelayPaddingMax || info.padding < 0 ||
      info.padding > kLameDelayPaddingMax)
    std::abort();
  const uint64_t samples = XingGaplessSamples(info);
  if (samples > uint64_t{info.frames} * 1152) std::abort();
  // The stream as long as the input, and as one past 4 GiB whose byte count wrapped.
  for (uint64_t stream : {uint64_t{size}, (uint64_t{1} << 32) + size}) {
    if (XingAverageBitrate(info, stream) < 0) std::abort();
    if (XingBytesTrusted(info, stream) && (info.bytes > stream || stream > UINT32_MAX)) std::abort();
    XingCountsFit(info, stream);
  }
  return 0;
}
