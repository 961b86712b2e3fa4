// The portable core on many threads at once: encoder and decoder instances
// made, used and destroyed concurrently, streams read through the import's
// reading logic, and pointers that are no instance looked up meanwhile.
// Every result must equal the single-thread result. Natively this runs under
// ThreadSanitizer as well (the ZEB_TSAN build), which reports any access to
// shared state that no lock orders; with the engines' former unguarded
// instance sets it reported races in std::set on every run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engines/spin_lock.h"
#include "import/stream.h"
#include "tests/common/threads.h"
#include "tests/engines/engine_helpers.h"
#include "tests/import/memory_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kThreads = 16;
constexpr int kRounds = 4;
// Far beyond a round's time even under ThreadSanitizer; past it, a hang.
constexpr std::chrono::seconds kLimit(120);

struct EncodeCase {
  int32_t rate;
  int32_t channels;
  int32_t bitrate;
  int32_t vbrQuality;  // 0 CBR
  int32_t inputFormat;  // 0 16-bit, 1 float
};
const EncodeCase kCases[] = {
    {44100, 2, 128000, 0, 0},
    {44100, 2, 128000, 60, 1},
    {22050, 1, 48000, 0, 1},
    {32000, 1, 64000, 40, 0},
};
constexpr int kCaseCount = sizeof kCases / sizeof kCases[0];

// The saved stream of a case: header frame (VBR) and audio; empty on failure.
Bytes Encode(const EncodeCase& c) {
  Encoder* e = nullptr;
  if (EncoderCreate(&e, c.rate, c.channels, 0) != kEncoderOk) return {};
  const EncoderTargetFormat target{c.rate, c.channels, c.bitrate};
  Bytes stream;
  EncoderConfig* config = EncoderConfiguration(e);
  if (EncoderSetFormat(e, &target) == kEncoderOk && config != nullptr) {
    config->vbrQuality = c.vbrQuality;
    config->inputFormat = c.inputFormat;
    if (EncoderSetConfiguration(e, config) == kEncoderOk) {
      const Bytes pcm = zebtest::TestPcm(c.rate, c.channels, c.inputFormat == 0 ? 16 : 32, c.rate / 2);
      const enginetest::Encoded encoded = enginetest::EncodeBlocks(e, pcm.data(), pcm.size());
      if (encoded.ok) {
        stream = encoded.header;
        stream.insert(stream.end(), encoded.audio.begin(), encoded.audio.end());
      }
    }
  }
  EncoderDestroy(e);
  return stream;
}

// The import's whole reading path over the stream in memory, in blocks of count bytes.
struct Read {
  bool opened = false;
  int32_t pcmLength = 0;
  uint32_t rate = 0, channels = 0;
  Bytes pcm;
  bool operator==(const Read& o) const {
    return opened == o.opened && pcmLength == o.pcmLength && rate == o.rate && channels == o.channels && pcm == o.pcm;
  }
};

Read ReadStream(const Bytes& stream, int32_t count) {
  Read r;
  fixtures::MemoryFile file;
  file.bytes = stream;
  Bytes readBuffer(kReadUnit), staging(kStagingSize), out(static_cast<size_t>(count));
  InputRecord record{};
  record.file = &file;
  record.readBuffer = readBuffer.data();
  record.stagingBuffer = staging.data();
  if (!DecoderSucceeded(DecoderCreate(&record.decoder))) return r;
  StreamStart start{};
  BeginStream(&record, fixtures::kMemoryOps, &start);
  if (RunOpeningScan(&record, fixtures::kMemoryOps)) {
    r.opened = true;
    FinishEstimate(&record, &start, static_cast<uint32_t>(stream.size() - start.firstFrameOffset));
    r.pcmLength = record.pcmLength;
    r.rate = record.sampleRate;
    r.channels = record.channels;
    for (int calls = 0; calls < 100000; ++calls) {
      const int32_t n = DeliverPcm(&record, fixtures::kMemoryOps, out.data(), count);
      if (n <= 0) break;
      r.pcm.insert(r.pcm.end(), out.begin(), out.begin() + n);
      if (n < count) break;
    }
  }
  DecoderDestroy(record.decoder);
  return r;
}

const int32_t kReadCounts[] = {28672, 4096, 1000};

TEST(CoreThreads, SpinLockOrdersEveryHolder) {
  SpinLock lock;
  long counter = 0;  // plain on purpose: only the lock orders the increments
  constexpr int kIncrements = 20000;
  const zebtest::ThreadsResult result = zebtest::RunThreads(kThreads, [&](int) {
    for (int i = 0; i < kIncrements; ++i) {
      SpinGuard hold(lock);
      ++counter;
    }
  }, kLimit);
  if (result == zebtest::ThreadsResult::kHung) zebtest::EndHungRun("spin lock");
  ASSERT_EQ(result, zebtest::ThreadsResult::kAllDone);
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kIncrements);
}

TEST(CoreThreads, EnginesAndReadingGiveTheSingleThreadResults) {
  std::vector<Bytes> streams;
  std::vector<std::vector<Read>> reads(kCaseCount);
  for (int c = 0; c < kCaseCount; ++c) {
    streams.push_back(Encode(kCases[c]));
    ASSERT_FALSE(streams.back().empty()) << "case " << c;
    for (int32_t count : kReadCounts) reads[c].push_back(ReadStream(streams.back(), count));
    ASSERT_TRUE(reads[c][0].opened) << "case " << c;
  }

  std::vector<std::string> faults[kThreads];
  std::atomic<bool> foreignAccepted{false};
  for (int round = 0; round < kRounds; ++round) {
    const zebtest::ThreadsResult result = zebtest::RunThreads(kThreads, [&](int thread) {
      const int c = (thread + round) % kCaseCount;
      const int r = (thread / kCaseCount + round) % 3;
      const std::string where = "round " + std::to_string(round) + ", thread " + std::to_string(thread) + ", case " +
                                std::to_string(c) + ": ";
      // Addresses that are no instance, while instances come and go.
      int local = 0;
      if (EncoderConfiguration(reinterpret_cast<Encoder*>(&local)) != nullptr ||
          DecoderFrameInfo(reinterpret_cast<Decoder*>(&local)) != nullptr)
        foreignAccepted = true;
      const Bytes stream = Encode(kCases[c]);
      if (stream != streams[c])
        faults[thread].push_back(where + "encoded " + std::to_string(stream.size()) + " bytes, alone " +
                                 std::to_string(streams[c].size()));
      const Read read = ReadStream(streams[c], kReadCounts[r]);
      if (!(read == reads[c][r]))
        faults[thread].push_back(where + "read " + std::to_string(read.pcm.size()) + " PCM bytes in blocks of " +
                                 std::to_string(kReadCounts[r]) + ", alone " + std::to_string(reads[c][r].pcm.size()));
    }, kLimit);
    if (result == zebtest::ThreadsResult::kHung) zebtest::EndHungRun(("round " + std::to_string(round)).c_str());
    ASSERT_EQ(result, zebtest::ThreadsResult::kAllDone);
  }
  EXPECT_FALSE(foreignAccepted.load()) << "an address that is no instance was taken for one";
  int shown = 0;
  for (const auto& f : faults)
    for (const std::string& line : f)
      if (shown++ < 20) ADD_FAILURE() << line;
}

}  // namespace
