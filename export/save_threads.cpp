#include "export/save_threads.h"

#include "engines/threads.h"

namespace {
constexpr int32_t kMaxSaveThreads = 8;
}

void UseSaveThreads(Encoder* encoder, int32_t dataSize) {
  int32_t threads = zebthreads::AvailableProcessors();
  if (threads > kMaxSaveThreads) threads = kMaxSaveThreads;
  // The host's size field is unsigned in effect: saves past 2 GB are long ones.
  EncoderUseSegments(encoder, static_cast<uint32_t>(dataSize), threads, nullptr);
}
