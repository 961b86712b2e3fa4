// The scan and delivery paths that a healthy decoder engine never takes:
// failures answered with silence, the retry budget, the end of the input, a
// full engine. A scripted engine stands in for the real one.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "import/stream.h"
#include "tests/import/memory_file.h"

namespace {

constexpr uint32_t kFrame = 4608;  // 1152 samples, stereo, 16-bit

struct Step {
  DecoderStatus status;
  uint32_t produced;
  int32_t sampleRate = 44100;  // of the frame a success decodes
  int32_t channels = 2;
};

// The engine's whole behaviour, read by the functions below.
struct Script {
  std::deque<Step> steps;  // once empty: more input needed, or the end once the input has ended
  std::deque<uint32_t> rooms;  // input room per question; once empty, 8192
  bool endOfInput = false;
  uint32_t fed = 0;
  uint8_t nextFill = 1;  // each frame's bytes carry their own value
  DecoderFrameRecord info = {3, 128000, 2, 44100};
} g_script;

}  // namespace

struct Decoder {
  int unused;
};
static Decoder g_decoder;

DecoderStatus DecoderCreate(Decoder** instance) {
  *instance = &g_decoder;
  return kDecoderOk;
}
DecoderStatus DecoderInputRoom(Decoder*, uint32_t* room) {
  *room = 8192;
  if (!g_script.rooms.empty()) {
    *room = g_script.rooms.front();
    g_script.rooms.pop_front();
  }
  return kDecoderOk;
}
DecoderStatus DecoderFeed(Decoder*, const uint8_t*, uint32_t count, uint32_t* accepted) {
  *accepted = count < 8192 ? count : 8192;
  g_script.fed += *accepted;
  return kDecoderOk;
}
DecoderStatus DecoderDecodeFrame(Decoder*, uint8_t* pcm, uint32_t, uint32_t* produced) {
  *produced = 0;
  if (g_script.steps.empty()) return g_script.endOfInput ? kDecoderEndOfStream : kDecoderNeedMoreInput;
  Step step = g_script.steps.front();
  g_script.steps.pop_front();
  if (DecoderSucceeded(step.status)) {
    std::memset(pcm, g_script.nextFill++, step.produced);
    *produced = step.produced;
    g_script.info.sampleRate = step.sampleRate;
    g_script.info.channels = step.channels;
  }
  return step.status;
}
const DecoderFrameRecord* DecoderFrameInfo(Decoder*) { return &g_script.info; }
DecoderStatus DecoderEndOfInput(Decoder*) {
  g_script.endOfInput = true;
  return kDecoderOk;
}
DecoderStatus DecoderDestroy(Decoder*) { return kDecoderOk; }

