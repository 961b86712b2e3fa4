// Allocation failure in the portable code and the decoding library under it,
// natively under AddressSanitizer: malloc, calloc, realloc and operator new of
// the whole program are replaced, and the N-th of a path's calls fails (in our
// code or in either library), for
// N = 1, 2, ... until the path no longer reaches an N-th. Each time the path
// reports a failure status or gives its whole normal result, the next run
// without a failure gives the normal result, and LeakSanitizer finds
// nothing left behind when the program ends. An encoder set-up that fails
// says it ran short of memory: a refusal would tell the user that the
// options cannot be coded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engines/decoder.h"
#include "engines/encoder.h"
#include "engines/status_names.h"
#include "import/stream.h"
#include "tests/common/test_signal.h"
#include "tests/robustness/alloc/replaced_allocation.h"
#include "tests/import/memory_file.h"
#include "tests/import/mp3_fixtures.h"


namespace {

struct AllocationCounter {
  bool armed = false;
  long failAt = 0;
  long seen = 0;
  bool refused = false;

  // Runs before the sanitizer has mapped its shadow memory, so it must not be instrumented.
  __attribute__((no_sanitize_address)) bool Refuse() {
    if (!armed) return false;
    if (++seen != failAt) return false;
    refused = true;
    return true;
  }
};

AllocationCounter counter;

}  // namespace

__attribute__((no_sanitize_address)) bool RefuseAllocation() { return counter.Refuse(); }

namespace {

constexpr int32_t kRate = 44100;
constexpr int kChannels = 2;
constexpr long kMostAllocations = 20000;

// The library calls of a path run through Call, armed or not; the test's own
// bookkeeping never runs armed.
template <typename Library>
auto Call(bool armed, Library call) {
  counter.armed = armed;
  auto result = call();
  counter.armed = false;
  return result;
}

struct Trace {
  bool refused = false;  // a call reported a failure status
  EncoderStatus setupStatus = kEncoderOk;  // the encoder set-up's failure, if it failed
  std::vector<std::string> got;
};

std::string Text(const uint8_t* bytes, size_t length) { return std::string(bytes, bytes + length); }

const std::vector<uint8_t>& Stream() {
  static const std::vector<uint8_t> stream = fixtures::Cbr(kRate, kChannels, 128, 1500);
  return stream;
}

const std::vector<uint8_t>& Pcm() {
  static const std::vector<uint8_t> pcm = zebtest::TestPcm(kRate, kChannels, 16, kRate);
  return pcm;
}

// Which part of a path runs armed.
enum class Part { Create, Use };

Trace Decode(bool armCreate, bool armUse) {
  Trace trace;
  Decoder* decoder = nullptr;
  if (!DecoderSucceeded(Call(armCreate, [&] { return DecoderCreate(&decoder); })) || decoder == nullptr) {
    trace.refused = true;
    return trace;
  }
  std::string pcm;
  std::vector<uint8_t> frame(kDecoderDecodeCapacity);
  const std::vector<uint8_t>& stream = Stream();
  size_t at = 0;
  for (;;) {
    uint32_t produced = 0;
    const DecoderStatus status =
        Call(armUse, [&] { return DecoderDecodeFrame(decoder, frame.data(), kDecoderDecodeCapacity, &produced); });
    if (DecoderSucceeded(status)) {
      pcm += Text(frame.data(), produced);
      continue;
    }
    if (status == kDecoderEndOfStream) break;
    if (status != kDecoderNeedMoreInput) {
      trace.refused = true;
      break;
    }
    if (at == stream.size()) {
      Call(armUse, [&] { return DecoderEndOfInput(decoder); });
      continue;
    }
    uint32_t accepted = 0;
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(4096, stream.size() - at));
    if (!DecoderSucceeded(Call(armUse, [&] { return DecoderFeed(decoder, stream.data() + at, count, &accepted); }))) {
      trace.refused = true;
      break;
    }
    at += accepted;
  }
  DecoderDestroy(decoder);
  trace.got.push_back(pcm);
  return trace;
}

