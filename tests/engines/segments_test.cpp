// Long saves coded in segments (engines/segments.h): the same bytes for
// every thread count and block size, one instance's bytes for a short save,
// a stream without seams (every frame legal, the decoded length and delay
// of one instance, the SNR at the joins no worse than elsewhere), and the
// fallbacks when threads cannot be had.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engines/side_info.h"
#include "engines/threads.h"
#include "formats/frame_header.h"
#include "formats/vbri.h"
#include "tests/engines/seam_judge.h"

namespace {

using seamtest::Bytes;
using seamtest::Pcm;
using seamtest::Saved;
using seamtest::Settings;

struct Row {
  const char* name;
  Settings settings;
  double seconds;  // a little over three segments
};
const Row kRows[] = {
    {"CBR 128 kbit/s stereo 44.1 kHz", {44100, 2, 128000, 0, 0}, 95},
    {"VBR q70 stereo 44.1 kHz", {44100, 2, 128000, 70, 0}, 95},
    {"CBR 320 kbit/s stereo 48 kHz", {48000, 2, 320000, 0, 2}, 88},
    {"CBR 48 kbit/s mono 22.05 kHz", {22050, 1, 48000, 0, 0}, 190},
};

Pcm MusicFor(const Row& row) {
  return seamtest::Music(row.settings.rate, row.settings.channels,
                         static_cast<int64_t>(row.seconds * row.settings.rate), 3);
}

std::string Failed(const Saved& s) { return s.error.empty() ? "" : "save failed: " + s.error; }

// main_data_begin read alone, as the decoder checks a frame's reservoir, and
// with the rest of the side information, as a join reads it.
TEST(SideInfo, MainDataBeginAloneAndWithTheRest) {
  struct Case {
    const char* name;
    MpegVersion version;
    int rateIndex;
    int mode;
    uint8_t side[2];
    int32_t expected;
  };
  const Case cases[] = {
      {"MPEG-1 stereo, all nine bits", MpegVersion::Mpeg1, 0, kModeJointStereo, {0xFF, 0x80}, 511},
      {"MPEG-1 mono, the ninth bit alone", MpegVersion::Mpeg1, 0, kModeSingleChannel, {0x00, 0x80}, 1},
      {"MPEG-1, the bits behind it", MpegVersion::Mpeg1, 1, kModeStereo, {0x80, 0x7F}, 256},
      {"MPEG-2 stereo, eight bits", MpegVersion::Mpeg2, 0, kModeStereo, {0xFF, 0xFF}, 255},
      {"MPEG-2.5 mono", MpegVersion::Mpeg25, 2, kModeSingleChannel, {0x11, 0x80}, 0x11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameHeader h{};
    h.version = c.version;
    h.bitrateIndex = 9;
    h.sampleRateIndex = c.rateIndex;
    h.mode = c.mode;
    Bytes frame(2000, 0);
    WriteFrameHeader(h, frame.data());
    frame[kFrameHeaderSize] = c.side[0];
    frame[kFrameHeaderSize + 1] = c.side[1];
    const bool mpeg1 = c.version == MpegVersion::Mpeg1;
    EXPECT_EQ(ReadMainDataBegin(frame.data() + kFrameHeaderSize, mpeg1), c.expected);
    SideInfo info{};
    ASSERT_TRUE(ReadSideInfo(frame.data(), frame.size(), &info));
    EXPECT_EQ(info.mainDataBegin, c.expected);
    EXPECT_LE(info.mainDataBegin, kMaxMainDataBegin);
  }
}

TEST(Segments, SameBytesForEveryThreadCountAndBlockSize) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const Pcm pcm = MusicFor(row);
    const Saved reference = seamtest::Save(row.settings, pcm, 1);
    ASSERT_EQ(Failed(reference), "");
    ASSERT_EQ(reference.workers, 1) << "the save stayed on one instance";
    struct Run {
      int32_t threads;
      int32_t block;
    };
    for (const Run run : {Run{2, 16384}, Run{4, 4100}, Run{16, 65536}, Run{3, 1}}) {
      // A block of one byte takes long; a short stretch of it shows the carry.
      if (run.block == 1 && row.settings.channels == 1) continue;
      SCOPED_TRACE("threads " + std::to_string(run.threads) + ", blocks of " + std::to_string(run.block));
      const Saved s = seamtest::Save(row.settings, pcm, run.threads, run.block == 1 ? 16381 : run.block);
      ASSERT_EQ(Failed(s), "");
      EXPECT_EQ(s.workers, run.threads);
      EXPECT_TRUE(s.audio == reference.audio) << "bytes differ: " << s.audio.size() << " against "
                                              << reference.audio.size();
      EXPECT_TRUE(s.header == reference.header);
    }
  }
}