namespace {

std::vector<Step> Frames(int n) { return std::vector<Step>(static_cast<size_t>(n), Step{kDecoderOk, kFrame}); }
std::vector<Step> Failures(int n) {
  return std::vector<Step>(static_cast<size_t>(n), Step{kDecoderBadStream, 0});
}
// Frames at 22050 Hz mono, whole or repaired.
std::vector<Step> Others(int n, DecoderStatus status = kDecoderOk) {
  return std::vector<Step>(static_cast<size_t>(n), Step{status, kFrame / 4, 22050, 1});
}
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What the host gets, as a string: one letter per frame-sized run ('s' silence,
// 'f' a frame), so the cases can state the expected order.
std::string Runs(const std::vector<uint8_t>& pcm) {
  std::string out;
  for (size_t at = 0; at < pcm.size(); at += kFrame) out += pcm[at] == 0 ? 's' : 'f';
  return out;
}

class ScriptedInput {
 public:
  ScriptedInput(const std::vector<Step>& steps, size_t fileBytes) : read_(kReadUnit), staging_(kStagingSize) {
    g_script = Script{};
    g_script.steps.assign(steps.begin(), steps.end());
    // Headers of 128 kbit/s stereo frames, so that the open finds its first
    // frame; what decodes from them is the script's.
    file_.bytes.assign(fileBytes, 0x55);
    for (size_t at = 0; at + 4 <= fileBytes; at += 417) {
      const uint8_t header[4] = {0xFF, 0xFB, 0x90, 0x00};
      std::memcpy(file_.bytes.data() + at, header, sizeof header);
    }
    record_.file = &file_;
    record_.readBuffer = read_.data();
    record_.stagingBuffer = staging_.data();
    DecoderCreate(&record_.decoder);
    StreamStart start;
    BeginStream(&record_, fixtures::kMemoryOps, &start);
    opened_ = RunOpeningScan(&record_, fixtures::kMemoryOps);
  }
  bool opened() const { return opened_; }
  InputRecord& record() { return record_; }
  const fixtures::MemoryFile& file() const { return file_; }
  std::vector<uint8_t> ReadAll(int32_t block) {
    std::vector<uint8_t> pcm;
    std::vector<uint8_t> buffer(static_cast<size_t>(block));
    for (int calls = 0; calls < 10000; ++calls) {
      int32_t n = DeliverPcm(&record_, fixtures::kMemoryOps, buffer.data(), block);
      pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + n);
      if (n < block) return pcm;
    }
    ADD_FAILURE() << "delivery did not end";
    return pcm;
  }

 private:
  fixtures::MemoryFile file_;
  std::vector<uint8_t> read_;
  std::vector<uint8_t> staging_;
  InputRecord record_ = {};
  bool opened_ = false;
};

TEST(ScriptedScan, RetryBudget) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool opened;
    std::string staged;
  };
  const Case cases[] = {
      {"eight frames", Frames(10), true, "ffffffff"},
      {"a failure before any frame", Failures(1) + Frames(8), false, ""},
      {"four failures after a frame become silence", Frames(2) + Failures(4) + Frames(6), true, "ffssssffffff"},
      {"the fifth failure fails the open", Frames(2) + Failures(2) + Frames(1) + Failures(3), false, ""},
      // The input ends before eight frames: no silence stands in for frames that are not there.
      {"input that ends before eight frames", Frames(5), true, "fffff"},
      {"a failure, then the end of the input", Frames(3) + Failures(1) + Frames(2), true, "fffsff"},
      {"input that ends before any frame", {}, false, ""},
  };
  for (const Case& c : cases) {
    ScriptedInput in(c.steps, 50000);
    EXPECT_EQ(in.opened(), c.opened) << c.name;
    if (!c.opened) continue;
    std::vector<uint8_t> staged(in.record().stagingBuffer, in.record().stagingBuffer + in.record().stagedCount);
    EXPECT_EQ(Runs(staged), c.staged) << c.name;
    EXPECT_EQ(in.record().averageBitrate, 128000u) << c.name << ": silence adds no bitrate";
  }
}

TEST(ScriptedScan, TheEndOfTheInputEndsTheScan) {
  // The engine asks for input until the whole file is fed, then hears of its end.
  ScriptedInput in(Frames(4), 5 * kReadUnit + 100);
  ASSERT_TRUE(in.opened());
  EXPECT_EQ(in.record().stagedCount, static_cast<int32_t>(4 * kFrame));
  EXPECT_EQ(in.record().endOfInput, 1u);
  EXPECT_TRUE(g_script.endOfInput);
  EXPECT_EQ(in.file().position, in.file().bytes.size());
  EXPECT_EQ(Runs(in.ReadAll(static_cast<int32_t>(kStagingSize))), "ffff");
}

TEST(ScriptedScan, ASecondReadWhenTheEngineNeedsInput) {
  // The first read is fed, the scan then needs more: it reads the next unit and decodes again.
  ScriptedInput in(Frames(3) + std::vector<Step>{{kDecoderNeedMoreInput, 0}} + Frames(5), 3 * kReadUnit);
  ASSERT_TRUE(in.opened());
  EXPECT_EQ(in.record().stagedCount, static_cast<int32_t>(8 * kFrame));
}

TEST(ScriptedDelivery, FailuresInTheMiddleAndAtTheEnd) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    size_t fileBytes;
    std::string delivered;
  };
  const Case cases[] = {
      {"clean", Frames(10), 100000, "ffffffffff"},
      {"three failures in the middle", Frames(10) + Failures(3) + Frames(2), 100000, "ffffffffffsssff"},
      // Four silences, then the failure stands; the next pass refills and decodes on with a fresh budget.
      {"seven failures in a row", Frames(10) + Failures(7) + Frames(1), 100000, "ffffffffffssssssf"},
      // The whole file was fed at the open: the failures after it add nothing.
      {"failures once the input has ended", Frames(10) + Failures(3), 8192, "ffffffffff"},
  };
  for (const Case& c : cases) {
    ScriptedInput in(c.steps, c.fileBytes);
    ASSERT_TRUE(in.opened()) << c.name;
    EXPECT_EQ(Runs(in.ReadAll(static_cast<int32_t>(kStagingSize))), c.delivered) << c.name;
  }
}

