// The open's scan and the delivery loop, run natively on memory files with the
// real decoder engine; inputs are made by the encoding library in the test.
#include "import/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "tests/formats/tag_fixtures.h"
#include "tests/import/memory_file.h"
#include "tests/import/mp3_fixtures.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (its header does not ship with every compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
// Defined just in address-sanitizer builds, since the allocation test at the end needs hooks that
// the sanitizer runtime supplies; other builds leave that test out.
#define ZEB_COUNT_ALLOCATIONS 1
#endif

namespace {

using fixtures::kMemoryOps;
using fixtures::MemoryFile;

// An input record opened on memory the way OpenFilterInput opens it on a file.
class OpenedStream {
 public:
  explicit OpenedStream(std::vector<uint8_t> bytes) : readBuffer_(kReadUnit), staging_(kStagingSize) {
    file_.bytes = std::move(bytes);
    record_.file = &file_;
    record_.readBuffer = readBuffer_.data();
    record_.stagingBuffer = staging_.data();
    if (!DecoderSucceeded(DecoderCreate(&record_.decoder))) return;
    BeginStream(&record_, kMemoryOps, &start_);
    opened_ = RunOpeningScan(&record_, kMemoryOps);
    if (opened_) FinishEstimate(&record_, &start_, start_.audioBytes);
  }
  ~OpenedStream() {
    if (record_.decoder != nullptr) DecoderDestroy(record_.decoder);
  }
  OpenedStream(const OpenedStream&) = delete;
  OpenedStream& operator=(const OpenedStream&) = delete;

  bool opened() const { return opened_; }
  InputRecord& record() { return record_; }
  const StreamStart& start() const { return start_; }
  MemoryFile& file() { return file_; }

  // Each call carries on where the last one stopped, as the position lives in the record and the
  // file. A test that wants the audio from its start again needs a new OpenedStream.
  int32_t Read(uint8_t* out, int32_t count) { return DeliverPcm(&record_, kMemoryOps, out, count); }

  // Everything the host would get in blocks of the given size.
  std::vector<uint8_t> ReadAll(int32_t block) {
    // The block must be positive: with 0 a read of 0 bytes would count as a full block and the
    // loop would not end.
    std::vector<uint8_t> pcm;
    std::vector<uint8_t> buffer(static_cast<size_t>(block));
    for (;;) {
      int32_t n = Read(buffer.data(), block);
      // A non-fatal check, because the fatal kind cannot be used in a function that returns a
      // value.
      EXPECT_TRUE(n == block || n < block) << "block " << block << " got " << n;
      pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + n);
      // A short block marks the end of the audio. When the length is a multiple of the block, one
      // more call returns 0 and ends the loop: 4608 bytes in blocks of 4608 take two reads.
      if (n < block) break;
    }
    return pcm;
  }

 private:
  MemoryFile file_;
  std::vector<uint8_t> readBuffer_;
  std::vector<uint8_t> staging_;
  InputRecord record_ = {};
  StreamStart start_ = {};
  bool opened_ = false;
};

// Layer III frames hold 1152 samples per channel at the MPEG-1 rates, 32000 Hz and up, and 576 at
// the lower ones. A 16-bit stereo frame is thus 1152 * 2 * 2 = 4608 bytes at 44100 Hz, and 2304 at
// 22050 Hz.
int SamplesPerFrame(int rate) { return rate >= 32000 ? 1152 : 576; }

// The probe gets a memory file and buffers of its own, so it can run beside an OpenedStream on the
// same bytes without moving that stream's position.
bool Probe(const std::vector<uint8_t>& bytes) {
  MemoryFile file;
  file.bytes = bytes;
  std::vector<uint8_t> readBuffer(kReadUnit), pcm(kStagingSize);
  return ProbeStream(&file, kMemoryOps, readBuffer.data(), pcm.data());
}

using fixtures::Cbr;
using zebtest::FirstFrames;

// The PCM the engine gives for a whole stream in one go: the reference for delivery.
std::vector<uint8_t> DecodeWhole(const std::vector<uint8_t>& stream) {
  Decoder* d = nullptr;
  DecoderCreate(&d);
  std::vector<uint8_t> pcm;
  std::vector<uint8_t> frame(kDecoderDecodeCapacity);
  size_t at = 0;
  for (;;) {
    uint32_t produced = 0;
    DecoderStatus s = DecoderDecodeFrame(d, frame.data(), kDecoderDecodeCapacity, &produced);
    if (DecoderSucceeded(s)) {
      pcm.insert(pcm.end(), frame.begin(), frame.begin() + produced);
      continue;
    }
    if (s != kDecoderNeedMoreInput) break;
    if (at == stream.size()) {
      DecoderEndOfInput(d);
      continue;
    }
    uint32_t accepted = 0;
    DecoderFeed(d, stream.data() + at, static_cast<uint32_t>(std::min<size_t>(4096, stream.size() - at)), &accepted);
    at += accepted;
  }
  DecoderDestroy(d);
  return pcm;
}

// A VBR stream of the encoding library at 44100 Hz.
fixtures::Mp3Stream VbrStream(int milliseconds, int channels = 2) {
  fixtures::Mp3Options o;
  o.vbr = true;
  o.vbrQuality = 4;
  o.channels = channels;
  o.milliseconds = milliseconds;
  return fixtures::EncodeMp3(o);
}

// Largest difference between the 16-bit samples of two equally long byte runs.
int MaxSampleDifference(const uint8_t* a, const uint8_t* b, size_t bytes) {
  // Callers check that both runs have the same length first, since one byte count serves for both
  // pointers. An odd last byte is left out.
  int most = 0;
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    // The cast to a signed 16-bit value matters near zero: 0xFFFF and 0x0001 are -1 and 1, a
    // difference of 2, where unsigned values would give 65534.
    int x = static_cast<int16_t>(ReadLE16(a + i));
    int y = static_cast<int16_t>(ReadLE16(b + i));
    most = std::max(most, std::abs(x - y));
  }
  return most;
}

// The engine's synthesis keeps a ring buffer whose position advances with every
// frame decoded; a stream with one frame more or less before the same audio
// therefore rounds some samples differently, by one step at most.
constexpr int kSynthesisPhaseTolerance = 1;

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  return bytes;
}

// Loud low-passed noise as a WAV file holds it: its samples near full scale
// start with 0xFF bytes often, as a frame sync does.
std::vector<uint8_t> NoisePcm(size_t n) {
  std::vector<uint8_t> bytes(n);
  uint32_t seed = 3;
  double level = 0;
  for (size_t i = 0; i + 1 < n; i += 2) {
    seed = seed * 1664525u + 1013904223u;
    level = 0.9 * level + 0.1 * (static_cast<double>(seed >> 16) - 32768.0) * 4;
    const int16_t sample = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, level)));
    WriteLE16(bytes.data() + i, static_cast<uint16_t>(sample));
  }
  return bytes;
}

TEST(Probe, RefusesWhatHoldsNoStream) {
  std::vector<uint8_t> stream = Cbr(44100, 2, 128, 300);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool expected;
  };
  const Case cases[] = {
      {"stream", stream, true},
      {"empty", {}, false},
      {"one header only", std::vector<uint8_t>(stream.begin(), stream.begin() + 4), false},
      {"text", std::vector<uint8_t>(20000, 'a'), false},
      {"a tag and nothing else", tagtest::Id3v2Tag(tagtest::SongFrames(3), {3, 500}), false},
      {"random bytes", RandomBytes(1200000, 1), false},
      {"other random bytes", RandomBytes(1200000, 2), false},
      {"16-bit PCM of noise", NoisePcm(1200000), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Probe(c.bytes), c.expected) << c.name;
    OpenedStream s(c.bytes);
    EXPECT_EQ(s.opened(), c.expected) << c.name;
  }
}