// A save announced too short for segments is one instance's save; so is one
// announced long that ends inside its first segment.
TEST(Segments, ShortSavesAreTheSingleInstanceSave) {
  const Settings cbr{44100, 2, 128000, 0, 0};
  const Settings vbr{44100, 2, 128000, 60, 0};
  for (const Settings& settings : {cbr, vbr}) {
    SCOPED_TRACE(settings.vbrQuality ? "VBR" : "CBR");
    const Pcm pcm = seamtest::Music(44100, 2, 44100 * 15, 5);
    const Saved single = seamtest::Save(settings, pcm, 0);
    ASSERT_EQ(Failed(single), "");
    const Saved announcedShort = seamtest::Save(settings, pcm, 4);
    EXPECT_EQ(announcedShort.workers, 0);
    EXPECT_TRUE(announcedShort.audio == single.audio);

    Encoder* e = nullptr;
    ASSERT_EQ(EncoderCreate(&e, 44100, 2, 0), kEncoderOk);
    int32_t workers = -1;
    EXPECT_EQ(EncoderUseSegments(e, 1ull << 31, 4, &workers), kEncoderOk);
    EXPECT_EQ(workers, 4);
    EncoderDestroy(e);
    const Saved announcedLong = seamtest::SaveAnnounced(settings, pcm, 4, 1ull << 31);
    ASSERT_EQ(Failed(announcedLong), "");
    EXPECT_EQ(announcedLong.workers, 4);
    EXPECT_TRUE(announcedLong.audio == single.audio);
    EXPECT_TRUE(announcedLong.header == single.header);
  }
}

// Every frame of a joined stream is whole and legal: its side information
// reads, its main data begins within the bytes before it, and every
// granule's block type may follow the one before it in each channel.
std::string StreamProblem(const Bytes& audio) {
  size_t at = 0;
  int64_t frame = 0;
  int64_t mainDataBehind = 0;  // main-data bytes of the frames so far
  int previous[2] = {kBlockNormal, kBlockNormal};
  while (at < audio.size()) {
    SideInfo s{};
    FrameHeader h{};
    if (ParseFrameHeader(audio.data() + at, audio.size() - at, &h) != ParseResult::Ok ||
        !ReadSideInfo(audio.data() + at, audio.size() - at, &s))
      return "frame " + std::to_string(frame) + " does not read";
    // One byte short of the frame is no whole frame.
    if (ReadSideInfo(audio.data() + at, h.frameLength - 1, &s)) return "a cut frame reads";
    ReadSideInfo(audio.data() + at, h.frameLength, &s);
    if (s.mainDataBegin > mainDataBehind)
      return "frame " + std::to_string(frame) + " reaches " + std::to_string(s.mainDataBegin) + " bytes back, " +
             std::to_string(mainDataBehind) + " there";
    for (int gr = 0; gr < s.granules; ++gr)
      for (int ch = 0; ch < s.channels; ++ch) {
        if (!BlockSequenceLegal(previous[ch], s.blockType[gr][ch]))
          return "frame " + std::to_string(frame) + " channel " + std::to_string(ch) + ": block " +
                 std::to_string(s.blockType[gr][ch]) + " after " + std::to_string(previous[ch]);
        previous[ch] = s.blockType[gr][ch];
      }
    mainDataBehind += static_cast<int64_t>(h.frameLength) - s.mainDataStart;
    at += h.frameLength;
    ++frame;
  }
  return "";
}

