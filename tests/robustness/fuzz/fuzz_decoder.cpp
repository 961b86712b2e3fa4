// The decode path: any bytes fed to the decoder engine, decoded until it makes
// no more progress. The first two bytes choose the output capacity, so the
// engine's carry-over of a frame too large for the caller is reached too.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engines/decoder.h"

namespace {

constexpr int kMaxPasses = 4096;  // bounds a run whatever the engine does

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t capacity = 1 + ((uint32_t{data[0]} << 8 | data[1]) % kDecoderDecodeCapacity);
  data += 2;
  size -= 2;
  Decoder* decoder = nullptr;
  if (!DecoderSucceeded(DecoderCreate(&decoder)) || decoder == nullptr) return 0;
  std::vector<uint8_t> pcm(capacity);
  size_t offset = 0;
  bool ended = false;
  int idle = 0;
  for (int pass = 0; pass < kMaxPasses && idle < 2; ++pass) {
    uint32_t accepted = 0;
    if (offset < size) {
      const uint32_t chunk = static_cast<uint32_t>(size - offset > kDecoderInputBufferSize ? kDecoderInputBufferSize
                                                                                            : size - offset);
      DecoderFeed(decoder, data + offset, chunk, &accepted);
      if (accepted > chunk) std::abort();
      offset += accepted;
    } else if (!ended) {
      DecoderEndOfInput(decoder);
      ended = true;
    }
    uint32_t produced = 0;
    const DecoderStatus status = DecoderDecodeFrame(decoder, pcm.data(), capacity, &produced);
    if (produced > capacity) std::abort();
    if (DecoderSucceeded(status) && produced > 0) {
      const DecoderFrameRecord* info = DecoderFrameInfo(decoder);
      if (info == nullptr || (info->channels != 1 && info->channels != 2)) std::abort();
    }
    idle = (accepted == 0 && produced == 0 && (ended || offset >= size || !DecoderSucceeded(status))) ? idle + 1 : 0;
  }
  DecoderDestroy(decoder);
  return 0;
}