// Junk before the first frame, of lengths around each bound: the engine's
// input buffer (8192), the read unit, the search window and its overlap, and
// the most junk a file may have. Up to that the probe and the open accept the
// file alike and open it as the stream without the junk: the same first
// frame, estimate and PCM. Beyond it both refuse.
TEST(LeadingJunk, ProbeAndOpenAgreeAroundEveryBound) {
  fixtures::Mp3Options vbr;
  vbr.vbr = true;
  vbr.vbrQuality = 4;
  vbr.xing = true;
  struct Stream {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Stream streams[] = {{"CBR", Cbr(44100, 2, 128, 500)}, {"VBR with a Xing frame", fixtures::EncodeMp3(vbr).bytes}};
  // Candidates are judged up to a window's end less the overlap, the rest in the next window.
  const size_t first = kFirstSearchWindow - kSearchOverlap;
  const size_t second = first + kSearchWindow - kSearchOverlap;
  const size_t most = kLeadingJunkMax;
  const size_t lengths[] = {0,         1,         8191,      8192,       8193,       kReadUnit - 1, kReadUnit,
                            kReadUnit + 1, first - 1, first, first + 1, second - 1, second, second + 1,
                            kSearchWindow, most - 1,  most,  most + 1,  most + 5000};
  for (const Stream& stream : streams) {
    OpenedStream bare(stream.bytes);
    ASSERT_TRUE(bare.opened());
    const std::vector<uint8_t> reference = bare.ReadAll(28672);
    for (size_t junk : lengths) {
      for (uint8_t fill : {uint8_t{'j'}, uint8_t{0}}) {
        SCOPED_TRACE(testing::Message() << stream.name << " behind " << junk << " bytes of " << (fill ? "text" : "zeros"));
        std::vector<uint8_t> file(junk, fill);
        file.insert(file.end(), stream.bytes.begin(), stream.bytes.end());
        const bool expected = junk <= kLeadingJunkMax;
        EXPECT_EQ(Probe(file), expected);
        OpenedStream s(file);
        ASSERT_EQ(s.opened(), expected);
        if (!expected) continue;
        EXPECT_EQ(s.start().firstFrameOffset, junk);
        EXPECT_EQ(s.start().audioBytes, stream.bytes.size());
        EXPECT_EQ(s.start().hasXing, bare.start().hasXing);
        EXPECT_EQ(s.record().pcmLength, bare.record().pcmLength);
        EXPECT_TRUE(s.ReadAll(28672) == reference);
      }
    }
  }
}

TEST(Probe, EveryRateAndChannelCount) {
  // The nine rates are those of MPEG-1, MPEG-2 and MPEG-2.5, three each. 32 kbit/s appears in the
  // Layer III bitrate tables of all of them, so one bitrate serves the whole loop.
  for (int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000})
    for (int channels : {1, 2}) EXPECT_TRUE(Probe(Cbr(rate, channels, 32, 300))) << rate << " Hz " << channels << " ch";
}

TEST(Open, ScanLearnsTheFormatAndStagesEightFrames) {
  struct Case {
    int rate, channels, bitrate;
    bool crc;
  };
  const Case cases[] = {{44100, 2, 128, false}, {44100, 1, 64, false}, {48000, 2, 320, true}, {32000, 2, 96, false},
                        {22050, 2, 64, true},   {24000, 1, 32, false}, {16000, 1, 24, false}, {12000, 1, 16, false},
                        {11025, 2, 32, false},  {8000, 1, 8, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, " << c.bitrate << " kbit/s"
                                    << (c.crc ? ", CRC" : ""));
    // One second is enough to fill the scan even where frames last longest: at 8000 Hz a frame is
    // 576 samples or 72 ms, so eight frames take 576 ms.
    OpenedStream s(Cbr(c.rate, c.channels, c.bitrate, 1000, c.crc));
    ASSERT_TRUE(s.opened());
    EXPECT_EQ(s.record().layer, 3u);
    EXPECT_EQ(s.record().sampleRate, static_cast<uint32_t>(c.rate));
    EXPECT_EQ(s.record().channels, static_cast<uint32_t>(c.channels));
    // The record keeps the bitrate in bit/s while the cases give kbit/s.
    EXPECT_EQ(s.record().averageBitrate, static_cast<uint32_t>(c.bitrate * 1000));
    const int32_t frameBytes = SamplesPerFrame(c.rate) * c.channels * 2;
    // The scan keeps the PCM it decodes for the first reads instead of throwing it away. For 44100
    // Hz stereo that is 8 * 4608 = 36864 bytes, for 8000 Hz mono 8 * 1152 = 9216.
    EXPECT_EQ(s.record().stagedCount, 8 * frameBytes);
    EXPECT_EQ(s.record().averageChunk, frameBytes);
    // The header bit is inverted: 0 says that a CRC follows the header, 1 that there is none.
    EXPECT_EQ(s.start().bits.protectionBit, c.crc ? 0u : 1u);
    // Mode 3 is a single channel and mode 1 joint stereo, so this also pins the mode in which the
    // encoder writes two channels.
    EXPECT_EQ(s.start().bits.mode, c.channels == 1 ? 3u : 1u);
    EXPECT_FALSE(s.start().hasVbri);
    // Without a VBRI header there is no stated delay, so delivery starts with the first decoded
    // byte.
    EXPECT_EQ(s.record().skipCount, 0);
  }
}

// A stream that ends before the scan has eight frames opens with those it has:
// nothing stands in for the frames that are not there, and its length is
// what it decodes to. A lone frame is no stream: no header follows to
// confirm its sync (libmpg123 refuses it alike), and the probe says no.
TEST(Open, StreamsShorterThanTheScanOpenWithTheFramesTheyHave) {
  struct Case {
    int rate, channels, bitrate;
    size_t frames;
    size_t junkAfter;  // zero bytes behind the last frame
  };
  // Seven frames is one fewer than the scan wants. The case with 20000 zero bytes would expose a
  // length taken from the file size: at about 418 bytes a frame the zeros alone would pass for
  // some 47 more frames.
  const Case cases[] = {{44100, 2, 128, 2, 0},  {44100, 2, 128, 7, 0}, {48000, 1, 64, 3, 0},
                        {22050, 2, 64, 2, 0},   {16000, 1, 32, 7, 0},  {8000, 1, 16, 5, 0},
                        {44100, 2, 128, 4, 20000}, {32000, 2, 96, 1, 0}, {11025, 1, 16, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames at " << c.rate << " Hz, " << c.channels << " ch"
                                    << (c.junkAfter ? ", junk behind them" : ""));
    std::vector<uint8_t> file = FirstFrames(Cbr(c.rate, c.channels, c.bitrate), c.frames);
    // Checks the input itself, so that a wrong cut by the helper is not mistaken for a fault of
    // the open.
    ASSERT_EQ(zebtest::WalkFrames(file).headers.size(), c.frames);
    file.resize(file.size() + c.junkAfter, 0);
    OpenedStream s(file);
    // Probe and open are held to the same answer: a file the probe accepts but the open refuses
    // would be claimed and then fail.
    EXPECT_EQ(Probe(file), c.frames > 1);
    ASSERT_EQ(s.opened(), c.frames > 1);
    if (c.frames == 1) continue;
    const std::vector<uint8_t> reference = DecodeWhole(file);
    const int32_t frameBytes = SamplesPerFrame(c.rate) * c.channels * 2;
    // The reference must be whole frames of real audio before it can serve as the expected staged
    // count and length below.
    ASSERT_EQ(reference.size(), c.frames * static_cast<size_t>(frameBytes));
    EXPECT_EQ(s.record().stagedCount, static_cast<int32_t>(reference.size())) << "silence was inserted";
    // The scan itself met the end, so the whole audio is already staged and the length can be
    // exact instead of an estimate.
    EXPECT_EQ(s.record().endOfInput, 1u);
    EXPECT_EQ(s.record().sampleRate, static_cast<uint32_t>(c.rate));
    EXPECT_EQ(s.record().channels, static_cast<uint32_t>(c.channels));
    EXPECT_EQ(s.record().averageBitrate, static_cast<uint32_t>(c.bitrate * 1000));
    EXPECT_EQ(s.record().pcmLength, static_cast<int32_t>(reference.size()));
    EXPECT_TRUE(s.ReadAll(1000) == reference) << "delivery differs from the engine's own decode";
  }
  // With no bytes at all the open has to report failure, and the destructor still has to clean up
  // after it.
  OpenedStream empty({});
  EXPECT_FALSE(empty.opened());
}