TEST(ScriptedDelivery, SilenceIsWholeSampleFrames) {
  // Frames of other lengths (a gapless trim, a short last frame) can leave an
  // average chunk that is no whole number of stereo sample frames: 4608 / 2 +
  // 1156 / 2 = 2882. Silence of that length would shift every later sample
  // by one channel.
  const std::vector<Step> steps = Frames(8) + std::vector<Step>{{kDecoderOk, 1156}} + Failures(1) + Frames(2);
  for (int32_t block : {4100, 6000, static_cast<int32_t>(kStagingSize)}) {
    ScriptedInput in(steps, 100000);
    ASSERT_TRUE(in.opened());
    std::vector<uint8_t> pcm = in.ReadAll(block);
    const size_t expected = 10 * kFrame + 1156 + 2880;
    EXPECT_EQ(pcm.size(), expected) << "block " << block << ": expected the silence cut to 2880 bytes";
    EXPECT_EQ(pcm.size() % 4, 0u) << "block " << block;
  }
}

TEST(ScriptedDelivery, AFullEngineIsNotTheEndOfTheFile) {
  ScriptedInput in(Frames(14) + std::vector<Step>{{kDecoderNeedMoreInput, 0}} + Frames(2), 100000);
  ASSERT_TRUE(in.opened());
  g_script.rooms = {0};
  EXPECT_EQ(Runs(in.ReadAll(static_cast<int32_t>(kStagingSize))), "ffffffffffffffff");
  EXPECT_EQ(in.file().position, in.file().bytes.size()) << "the file was not read to its end";
}

TEST(ScriptedDelivery, AFullEngineThatCannotGoOnEndsTheAudio) {
  struct Case {
    const char* name;
    Step stuck;
  };
  const Case cases[] = {{"failing", {kDecoderBadStream, 0}}, {"asking for input", {kDecoderNeedMoreInput, 0}}};
  for (const Case& c : cases) {
    for (int32_t block : {static_cast<int32_t>(kFrame), static_cast<int32_t>(kStagingSize)}) {
      ScriptedInput in(Frames(8) + std::vector<Step>(1000, c.stuck), 100000);
      ASSERT_TRUE(in.opened());
      g_script.rooms.assign(1000, 0);
      EXPECT_EQ(Runs(in.ReadAll(block)), "ffffffff") << c.name << ", block " << block;
    }
  }
}

TEST(ScriptedDelivery, SkipLargerThanTheStagedPcmGoesOnIntoLaterFrames) {
  ScriptedInput in(Frames(12), 100000);
  ASSERT_TRUE(in.opened());
  in.record().skipCount = static_cast<int32_t>(9 * kFrame + 100);
  std::vector<uint8_t> pcm = in.ReadAll(1000);
  ASSERT_EQ(pcm.size(), 3 * kFrame - 100);
  EXPECT_EQ(pcm.front(), 10) << "first byte comes from frame 10";
  EXPECT_EQ(pcm[kFrame - 100], 11);
}

// Frames of another format are never delivered; three whole ones with no frame
// of the stream between them end the audio, in the scan as in the delivery.
TEST(ScriptedFormatChange, WholeFramesOfAnotherFormatEndTheAudio) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string delivered;
  };
  const Case cases[] = {
      {"a change after the scan", Frames(10) + Others(20), "ffffffffff"},
      {"a change within the scan", Frames(3) + Others(20) + Frames(10), "fff"},
      {"two stray frames", Frames(10) + Others(2) + Frames(2) + Others(2) + Frames(1), "fffffffffffff"},
      {"repaired frames do not count", Frames(10) + Others(6, kDecoderFrameRepaired) + Frames(2), "ffffffffffff"},
      {"repaired frames do not part whole ones",
       Frames(10) + Others(2) + Others(1, kDecoderFrameRepaired) + Others(1) + Frames(5), "ffffffffff"},
  };
  for (const Case& c : cases) {
    for (int32_t block : {static_cast<int32_t>(kFrame), static_cast<int32_t>(kStagingSize)}) {
      ScriptedInput in(c.steps, 100000);
      ASSERT_TRUE(in.opened()) << c.name;
      EXPECT_EQ(Runs(in.ReadAll(block)), c.delivered) << c.name << ", block " << block;
    }
  }
}

}  // namespace