// A target rate below the input's makes the library resample.
Trace Encode(int32_t vbrQuality, int32_t targetRate, bool armCreate, bool armUse) {
  Trace trace;
  Encoder* encoder = nullptr;
  trace.setupStatus = Call(armCreate, [&] {
    EncoderStatus status = EncoderCreate(&encoder, kRate, kChannels, 0);
    if (status != kEncoderOk) return status;
    const EncoderTargetFormat target = {targetRate, kChannels, 128000};
    status = EncoderSetFormat(encoder, &target);
    if (status != kEncoderOk) return status;
    EncoderConfig* config = EncoderConfiguration(encoder);
    config->vbrQuality = vbrQuality;
    return EncoderSetConfiguration(encoder, config);
  });
  if (trace.setupStatus != kEncoderOk) {
    EncoderDestroy(encoder);
    trace.refused = true;
    return trace;
  }
  std::vector<uint8_t> out(32768);
  std::string mp3;
  const std::vector<uint8_t>& pcm = Pcm();
  // Blocks of the host's size, then the flush (no input) until it is empty.
  for (size_t at = 0; !trace.refused;) {
    const int32_t length = static_cast<int32_t>(std::min<size_t>(16384, pcm.size() - at));
    int32_t consumed = 0;
    int32_t written = 0;
    const EncoderStatus status = Call(armUse, [&] {
      return EncoderEncode(encoder, length > 0 ? pcm.data() + at : nullptr, length, &consumed, out.data(),
                           static_cast<int32_t>(out.size()), &written);
    });
    if (status != kEncoderOk) trace.refused = true;
    mp3 += Text(out.data(), static_cast<size_t>(written));
    at += static_cast<size_t>(consumed);
    if (length == 0 && written == 0) break;
  }
  int32_t header = 0;
  if (Call(armUse, [&] { return EncoderVbrHeader(encoder, out.data(), static_cast<int32_t>(out.size()), &header); }) !=
      kEncoderOk)
    trace.refused = true;
  EncoderDestroy(encoder);
  trace.got.push_back(mp3);
  trace.got.push_back(Text(out.data(), static_cast<size_t>(header)));
  return trace;
}

// The input handle's reading logic over the stream in memory.
Trace Import(bool armOpen, bool armDeliver) {
  Trace trace;
  fixtures::MemoryFile file;
  file.bytes = Stream();
  std::vector<uint8_t> readBuffer(kReadUnit);
  std::vector<uint8_t> staging(kStagingSize);
  InputRecord record{};
  record.file = &file;
  record.readBuffer = readBuffer.data();
  record.stagingBuffer = staging.data();
  const bool opened = Call(armOpen, [&] {
    if (!DecoderSucceeded(DecoderCreate(&record.decoder)) || record.decoder == nullptr) return false;
    StreamStart start{};
    BeginStream(&record, fixtures::kMemoryOps, &start);
    if (!RunOpeningScan(&record, fixtures::kMemoryOps)) return false;
    FinishEstimate(&record, &start, static_cast<uint32_t>(file.bytes.size()));
    return true;
  });
  if (opened) {
    trace.got.push_back(std::to_string(record.sampleRate) + "/" + std::to_string(record.channels) + "/" +
                        std::to_string(record.pcmLength));
    std::string pcm;
    std::vector<uint8_t> block(4096);
    for (int32_t got; (got = Call(armDeliver, [&] {
                         return DeliverPcm(&record, fixtures::kMemoryOps, block.data(), 4096);
                       })) > 0;)
      pcm += Text(block.data(), static_cast<size_t>(got));
    trace.got.push_back(pcm);
  } else {
    trace.refused = true;
  }
  if (record.decoder != nullptr) DecoderDestroy(record.decoder);
  return trace;
}

struct PathCase {
  const char* name;
  Trace (*run)(bool armed);
};

const PathCase kPaths[] = {
    {"decoder create", [](bool armed) { return Decode(armed, false); }},
    {"decoding", [](bool armed) { return Decode(false, armed); }},
    {"encoder create and configure CBR", [](bool armed) { return Encode(0, kRate, armed, false); }},
    {"encoding CBR", [](bool armed) { return Encode(0, kRate, false, armed); }},
    {"encoding CBR resampled", [](bool armed) { return Encode(0, 32000, false, armed); }},
    {"encoder create and configure VBR", [](bool armed) { return Encode(60, kRate, armed, false); }},
    {"encoding VBR", [](bool armed) { return Encode(60, kRate, false, armed); }},
    {"input open", [](bool armed) { return Import(armed, false); }},
    {"input delivery", [](bool armed) { return Import(false, armed); }},
};

TEST(PortableAllocationFailure, EveryAllocationOfEveryPathFailsCleanly) {
  for (const PathCase& path : kPaths) {
    SCOPED_TRACE(path.name);
    const Trace normal = path.run(false);
    ASSERT_FALSE(normal.refused) << "the path fails even without a failed allocation";
    long n = 1;
    for (; n <= kMostAllocations; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
      counter.failAt = n;
      counter.seen = 0;
      counter.refused = false;
      const Trace trace = path.run(true);
      const bool reached = counter.refused;
      counter.refused = false;
      if (!reached) {
        EXPECT_FALSE(trace.refused);
        EXPECT_TRUE(trace.got == normal.got) << "no allocation failed, yet the result differs";
        break;
      }
      EXPECT_TRUE(trace.refused || trace.got == normal.got) << "no failure status, yet the result differs";
      if (trace.setupStatus != kEncoderOk) {
        EXPECT_EQ(trace.setupStatus, kEncoderOutOfMemory)
            << "the encoder set-up reports a failed allocation as " << EngineStatusText(trace.setupStatus);
      }
      EXPECT_TRUE(path.run(false).got == normal.got) << "the next run without a failure differs";
      if (::testing::Test::HasFailure()) break;
    }
    EXPECT_LE(n, kMostAllocations);
  }
}

}  // namespace