// A short VBR save: the header frame and a few frames. Its length is still
// frames x samples less the delay, which is what it decodes to.
TEST(Open, ShortVbriStreamDropsItsDelay) {
  const fixtures::Mp3Stream stream = VbrStream(60);
  // The header frame decodes to a frame of silence ahead of the audio, so the delay to drop is the
  // encoder's own plus 1152 samples.
  const int delay = stream.encoderDelay + 1152;
  const std::vector<uint8_t> file = fixtures::WrapInVbri(stream.bytes, 44100, 2, delay, 80);
  // The walk counts the frames of the bare stream; the added one is the VBRI header frame, which
  // is decoded like the others.
  const int32_t frames = static_cast<int32_t>(zebtest::WalkFrames(stream.bytes).headers.size()) + 1;
  // The test is about a file that ends inside the scan, so it stops here if the encoder ever
  // produces eight frames or more.
  ASSERT_LT(frames, 8);
  OpenedStream s(file);
  ASSERT_TRUE(s.opened());
  ASSERT_TRUE(s.start().hasVbri);
  // The 4 is two channels of two bytes. With 5 frames and an encoder delay of 576, for example,
  // (5760 - 1728) * 4 = 16128 bytes remain.
  const int32_t expected = (frames * 1152 - delay) * 4;
  EXPECT_EQ(s.record().pcmLength, expected);
  EXPECT_EQ(s.record().vbrQuality, 80);
  EXPECT_EQ(static_cast<int32_t>(s.ReadAll(4000).size()), expected);
}

TEST(Delivery, SamePcmForEveryBlockSizeAndAsTheEngineDecodesIt) {
  std::vector<uint8_t> stream = Cbr(44100, 2, 128, 1500);
  std::vector<uint8_t> reference = DecodeWhole(stream);
  const size_t frames = zebtest::WalkFrames(stream).headers.size();
  ASSERT_EQ(reference.size(), frames * 1152 * 4);
  // Blocks of 1, 2, 3 and 7 bytes cut through a four-byte stereo sample, 4608 is exactly one
  // frame, and 50000 and up exceed the 36864 bytes staged by the scan, so a single call must empty
  // the staging buffer and go on decoding.
  for (int32_t block : {1, 2, 3, 7, 100, 1151, 4096, 4608, 28672, 50000, 65536, 131072}) {
    OpenedStream s(stream);
    ASSERT_TRUE(s.opened());
    std::vector<uint8_t> pcm = s.ReadAll(block);
    EXPECT_EQ(pcm.size(), reference.size()) << "block " << block;
    EXPECT_TRUE(pcm == reference) << "block " << block << ": PCM differs from the engine's own decode";
    uint8_t byte;
    // The end has to stick: a further call returns 0 and neither fails nor starts over.
    EXPECT_EQ(s.Read(&byte, 1), 0) << "after the end, block " << block;
  }
}

TEST(Delivery, LengthOfConstantBitrateFilesWithinOneFrameOfTheEstimate) {
  struct Case {
    int rate, channels, bitrate, milliseconds;
  };
  const Case cases[] = {{44100, 2, 128, 3000}, {48000, 2, 192, 2000}, {32000, 1, 48, 2000},
                        {22050, 2, 56, 3000},  {16000, 1, 32, 2000},  {8000, 1, 16, 3000}};
  for (const Case& c : cases) {
    OpenedStream s(Cbr(c.rate, c.channels, c.bitrate, c.milliseconds));
    ASSERT_TRUE(s.opened());
    const int32_t estimate = s.record().pcmLength;
    const int32_t delivered = static_cast<int32_t>(s.ReadAll(28672).size());
    const int32_t frameBytes = SamplesPerFrame(c.rate) * c.channels * 2;
    // The allowance is one frame of PCM in the format of the case: 4608 bytes for 44100 Hz stereo,
    // 1152 for 8000 Hz mono.
    EXPECT_LE(std::abs(delivered - estimate), frameBytes)
        << c.rate << " Hz " << c.channels << " ch " << c.bitrate << " kbit/s: estimate " << estimate << ", delivered "
        << delivered;
  }
}

TEST(Delivery, CountBelowTheStagedPcmReadsNothingFromTheFile) {
  OpenedStream s(Cbr(44100, 2, 128));
  ASSERT_TRUE(s.opened());
  const int readsAfterOpen = s.file().reads;
  uint8_t buffer[1000];
  // Eight reads take 8000 of the 36864 staged bytes, so the file's read counter must stand still.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(s.Read(buffer, sizeof buffer), 1000);
  EXPECT_EQ(s.file().reads, readsAfterOpen);
  // Zero and negative counts deliver nothing and return 0, the same value as at the end of the
  // audio.
  EXPECT_EQ(s.Read(buffer, 0), 0);
  EXPECT_EQ(s.Read(buffer, -1), 0);
}

struct VbriCase {
  int rate, channels, quality;
};

TEST(Delivery, VbriFileGivesFramesTimesSamplesLessTheDelay) {
  const VbriCase cases[] = {{44100, 2, 70}, {48000, 1, 40}, {22050, 2, 90}, {16000, 1, 100}};
  for (const VbriCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.channels << " ch");
    fixtures::Mp3Options o;
    o.rate = c.rate;
    o.channels = c.channels;
    o.vbr = true;
    o.vbrQuality = 4;
    fixtures::Mp3Stream stream = fixtures::EncodeMp3(o);
    const int spf = SamplesPerFrame(c.rate);
    // The delay is in samples per channel, and the header frame's share follows the rate: 1152 at
    // 44100 and 48000 Hz, 576 at 22050 and 16000 Hz.
    const int delay = stream.encoderDelay + spf;
    std::vector<uint8_t> file = fixtures::WrapInVbri(stream.bytes, c.rate, c.channels, delay, c.quality);
    const int32_t frames = static_cast<int32_t>(zebtest::WalkFrames(stream.bytes).headers.size()) + 1;

    OpenedStream s(file);
    ASSERT_TRUE(s.opened());
    ASSERT_TRUE(s.start().hasVbri);
    // The record counts the skip in bytes, hence the factors for channels and for two bytes a
    // sample.
    EXPECT_EQ(s.record().skipCount, delay * c.channels * 2);
    EXPECT_EQ(s.record().vbrQuality, c.quality);
    const int32_t expected = (frames * spf - delay) * c.channels * 2;
    EXPECT_EQ(s.record().pcmLength, expected);
    std::vector<uint8_t> pcm = s.ReadAll(4000);
    EXPECT_EQ(static_cast<int32_t>(pcm.size()), expected);
    // The header frame's silence and the engine delay are gone: what is left is the audio frames' PCM after the delay.
    std::vector<uint8_t> reference = DecodeWhole(stream.bytes);
    // The bare stream has no header frame, so the encoder's delay alone is cut from it, not the
    // larger figure written into the header.
    reference.erase(reference.begin(), reference.begin() + stream.encoderDelay * c.channels * 2);
    ASSERT_EQ(pcm.size(), reference.size());
    // Not an exact comparison, because the wrapped file decodes one frame more ahead of the same
    // audio.
    EXPECT_LE(MaxSampleDifference(pcm.data(), reference.data(), pcm.size()), kSynthesisPhaseTolerance)
        << "PCM differs from the bare stream's after the delay";
  }
}