TEST(Segments, EveryFrameIsLegalAndCbrKeepsItsBitrate) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const Pcm pcm = seamtest::Transients(row.settings.rate, row.settings.channels,
                                         static_cast<int64_t>(row.seconds * row.settings.rate), 9);
    const Saved single = seamtest::Save(row.settings, pcm, 0);
    const Saved joined = seamtest::Save(row.settings, pcm, 4);
    ASSERT_EQ(Failed(joined), "");
    ASSERT_GT(joined.workers, 0);
    EXPECT_EQ(StreamProblem(joined.audio), "");
    EXPECT_EQ(StreamProblem(single.audio), "");
    if (row.settings.vbrQuality == 0) {
      // The padding runs on as in one instance: the same bytes per frame.
      EXPECT_EQ(joined.audio.size(), single.audio.size());
      FrameHeader h{};
      for (size_t at = 0; at < joined.audio.size(); at += h.frameLength) {
        ASSERT_EQ(ParseFrameHeader(joined.audio.data() + at, joined.audio.size() - at, &h), ParseResult::Ok);
        ASSERT_EQ(h.bitrate, row.settings.bitrate) << "at byte " << at;
      }
    }
  }
}

TEST(Segments, VbriHeaderCountsTheJoinedStream) {
  const Row& row = kRows[1];
  const Saved s = seamtest::Save(row.settings, MusicFor(row), 3);
  ASSERT_EQ(Failed(s), "");
  VbriInfo info{};
  ASSERT_EQ(ReadVbriHeader(s.header.data(), s.header.size(), &info), ParseResult::Ok);
  uint32_t frames = 1;  // the header frame
  FrameHeader h{};
  for (size_t at = 0; at < s.audio.size(); at += h.frameLength, ++frames)
    ASSERT_EQ(ParseFrameHeader(s.audio.data() + at, s.audio.size() - at, &h), ParseResult::Ok);
  EXPECT_EQ(info.frames, frames);
  EXPECT_EQ(info.bytes, s.header.size() + s.audio.size());
  EXPECT_EQ(info.delay, s.delay + 1152);
}

// The offset at which the decoded stream best matches the source.
int64_t BestLag(const Pcm& source, const Pcm& decoded, int channels, int64_t from, int64_t count) {
  int64_t best = -1;
  double bestScore = -1e300;
  for (int64_t lag = 0; lag < 3000; ++lag) {
    double score = 0;
    for (int64_t i = from; i < from + count; ++i)
      score += static_cast<double>(source[static_cast<size_t>(i * channels)]) *
               decoded[static_cast<size_t>((i + lag) * channels)];
    if (score > bestScore) {
      bestScore = score;
      best = lag;
    }
  }
  return best;
}

// The seam table: per-frame SNR against the source of a joined save and of
// one instance's, the frames next to a join against all the others.
TEST(Segments, JoinsAreGaplessAndNoWorseThanTheRest) {
  const Settings cbr128{44100, 2, 128000, 0, 0};
  const Settings cbr320{44100, 2, 320000, 0, 0};
  const Settings vbr{44100, 2, 128000, 60, 0};
  std::printf("%-11s %-8s %9s %9s %9s %9s %10s %10s\n", "signal", "coding", "SNR seam", "SNR rest", "d seam",
              "d rest", "worst seam", "worst rest");
  for (const seamtest::Signal& signal : seamtest::kSignals) {
    const Pcm pcm = signal.make(44100, 2, 44100 * 95, 21);
    const std::string name = signal.name;
    for (const Settings* settings : {&cbr128, &cbr320, &vbr}) {
      // At 320 kbit/s only the signals that use up the bits.
      if (settings == &cbr320 && name != "pink noise" && name != "transients") continue;
      const std::string coding =
          settings->vbrQuality ? "VBR q60" : "CBR " + std::to_string(settings->bitrate / 1000);
      SCOPED_TRACE(std::string(signal.name) + ", " + coding);
      const Saved single = seamtest::Save(*settings, pcm, 0);
      const Saved joined = seamtest::Save(*settings, pcm, 4);
      ASSERT_EQ(Failed(single) + Failed(joined), "");
      ASSERT_GT(joined.workers, 0);
      const Pcm one = seamtest::Decode(single.audio);
      const Pcm two = seamtest::Decode(joined.audio);
      ASSERT_FALSE(one.empty());
      EXPECT_EQ(two.size(), one.size()) << "decoded length";
      EXPECT_EQ(joined.delay, single.delay);
      // Alignment: over a stretch across the second join.
      const int64_t around = 2 * kSegmentSamples - 22050;
      if (name != "sweeps") {  // periodic at 7 s: its correlation has no one peak
        EXPECT_EQ(BestLag(pcm, two, 2, around, 4096), BestLag(pcm, one, 2, around, 4096));
      }
      const auto snrOne = seamtest::FrameSnr(pcm, one, 2, single.delay, 1152);
      const auto snrTwo = seamtest::FrameSnr(pcm, two, 2, joined.delay, 1152);
      const seamtest::SeamFigures f = seamtest::CompareSeams(snrTwo, snrOne, pcm, 2, 1152);
      std::printf("%-11s %-8s %9.2f %9.2f %+9.3f %+9.3f %+10.2f %+10.2f\n", signal.name, coding.c_str(), f.seamMean,
                  f.restMean, f.seamMeanDelta, f.restMeanDelta, f.seamWorstDelta, f.restWorstDelta);
      ASSERT_GT(f.seamFrames, 0);
      // Joining at a frame that starts with an empty reservoir costs the
      // frames after it about 0.4 dB at 128 kbit/s and a transient on the
      // join 1.6 to 11 dB: these bounds catch that. A single frame next to a
      // join may differ from one instance's as much as frames elsewhere do.
      EXPECT_GT(f.seamMeanDelta, -0.15);
      EXPECT_GT(f.seamWorstDelta, std::min(f.restWorstDelta, 0.0) - 1.0);
    }
  }
}