// VBRI header fields patched to values a damaged or foreign file may hold. A
// header whose counts contradict the file is not the file's: no delay is
// dropped and the length is estimated as for the file without it.
TEST(Open, VbriFieldsOutOfRange) {
  fixtures::Mp3Options o;
  o.vbr = true;
  o.vbrQuality = 4;
  fixtures::Mp3Stream stream = fixtures::EncodeMp3(o);
  const std::vector<uint8_t> file = fixtures::WrapInVbri(stream.bytes, 44100, 2, stream.encoderDelay + 1152, 70);
  const int32_t frames = static_cast<int32_t>(zebtest::WalkFrames(stream.bytes).headers.size()) + 1;
  const uint32_t bytes = static_cast<uint32_t>(file.size());
  const uint32_t headerFrame = VbriHeaderFrameLength(44100);
  std::vector<uint8_t> untagged = file;
  // Overwriting the tag's four letters leaves a file of the same size with the same frames but no
  // VBRI header. Its estimate is what an untrusted header must fall back to.
  std::memcpy(untagged.data() + kVbriTagOffset, "XXXX", 4);
  OpenedStream withoutHeader(untagged);
  ASSERT_TRUE(withoutHeader.opened());
  struct Case {
    const char* name;
    // For cases that are not trusted the pcmLength field goes unread; the expected length then
    // comes from withoutHeader.
    uint16_t delay;
    uint32_t frames, bytes;
    bool trusted;
    int32_t skip, pcmLength;
  };
  // The PCM of the whole file with the header frame's silence included. Each case must deliver
  // this less its skip.
  const int32_t all = frames * 1152 * 4;
  // The delay is read as a signed 16-bit value, so 0x8000 is -32768 and counts as no delay, while
  // the counts beside it stay trusted. A delay of 1000 samples is 4000 bytes of stereo. The
  // refused cases include counts that agree with each other but not with the file, such as both
  // tripled, so comparing the two fields with one another is not enough.
  const Case cases[] = {
      {"negative delay counts as none", 0x8000, static_cast<uint32_t>(frames), bytes, true, 0, all},
      {"delay -1", 0xFFFF, static_cast<uint32_t>(frames), bytes, true, 0, all},
      {"bytes without the header frame", 1000, static_cast<uint32_t>(frames), bytes - headerFrame, true, 4000,
       all - 4000},
      {"huge frame count", 1000, 0xFFFFFFFFu, bytes, false, 0, 0},
      {"frame count 0", 1000, 0, bytes, false, 0, 0},
      {"another file's counts, 8506 frames", 1000, 8506, 8506 * 418, false, 0, 0},
      {"frames of another file, bytes of this one", 1000, 8506, bytes, false, 0, 0},
      {"bytes of a file twice as long", 1000, static_cast<uint32_t>(frames), 2 * bytes, false, 0, 0},
      {"a file cut short", 1000, static_cast<uint32_t>(frames) * 3, bytes * 3, false, 0, 0},
      {"too few frames for the bytes", 1000, 2, bytes, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> patched = file;
    // The fields are big-endian at fixed offsets from the start of the header frame, which here is
    // the start of the file. The quality at offset 44 is left alone, which is why a trusted header
    // still reports 70.
    WriteBE16(patched.data() + 42, c.delay);
    WriteBE32(patched.data() + 46, c.bytes);
    WriteBE32(patched.data() + 50, c.frames);
    OpenedStream s(patched);
    ASSERT_TRUE(s.opened());
    EXPECT_EQ(s.start().hasVbri, c.trusted);
    EXPECT_EQ(s.record().skipCount, c.skip);
    EXPECT_EQ(s.record().vbrQuality, c.trusted ? 70 : 0);
    EXPECT_EQ(s.record().pcmLength, c.trusted ? c.pcmLength : withoutHeader.record().pcmLength);
    const size_t delivered = s.ReadAll(28672).size();
    // What is delivered depends on the skip and not on the length shown: an untrusted header still
    // yields every frame, even where the estimate differs.
    EXPECT_EQ(delivered, static_cast<size_t>(all - c.skip));
  }
}

// A delay longer than the audio leaves nothing; the text then shows the
// average bitrate of the scanned frames.
TEST(Open, VbriDelayBeyondTheAudio) {
  const fixtures::Mp3Stream stream = VbrStream(60);
  // 0x7FFF is 32767 samples, far more than this short stream decodes to, so the subtraction would
  // go negative if the length were not held at 0. The header itself still counts as valid.
  OpenedStream s(fixtures::WrapInVbri(stream.bytes, 44100, 2, 0x7FFF, 70));
  ASSERT_TRUE(s.opened());
  ASSERT_TRUE(s.start().hasVbri);
  EXPECT_EQ(s.record().pcmLength, 0);
  EXPECT_EQ(s.record().vbrKilobits, s.record().averageBitrate / 1000);
  // The skip swallows the whole audio across the staged PCM, and the first read already reports
  // the end.
  EXPECT_EQ(s.ReadAll(28672).size(), 0u);
}

TEST(Delivery, DeliveryGoesOnAfterADamagedStretchInTheMiddle) {
  std::vector<uint8_t> stream = Cbr(44100, 2, 128, 3000);
  std::vector<uint8_t> reference = DecodeWhole(stream);
  std::vector<uint8_t> damaged = stream;
  const size_t middle = damaged.size() / 2;
  uint32_t noise = 12345;
  // A fixed seed gives the same damage on each run. The byte is taken from bit 16 up, since the
  // low bits of such a generator repeat after short periods.
  for (size_t i = middle; i < middle + 3000; ++i) damaged[i] = static_cast<uint8_t>((noise = noise * 1103515245 + 12345) >> 16);
  OpenedStream s(damaged);
  ASSERT_TRUE(s.opened());
  std::vector<uint8_t> pcm = s.ReadAll(28672);
  // Everything before the stretch, and the audio well after it, is the undamaged stream's.
  const size_t head = (middle / 418 - 2) * 4608;
  ASSERT_GT(pcm.size(), head);
  EXPECT_TRUE(std::equal(reference.begin(), reference.begin() + head, pcm.begin())) << "head differs";
  const size_t tail = 20 * 4608;
  ASSERT_GT(pcm.size(), tail);
  // The tails are lined up from the end, because the lost frames shift everything after the
  // damage. The same loss changes the engine's phase, so a difference of one step is allowed.
  EXPECT_LE(MaxSampleDifference(&*(reference.end() - tail), &*(pcm.end() - tail), tail), kSynthesisPhaseTolerance)
      << "tail differs";
  // The engine resynchronises past the stretch: the frames in it are lost, nothing is added.
  EXPECT_LE(pcm.size(), reference.size() + 4 * 4608) << "delivered " << pcm.size() << " of " << reference.size();
  // 3000 bytes reach into at most nine frames of 417 or 418 bytes, so a loss of ten is the limit.
  EXPECT_GE(pcm.size(), reference.size() - 10 * 4608) << "delivered " << pcm.size() << " of " << reference.size();
}

TEST(Delivery, DamagedEndAddsNoSilence) {
  std::vector<uint8_t> stream = Cbr(44100, 2, 128, 2000);
  std::vector<uint8_t> reference = DecodeWhole(stream);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> junkAtEnd = stream;
  junkAtEnd.insert(junkAtEnd.end(), 5000, 0x00);
  // 200 bytes is less than half a frame, so just the last frame is incomplete.
  std::vector<uint8_t> cutInFrame(stream.begin(), stream.end() - 200);
  std::vector<uint8_t> zeroedEnd = stream;
  std::fill(zeroedEnd.end() - 2000, zeroedEnd.end(), 0x00);
  const Case cases[] = {{"junk after the last frame", junkAtEnd},
                        {"last frame cut short", cutInFrame},
                        {"last 2000 bytes zeroed", zeroedEnd}};
  for (const Case& c : cases) {
    OpenedStream s(c.bytes);
    ASSERT_TRUE(s.opened()) << c.name;
    std::vector<uint8_t> pcm = s.ReadAll(28672);
    // Must stop the test on failure, since the comparison below reads as many bytes from the
    // reference as were delivered.
    ASSERT_LE(pcm.size(), reference.size()) << c.name;
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), reference.begin())) << c.name << ": not a prefix of the stream";
    // The worst case zeroes 2000 bytes, which touches the last five frames; six may be lost.
    EXPECT_GE(pcm.size(), reference.size() - 6 * 4608) << c.name;
  }
}

// The first vector is taken by value and extended, so the caller's copy stays as it was and calls
// can be nested to join three parts.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}


TEST(LeadingTags, SteppedOverByProbeOpenEstimateAndDelivery) {
  const std::vector<uint8_t> stream = Cbr(44100, 2, 128, 1500);
  const std::vector<uint8_t> reference = DecodeWhole(stream);
  OpenedStream bare(stream);
  ASSERT_TRUE(bare.opened());
  struct Case {
    const char* name;
    std::vector<uint8_t> tags;
  };
  const Case cases[] = {
      {"a small tag", fixtures::Id3v2Tag(90)},
      {"a tag larger than the engine's buffer", fixtures::Id3v2Tag(20000)},
      {"two tags", Concat(fixtures::Id3v2Tag(5000), fixtures::Id3v2Tag(30))},
      {"a tag that ends just past the first read", fixtures::Id3v2Tag(kReadUnit - 5)},
      {"a tag larger than the search window", fixtures::Id3v2Tag(3 * kSearchWindow)},
      {"a 2.4 tag with its footer", tagtest::Id3v2Tag(tagtest::SongFrames(4), {4, 100, true})},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = Concat(c.tags, stream);
    EXPECT_TRUE(Probe(file)) << c.name;
    OpenedStream s(file);
    ASSERT_TRUE(s.opened()) << c.name;
    EXPECT_EQ(s.start().firstFrameOffset, c.tags.size()) << c.name;
    EXPECT_EQ(s.start().bits.mode, bare.start().bits.mode) << c.name;
    EXPECT_EQ(s.record().pcmLength, bare.record().pcmLength) << c.name;
    EXPECT_TRUE(s.ReadAll(28672) == reference) << c.name;
  }
}

// An ID3v2 tag whose size is wrong, as some writers leave it: the audio is
// found where the tag's frames really end, and opens as it does behind a
// right one. A file that is only a tag opens nothing, whatever its size says.
TEST(LeadingTags, WrongSizeLosesNoAudio) {
  fixtures::Mp3Options vbr;
  vbr.vbr = true;
  vbr.vbrQuality = 4;
  vbr.xing = true;
  const std::vector<uint8_t> streams[] = {Cbr(44100, 2, 128, 1000), fixtures::EncodeMp3(vbr).bytes};
  const tagtest::Bytes last = tagtest::TextFrame(3, "TCON", "Rock");
  const tagtest::Bytes frames = tagtest::Cat({tagtest::SongFrames(3), last});
  // A picture-like frame larger than the search bound, last in the tag.
  const tagtest::Bytes picture = tagtest::Id3v2Frame(3, "APIC", std::vector<uint8_t>(kLeadingJunkMax + 1000, 0xFF));
  const int64_t size = static_cast<int64_t>(frames.size());
  struct Case {
    const char* name;
    tagtest::Bytes tag;
  };
  const Case cases[] = {
      {"size 0", tagtest::Id3v2Tag(frames, {3, 0, false, 0})},
      {"too small by one frame", tagtest::Id3v2Tag(frames, {3, 0, false, size - static_cast<int64_t>(last.size())})},
      {"too small by a frame larger than the search bound",
       tagtest::Id3v2Tag(tagtest::Cat({frames, picture}), {3, 0, false, size})},
      {"too large by 100 bytes", tagtest::Id3v2Tag(frames, {3, 0, false, size + 100})},
      {"too large by 100 bytes, with padding", tagtest::Id3v2Tag(frames, {3, 300, false, size + 400})},
      {"past the end of the file", tagtest::Id3v2Tag(frames, {3, 0, false, 0x0FFFFFFF})},
      {"2.4, past the end of the file", tagtest::Id3v2Tag(tagtest::SongFrames(4), {4, 0, false, 0x0FFFFFFF})},
  };
  for (const std::vector<uint8_t>& stream : streams) {
    OpenedStream bare(stream);
    ASSERT_TRUE(bare.opened());
    const std::vector<uint8_t> reference = bare.ReadAll(28672);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (bare.start().hasXing ? ", VBR" : ", CBR"));
      const std::vector<uint8_t> file = Concat(c.tag, stream);
      EXPECT_TRUE(Probe(file));
      OpenedStream s(file);
      ASSERT_TRUE(s.opened());
      EXPECT_EQ(s.start().firstFrameOffset, c.tag.size());
      EXPECT_EQ(s.start().hasXing, bare.start().hasXing);
      EXPECT_EQ(s.record().pcmLength, bare.record().pcmLength);
      EXPECT_TRUE(s.ReadAll(28672) == reference);
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << ", the tag alone");
    EXPECT_FALSE(Probe(c.tag));
    OpenedStream s(c.tag);
    EXPECT_FALSE(s.opened());
  }
}

// Tags at the end in every order: the audio ends before them, so the
// estimate is the bare stream's, and the delivery is the bare stream's PCM.
TEST(EndTags, LeftOutOfTheAudio) {
  const std::vector<uint8_t> stream = Cbr(44100, 2, 128, 1500);
  OpenedStream bare(stream);
  ASSERT_TRUE(bare.opened());
  const std::vector<uint8_t> reference = bare.ReadAll(28672);
  const tagtest::Bytes tags[] = {tagtest::ApeTag({{"Title", "Ape"}}), tagtest::Lyrics3v2("Words"),
                                 tagtest::Id3v2Tag(tagtest::SongFrames(4), {4, 2000, true}), tagtest::Id3v1("Block"),
                                 tagtest::Lyrics3v1(std::string(3000, 'l')), tagtest::ApeTagOfSize(131)};
  const std::vector<std::vector<int>> orders = {{0}, {1, 3}, {2}, {2, 3}, {0, 1, 2, 3}, {3, 2, 1, 0},
                                                {1, 0, 3}, {4, 3}, {5}, {5, 3}, {2, 0, 1, 3}};
  for (const std::vector<int>& order : orders) {
    std::vector<uint8_t> file = stream;
    std::string name;
    for (int i : order) {
      file = Concat(file, tags[i]);
      name += " " + std::to_string(i);
    }
    SCOPED_TRACE("tags" + name);
    OpenedStream s(file);
    ASSERT_TRUE(s.opened());
    EXPECT_EQ(s.start().audioBytes, stream.size());
    EXPECT_EQ(s.record().pcmLength, bare.record().pcmLength);
    EXPECT_TRUE(s.ReadAll(28672) == reference);
  }
}