TEST(Segments, RefusedThreadsLeaveTheSaveOnOneInstance) {
  const Row& row = kRows[0];
  const Pcm pcm = MusicFor(row);
  const Saved single = seamtest::Save(row.settings, pcm, 0);
  for (int32_t refused : {1, 3}) {
    SCOPED_TRACE("thread " + std::to_string(refused) + " of 4 refused");
    zebthreads::RefuseThreadStartsForTest(refused, 1);
    const Saved s = seamtest::Save(row.settings, pcm, 4);
    zebthreads::RefuseThreadStartsForTest(0, 0);
    ASSERT_EQ(Failed(s), "");
    EXPECT_EQ(s.workers, 0);
    EXPECT_TRUE(s.audio == single.audio);
  }
}

// A new configuration after the choice of segments goes back to one
// instance; segments chosen after PCM has come in are not taken.
TEST(Segments, ChosenBeforeThePcmOnly) {
  Encoder* e = nullptr;
  ASSERT_EQ(EncoderCreate(&e, 44100, 2, 0), kEncoderOk);
  int32_t workers = -1;
  ASSERT_EQ(EncoderUseSegments(e, 1ull << 30, 2, &workers), kEncoderOk);
  EXPECT_EQ(workers, 2);
  EXPECT_EQ(EncoderSetConfiguration(e, EncoderConfiguration(e)), kEncoderOk);
  std::vector<uint8_t> pcm(4096), out(32768);
  int32_t consumed = 0, written = 0;
  ASSERT_EQ(EncoderEncode(e, pcm.data(), 4096, &consumed, out.data(), 32768, &written), kEncoderOk);
  EXPECT_EQ(EncoderUseSegments(e, 1ull << 30, 2, &workers), kEncoderOk);
  EXPECT_EQ(workers, 0);
  EXPECT_EQ(EncoderUseSegments(e, 1ull << 30, 0, &workers), kEncoderFailure);
  EXPECT_EQ(EncoderUseSegments(nullptr, 1ull << 30, 2, &workers), kEncoderInvalidInstance);
  EncoderDestroy(e);
}

// A save dropped halfway, with segments in flight, ends at once and leaves
// nothing behind (AddressSanitizer's leak check natively).
TEST(Segments, DroppedSaveWaitsForItsWorkers) {
  const Row& row = kRows[0];
  const Pcm pcm = MusicFor(row);
  for (int32_t threads : {1, 8}) {
    Encoder* e = nullptr;
    ASSERT_EQ(EncoderCreate(&e, 44100, 2, 0), kEncoderOk);
    int32_t workers = 0;
    ASSERT_EQ(EncoderUseSegments(e, pcm.size() * 2, threads, &workers), kEncoderOk);
    ASSERT_EQ(workers, threads);
    std::vector<uint8_t> out(1 << 20);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(pcm.data());
    for (size_t at = 0; at < pcm.size(); at += 1 << 19) {
      int32_t consumed = 0, written = 0;
      ASSERT_EQ(EncoderEncode(e, p + at, 1 << 19, &consumed, out.data(), 1 << 20, &written), kEncoderOk);
    }
    EncoderDestroy(e);
  }
}

}  // namespace