TEST(LeadingTags, VbriHeaderBehindATag) {
  fixtures::Mp3Options o;
  o.vbr = true;
  o.vbrQuality = 4;
  fixtures::Mp3Stream stream = fixtures::EncodeMp3(o);
  const int delay = stream.encoderDelay + 1152;
  // The VBRI fields have to be located from the first frame and not from the start of the file,
  // which now holds the tag.
  OpenedStream s(Concat(fixtures::Id3v2Tag(3000), fixtures::WrapInVbri(stream.bytes, 44100, 2, delay, 75)));
  ASSERT_TRUE(s.opened());
  EXPECT_TRUE(s.start().hasVbri);
  EXPECT_EQ(s.record().vbrQuality, 75);
  EXPECT_EQ(s.record().skipCount, delay * 4);
}

// Junk between the tags and the first frame: the header bits, and the VBRI
// or Xing header, come from the frame the engine syncs to, not from the
// bytes behind the tag.
TEST(LeadingTags, JunkBeforeTheFirstFrame) {
  // The real streams are mono and the false header is stereo, so the mode found by the open tells
  // which of the two it was read from.
  const std::vector<uint8_t> mono = Cbr(44100, 1, 64, 1500);
  const fixtures::Mp3Stream vbr = VbrStream(1000, 1);
  const std::vector<uint8_t> vbri = fixtures::WrapInVbri(vbr.bytes, 44100, 1, vbr.encoderDelay + 1152, 65);
  // A stereo header that no header follows at its frame's length.
  std::vector<uint8_t> falseSync = {0xFF, 0xFB, 0x90, 0x00};
  // The false header describes a 128 kbit/s frame at 44100 Hz without padding, 417 bytes long.
  // Filling up to 600 puts zeros where the next header would have to be, so the sync cannot be
  // confirmed.
  falseSync.resize(600, 0);
  const std::vector<uint8_t> text(700, 'j');
  struct Case {
    const char* name;
    std::vector<uint8_t> junk;
    // A reference to one of the streams above, which outlive the table, so the stream is not
    // copied per case.
    const std::vector<uint8_t>& stream;
    bool vbri;
  };
  const Case cases[] = {
      {"zeros", std::vector<uint8_t>(1500, 0), mono, false},
      {"text", text, mono, false},
      {"a false sync", falseSync, mono, false},
      {"zeros before a VBRI header frame", std::vector<uint8_t>(333, 0), vbri, true},
      {"a false sync before a VBRI header frame", falseSync, vbri, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> tag = fixtures::Id3v2Tag(200);
    const std::vector<uint8_t> file = Concat(Concat(tag, c.junk), c.stream);
    EXPECT_TRUE(Probe(file));
    OpenedStream s(file);
    ASSERT_TRUE(s.opened());
    // For the VBRI cases the first frame is the header frame itself, directly behind the junk.
    EXPECT_EQ(s.start().firstFrameOffset, tag.size() + c.junk.size());
    EXPECT_EQ(s.start().bits.mode, static_cast<uint32_t>(kModeSingleChannel));
    EXPECT_EQ(s.start().hasVbri, c.vbri);
    OpenedStream bare(c.stream);
    ASSERT_TRUE(bare.opened());
    EXPECT_EQ(s.record().pcmLength, bare.record().pcmLength);
    EXPECT_EQ(s.record().skipCount, bare.record().skipCount);
    // Byte-exact, unlike the comparison with a bare stream in the VBRI delivery test: both sides
    // decode the same frames, so the engine's phase agrees.
    EXPECT_TRUE(s.ReadAll(28672) == bare.ReadAll(28672));
  }
}

// A VBRI file that another program put a large APE tag (a cover, say) and an
// ID3v1 block behind keeps its header: the tags are not the stream's bytes.
TEST(EndTags, VbriFileBehindWhichTagsStand) {
  const fixtures::Mp3Stream stream = VbrStream(1500);
  const std::vector<uint8_t> file = fixtures::WrapInVbri(stream.bytes, 44100, 2, stream.encoderDelay + 1152, 70);
  OpenedStream bare(file);
  ASSERT_TRUE(bare.opened());
  ASSERT_TRUE(bare.start().hasVbri);
  const std::vector<uint8_t> tagged = Concat(
      Concat(file, tagtest::ApeTag({{"Cover Art (Front)", std::string(50000, 'c')}})), tagtest::Id3v1("Block"));
  OpenedStream s(tagged);
  ASSERT_TRUE(s.opened());
  EXPECT_TRUE(s.start().hasVbri);
  EXPECT_EQ(s.start().audioBytes, file.size());
  EXPECT_EQ(s.record().pcmLength, bare.record().pcmLength);
  EXPECT_EQ(s.record().vbrKilobits, bare.record().vbrKilobits);
  EXPECT_TRUE(s.ReadAll(28672) == bare.ReadAll(28672));
}

// VBR streams without a header, as lame writes them with its Xing frame left
// out: the frames sampled across the stream give an estimate within a few
// per cent of what is delivered, however the loudness is spread; a
// constant-bitrate stream is estimated from its bitrate.
TEST(HeaderlessVbr, EstimateWithinAFewPerCentOfTheDelivery) {
  struct Case {
    const char* name;
    int rate, channels, quality;
    std::vector<double> loudness;
    bool padded;
  };
  const double q = 0.002;  // as good as silence to the encoder
  const Case cases[] = {
      {"uniform", 44100, 2, 2, {}, false},
      {"starts quiet", 44100, 2, 4, {q, q, q, 1, 1, 1, 1, 1, 1, 1}, false},
      {"starts loud", 44100, 2, 4, {1, 1, 1, q, q, q, q, q, q, q}, false},
      {"quiet in the middle", 44100, 2, 6, {1, 1, 1, q, q, q, q, 1, 1, 1}, false},
      {"a quiet start and end", 48000, 1, 3, {q, 0.3, 1, 1, 1, 1, 0.3, q}, false},
      {"22050 Hz, starts quiet", 22050, 2, 5, {q, q, 1, 1, 1, 1, 1, 1, 1, 1}, false},
      {"zeros behind the frames", 44100, 2, 4, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << ", " << c.rate << " Hz " << c.channels << " ch, -V " << c.quality);
    fixtures::Mp3Options o;
    o.rate = c.rate;
    o.channels = c.channels;
    o.vbr = true;
    o.vbrQuality = c.quality;
    o.milliseconds = 20000;
    o.loudness = c.loudness;
    std::vector<uint8_t> stream = fixtures::EncodeMp3(o).bytes;
    // Zeros a fifth as long as the stream behind it, as some tools pad files: no frames, no length.
    if (c.padded) stream.resize(stream.size() + stream.size() / 5, 0);
    OpenedStream s(stream);
    ASSERT_TRUE(s.opened());
    ASSERT_FALSE(s.start().hasXing || s.start().hasVbri);
    EXPECT_TRUE(s.start().variable);
    EXPECT_FALSE(s.start().sample.oneBitrate);
    EXPECT_GT(s.start().sample.places, kSamplePlaces / 2);
    const double estimate = s.record().pcmLength;
    const double delivered = static_cast<double>(s.ReadAll(28672).size());
    EXPECT_NEAR(estimate / delivered, 1.0, 0.03) << "estimate " << estimate << ", delivered " << delivered;
  }
  for (int rate : {44100, 22050}) {
    const std::vector<uint8_t> cbr = Cbr(rate, 2, 64, 5000);
    OpenedStream s(cbr);
    ASSERT_TRUE(s.opened());
    EXPECT_FALSE(s.start().variable) << rate;
    EXPECT_TRUE(s.start().sample.oneBitrate) << rate;
    EXPECT_EQ(s.record().pcmLength, CbrPcmLength(cbr.size(), 64000, static_cast<uint32_t>(rate), 2, 0)) << rate;
  }
}

// The sampling costs the same few reads whatever the stream's length.
TEST(HeaderlessVbr, ReadsDoNotGrowWithTheFile) {
  fixtures::Mp3Options o;
  o.vbr = true;
  o.vbrQuality = 4;
  o.milliseconds = 3000;
  const std::vector<uint8_t> stream = fixtures::EncodeMp3(o).bytes;
  int reads[2] = {};
  for (int copies : {1, 40}) {
    std::vector<uint8_t> file;
    for (int i = 0; i < copies; ++i) file = Concat(file, stream);
    OpenedStream s(file);
    ASSERT_TRUE(s.opened());
    reads[copies == 1 ? 0 : 1] = s.file().reads;
  }
  EXPECT_EQ(reads[0], reads[1]) << "reads at the open of 1 and of 40 copies";
}

TEST(XingCount, LengthIsWhatTheEngineDelivers) {
  struct Case {
    const char* name;
    int rate, channels, bitrate;
    bool vbr;
  };
  const Case cases[] = {{"Info, 44100 Hz stereo CBR", 44100, 2, 128, false},
                        {"Info, 22050 Hz mono CBR", 22050, 1, 64, false},
                        {"Xing, 44100 Hz stereo VBR", 44100, 2, 0, true},
                        {"Xing, 48000 Hz mono VBR", 48000, 1, 0, true},
                        {"Xing, 16000 Hz stereo VBR", 16000, 2, 0, true}};
  for (const Case& c : cases) {
    fixtures::Mp3Options o;
    o.rate = c.rate;
    o.channels = c.channels;
    o.bitrate = c.bitrate;
    o.vbr = c.vbr;
    o.vbrQuality = 3;
    o.xing = true;
    o.milliseconds = 2345;
    std::vector<uint8_t> file = fixtures::EncodeMp3(o).bytes;
    OpenedStream s(file);
    ASSERT_TRUE(s.opened()) << c.name;
    ASSERT_TRUE(s.start().hasXing) << c.name;
    const int32_t original = c.rate * 2345 / 1000 * c.channels * 2;
    EXPECT_EQ(s.record().pcmLength, original) << c.name;
    EXPECT_EQ(static_cast<int32_t>(s.ReadAll(28672).size()), original) << c.name;
    if (c.vbr) {
      EXPECT_EQ(s.record().averageBitrate,
                (static_cast<uint32_t>(XingAverageBitrate(s.start().xing, s.start().audioBytes)) + 500) / 1000 * 1000)
          << c.name << ": the Xing average on whole kbit/s";
    }
  }
}

TEST(XingCount, CountsThatDoNotFitTheStreamAreNotUsed) {
  fixtures::Mp3Options o;
  o.xing = true;
  std::vector<uint8_t> file = fixtures::EncodeMp3(o).bytes;
  OpenedStream plain(file);
  ASSERT_TRUE(plain.opened());
  ASSERT_TRUE(plain.start().hasXing);
  // The frame count follows the four-byte tag and four bytes of flags. A first open finds the tag,
  // whose place in the frame depends on the MPEG version and the channel count.
  const size_t framesField = plain.start().xing.tagOffset + 8;
  WriteBE32(file.data() + framesField, 100000);
  OpenedStream patched(file);
  ASSERT_TRUE(patched.opened());
  // The expected value uses the size of the whole file, which has no tag in front, and the bitrate
  // the patched open found.
  const int32_t byBitrate = CbrPcmLength(static_cast<uint32_t>(file.size()), patched.record().averageBitrate,
                                         44100, 2, 0);
  EXPECT_EQ(patched.record().pcmLength, byBitrate) << "a made-up count of 100000 frames";
}

// Every cut of a file, and files with bytes overwritten at random, open or are
// refused cleanly, and their delivery ends without reading past any buffer.
// The probe accepts exactly what opens.
TEST(Robustness, TruncationSweepAndDamagedBytes) {
  fixtures::Mp3Options o;
  o.vbr = true;
  o.vbrQuality = 5;
  o.milliseconds = 400;
  fixtures::Mp3Stream stream = fixtures::EncodeMp3(o);
  const std::vector<uint8_t> file =
      Concat(fixtures::Id3v2Tag(40), fixtures::WrapInVbri(stream.bytes, 44100, 2, stream.encoderDelay + 1152, 60));
  const size_t fullPcm = DecodeWhole(file).size() + 4 * 4608;
  for (size_t length = 0; length <= file.size(); length += length < 700 ? 1 : 37) {
    const std::vector<uint8_t> cut(file.begin(), file.begin() + length);
    OpenedStream s(cut);
    EXPECT_EQ(s.opened(), Probe(cut)) << "cut at " << length << ": the probe and the open disagree";
    if (!s.opened()) continue;
    EXPECT_LE(s.ReadAll(5000).size(), fullPcm) << "cut at " << length;
  }
  uint32_t seed = 1;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 150; ++round) {
    std::vector<uint8_t> damaged = file;
    const int flips = 1 + static_cast<int>(next() % 40);
    for (int i = 0; i < flips; ++i) damaged[next() % damaged.size()] = static_cast<uint8_t>(next() >> 24);
    OpenedStream s(damaged);
    EXPECT_EQ(s.opened(), Probe(damaged)) << "round " << round << ": the probe and the open disagree";
    if (!s.opened()) continue;
    EXPECT_LE(s.ReadAll(3000).size(), 10 * fullPcm) << "round " << round;
  }
}

// Two streams joined: the host was told the first one's rate and channels, so
// the audio ends at the first frame of another format, whether the scan or a
// later delivery meets it. A change of bitrate alone is no change of format.
TEST(FormatChange, AudioEndsAtTheFirstFrameOfAnotherFormat) {
  struct Part {
    int rate, channels, bitrate, frames;
  };
  struct Case {
    const char* name;
    Part first, second;
    bool ends;
  };
  const Case cases[] = {
      {"44100 Hz stereo, then 22050 Hz mono", {44100, 2, 128, 60}, {22050, 1, 32, 60}, true},
      {"44100 Hz stereo, then 48000 Hz stereo", {44100, 2, 128, 60}, {48000, 2, 128, 60}, true},
      {"44100 Hz stereo, then 44100 Hz mono", {44100, 2, 128, 60}, {44100, 1, 64, 60}, true},
      {"22050 Hz mono, then 44100 Hz stereo", {22050, 1, 32, 60}, {44100, 2, 128, 60}, true},
      {"a change within the opening scan", {44100, 2, 128, 3}, {22050, 1, 32, 60}, true},
      {"44100 Hz stereo at 128, then at 64 kbit/s", {44100, 2, 128, 60}, {44100, 2, 64, 60}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 2000 ms leaves enough to cut from: 60 frames last about 1.57 seconds at 44100 or 22050 Hz
    // and 1.44 at 48000 Hz.
    const std::vector<uint8_t> first = FirstFrames(Cbr(c.first.rate, c.first.channels, c.first.bitrate, 2000), c.first.frames);
    const std::vector<uint8_t> second =
        FirstFrames(Cbr(c.second.rate, c.second.channels, c.second.bitrate, 2000), c.second.frames);
    // Where the format changes, the first part decoded alone is the whole answer. For the change
    // of bitrate the engine's decode of the joined bytes is.
    const std::vector<uint8_t> expected = c.ends ? DecodeWhole(first) : DecodeWhole(Concat(first, second));
    for (int32_t block : {1000, 28672, 131072}) {
      OpenedStream s(Concat(first, second));
      ASSERT_TRUE(s.opened()) << "block " << block;
      // With three frames the scan itself meets the other format, so the length is known exactly:
      // 3 * 4608 = 13824 bytes, with nothing counted for the second part.
      if (c.first.frames < kScanFrames) {
        EXPECT_EQ(s.record().pcmLength, static_cast<int32_t>(expected.size())) << "a change within the scan";
      }
      // The format must stay that of the first part even when the scan has already seen a frame of
      // the second.
      EXPECT_EQ(s.record().sampleRate, static_cast<uint32_t>(c.first.rate));
      EXPECT_EQ(s.record().channels, static_cast<uint32_t>(c.first.channels));
      const std::vector<uint8_t> pcm = s.ReadAll(block);
      EXPECT_EQ(pcm.size(), expected.size()) << "block " << block;
      if (c.ends) {
        EXPECT_TRUE(pcm == expected) << "block " << block << ": not the first part's PCM";
        // A return of 0 alone could hide a call that reads on and throws the result away, so the
        // file position is compared as well.
        const size_t position = s.file().position;
        uint8_t byte;
        EXPECT_EQ(s.Read(&byte, 1), 0) << "block " << block << ": after the end";
        EXPECT_EQ(s.file().position, position) << "block " << block << ": read on after the end";
      }
    }
  }
}

// Noise between two runs of frames passes for stray frames of any format; they
// are dropped, and the audio goes on after the noise.
TEST(FormatChange, NoiseBetweenFramesDoesNotEndTheAudio) {
  const std::vector<uint8_t> part = Cbr(44100, 2, 128, 1000);
  const size_t partPcm = DecodeWhole(part).size();
  // Whether noise looks like a header depends on its bytes. An 11-bit sync pattern turns up about
  // 32 times in 65536 random bytes, and forty seeds vary what follows it.
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::vector<uint8_t> noise(65536);
    uint32_t next = seed;
    for (uint8_t& b : noise) b = static_cast<uint8_t>((next = next * 1103515245u + 12345u) >> 16);
    OpenedStream s(Concat(Concat(part, noise), part));
    ASSERT_TRUE(s.opened()) << "seed " << seed;
    const size_t delivered = s.ReadAll(28672).size();
    // Up to three frames may be lost around the noise. The upper limit leaves room for four stray
    // ones that happen to match the format.
    EXPECT_GE(delivered, 2 * partPcm - 3 * 4608) << "seed " << seed << ": " << delivered << " of " << 2 * partPcm;
    EXPECT_LE(delivered, 2 * partPcm + 4 * 4608) << "seed " << seed;
    // Shows that no stray frame was taken for the end of the audio, which would have stopped the
    // reading early.
    EXPECT_EQ(s.file().position, s.file().bytes.size()) << "seed " << seed << ": the file was not read to its end";
  }
}

// Bytes that hold no frame between two runs of frames. A stretch the engine
// can resync over delivers both runs; one past the bound ends the input there,
// after reading no more than the bound, so one host call cannot walk it all.
TEST(NoFrameStretch, ShortStretchesAreCrossedLongOnesEndTheInput) {
  const std::vector<uint8_t> part = Cbr(44100, 2, 128, 1000);
  const std::vector<uint8_t> partPcm = DecodeWhole(part);
  // The size of one frame as PCM, not in the file, where a frame takes about 418 bytes.
  const size_t kFrameBytes = 4608;
  struct Case {
    const char* name;
    std::vector<uint8_t> stretch;
    bool crossed;
  };
  // The third case exceeds the bound by two read units, so it is past it even if the count moves
  // in whole reads. The 64 KB case in turn requires the bound to stay above that size.
  const Case cases[] = {
      {"64 KB of zeros", std::vector<uint8_t>(65536, 0), true},
      {"a 4 KB ID3v2 tag", fixtures::Id3v2Tag(4096), true},
      {"zeros just past the bound", std::vector<uint8_t>(kMaxBytesWithoutFrame + 2 * kReadUnit, 0), false},
      {"8 MB of zeros", std::vector<uint8_t>(8u << 20, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenedStream s(Concat(Concat(part, c.stretch), part));
    ASSERT_TRUE(s.opened());
    const std::vector<uint8_t> pcm = s.ReadAll(28672);
    if (c.crossed) {
      EXPECT_GE(pcm.size(), 2 * partPcm.size() - 3 * kFrameBytes) << "delivered " << pcm.size();
      EXPECT_LE(pcm.size(), 2 * partPcm.size() + 4 * kFrameBytes) << "delivered " << pcm.size();
      EXPECT_EQ(s.file().position, s.file().bytes.size()) << "the file was not read to its end";
    } else {
      // Ending at the bound must not cost any of the audio before it, nor add to it.
      EXPECT_TRUE(pcm == partPcm) << "delivered " << pcm.size() << ", the first run alone gives " << partPcm.size();
      // The limit grants two read units on top of the bound, as input arrives in blocks and may
      // already be buffered when the bound is reached.
      EXPECT_LE(s.file().position, part.size() + kMaxBytesWithoutFrame + 2 * kReadUnit)
          << "read up to " << s.file().position << " of " << s.file().bytes.size();
    }
  }
}

#ifdef ZEB_COUNT_ALLOCATIONS
int g_allocations = 0;
// Runs inside the allocator, so it does nothing beyond counting; an allocation here would call the
// hook again.
void CountMalloc(const volatile void*, size_t) { ++g_allocations; }
void IgnoreFree(const volatile void*) {}

TEST(Delivery, AllocatesNothing) {
  OpenedStream s(Cbr(44100, 2, 128, 3000));
  ASSERT_TRUE(s.opened());
  // Allocated before the hooks go in, so it is not counted. For the same reason the loop below
  // adds up sizes instead of using ReadAll, whose vector grows.
  std::vector<uint8_t> buffer(28672);
  __sanitizer_install_malloc_and_free_hooks(CountMalloc, IgnoreFree);
  g_allocations = 0;
  int32_t total = 0;
  for (int32_t n; (n = s.Read(buffer.data(), static_cast<int32_t>(buffer.size()))) > 0;) total += n;
  // Copied before the assertions, which may allocate themselves.
  int allocations = g_allocations;
  __sanitizer_install_malloc_and_free_hooks(nullptr, nullptr);
  // Without delivered audio, a count of zero allocations would prove nothing.
  EXPECT_GT(total, 0);
  EXPECT_EQ(allocations, 0) << "allocations while " << total << " bytes were delivered";
}
#endif

}  // namespace
