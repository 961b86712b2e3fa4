// Both engines together at every supported rate, mono and stereo, constant and
// variable bitrate: the frames parse, the decoded stream is aligned with the
// input once the delay is dropped, and (natively) Debian's tools agree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_helpers.h"
#include "formats/vbri.h"

using namespace enginetest;

namespace {

// Each parameterised case encodes a generated signal with EncodeBlocks, checks the frames, puts
// the header frame in front of the audio, and decodes the result with DecodeAll to compare sample
// counts and alignment. A second test repeats the length arithmetic on short inputs. With variable
// bitrate the header frame decodes like any other, so it adds one frame to the count and one frame
// of samples to the delay. The cases carry either a bitrate with vbrQuality 0, or a vbrQuality
// with bitrate 0.
struct TripCase {
  int32_t rate;
  int32_t channels;
  int32_t vbrQuality;  // 0 = constant bitrate
  int32_t bitrate;
};

// Gives 30 cases: 9 rates in mono and stereo at constant bitrate, plus the 6 rates from 16000 up
// in both layouts at variable bitrate.
std::vector<TripCase> AllCases() {
  std::vector<TripCase> cases;
  for (int32_t rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}) {
    const int32_t bitrate = rate >= 32000 ? 128000 : rate >= 16000 ? 64000 : 32000;
    for (int32_t channels : {1, 2}) {
      cases.push_back({rate, channels, 0, bitrate});
      if (rate >= 16000) cases.push_back({rate, channels, 70, 0});
    }
  }
  return cases;
}

// Builds, for example, "44100-stereo-vbr70" or "8000-mono-cbr32". The text also serves as file
// name and test name, so it must differ between cases.
std::string Name(const TripCase& c) {
  return std::to_string(c.rate) + (c.channels == 1 ? "-mono" : "-stereo") +
         (c.vbrQuality ? "-vbr" + std::to_string(c.vbrQuality) : "-cbr" + std::to_string(c.bitrate / 1000));
}

class RoundTrip : public ::testing::TestWithParam<TripCase> {};

TEST_P(RoundTrip, FramesParseAndDecodeAligned) {
  const TripCase c = GetParam();
  SCOPED_TRACE(Name(c));
  const int samples = c.rate + c.rate / 3;  // 1.33 s: not a whole number of frames
  const std::vector<int16_t> input = TestSignal(c.rate, c.channels, samples);

  Encoder* e = nullptr;
  ASSERT_EQ(EncoderCreate(&e, c.rate, c.channels, 0), kEncoderOk);
  // A variable bitrate case has bitrate 0, so a nonzero target is put in its place here.
  const EncoderTargetFormat target{c.rate, c.channels, c.vbrQuality ? (c.rate >= 32000 ? 128000 : 64000) : c.bitrate};
  ASSERT_EQ(EncoderSetFormat(e, &target), kEncoderOk);
  // The encoder's own configuration is edited through this pointer and then handed back;
  // EncodeBlocks later reads the delay from it.
  EncoderConfig* config = EncoderConfiguration(e);
  config->vbrQuality = c.vbrQuality;
  ASSERT_EQ(EncoderSetConfiguration(e, config), kEncoderOk);
  const Encoded enc = EncodeBlocks(e, input.data(), input.size() * 2);
  EncoderDestroy(e);
  ASSERT_TRUE(enc.ok) << enc.error;

  // Only the audio is walked, so frames.size() leaves out the header frame; the "+ 1" terms below
  // make up for that.
  const FrameWalk walk = WalkFrames(enc.audio);
  ASSERT_TRUE(walk.complete) << "audio frames do not parse back to back";
  const std::vector<FrameHeader>& frames = walk.headers;
  ASSERT_FALSE(frames.empty());
  for (const FrameHeader& h : frames) {
    ASSERT_EQ(h.sampleRate, c.rate);
    ASSERT_EQ(h.channels, c.channels);
    if (!c.vbrQuality) {
      ASSERT_EQ(h.bitrate, c.bitrate);
    }
  }
  const int spf = frames[0].samplesPerFrame;

  std::vector<uint8_t> file = enc.header;
  file.insert(file.end(), enc.audio.begin(), enc.audio.end());
  int32_t drop = enc.delay;
  if (c.vbrQuality) {
    ASSERT_EQ(enc.header.size(), VbriHeaderFrameLength(c.rate));
    VbriInfo v{};
    ASSERT_EQ(ReadVbriHeader(enc.header.data(), enc.header.size(), &v), ParseResult::Ok);
    EXPECT_EQ(v.frames, frames.size() + 1);
    // The byte count covers the whole file, header frame included.
    EXPECT_EQ(v.bytes, file.size());
    EXPECT_EQ(v.quality, c.vbrQuality);
    // The header frame plays as spf samples ahead of the audio, so the stored delay is the
    // encoder's delay plus one frame.
    EXPECT_EQ(v.delay, enc.delay + spf);
    drop = v.delay;
    // What a reader takes as the length covers the input, by less than a frame.
    const long length = static_cast<long>(v.frames) * spf - v.delay;
    // The header frame cancels out, being in both frames and delay. If the encoder delay were
    // 1000, 58800 samples at 44100 Hz would need 52 audio frames: 52 * 1152 - 1000 = 58904, within
    // 58800 to 59951.
    EXPECT_GE(length, samples);
    EXPECT_LT(length, samples + spf);
  } else {
    // EncodeBlocks asks for a header at constant bitrate too; the call must succeed with length 0.
    EXPECT_TRUE(enc.header.empty());
  }

  const Decoded dec = DecodeAll(file);
  EXPECT_FALSE(dec.overrun);
  // DecodeAll stops at the first status that is neither a success nor a request for input, so any
  // other value here means decoding broke off early.
  EXPECT_EQ(dec.last, kDecoderEndOfStream);
  EXPECT_EQ(dec.channels, c.channels);
  EXPECT_EQ(dec.rate, c.rate);
  for (DecoderStatus s : dec.statuses) ASSERT_EQ(s, kDecoderOk) << EngineStatusText(s);
  // Counts interleaved samples: 52 audio frames plus the header frame in stereo at 1152 give 53 *
  // 1152 * 2 = 122112.
  const size_t expectedSamples = (frames.size() + (c.vbrQuality ? 1 : 0)) * spf * c.channels;
  ASSERT_EQ(dec.pcm.size(), expectedSamples) << "every frame, the header frame included, decodes to its samples per frame";
  if (c.vbrQuality) {
    for (int i = 0; i < spf * c.channels; ++i) ASSERT_EQ(dec.pcm[i], 0) << "header frame sample " << i;
  }
  // The delay counts samples per channel, hence the factor. The size assertion above has to come
  // first, since this offset is not checked against the end of the PCM.
  const std::vector<int16_t> aligned(dec.pcm.begin() + static_cast<long>(drop) * c.channels, dec.pcm.end());
  EXPECT_EQ(BestLag(input, aligned, c.channels, 64), 0) << "delay " << drop;

#ifndef _WIN32
  const std::string path = TempDir() + "/" + Name(c) + ".mp3";
  ASSERT_TRUE(WriteFile(path, file));
  std::string out;
  EXPECT_EQ(RunTool("mpg123 -q -t '" + path + "'", &out), 0) << out;
  // "rror" matches both "Error" and "error"; RunTool merges standard error into the output.
  EXPECT_EQ(out.find("rror"), std::string::npos) << "mpg123: " << out;
  EXPECT_EQ(RunTool("ffprobe -v error -show_entries stream=sample_rate,channels -of csv=p=0 '" + path + "'", &out), 0);
  // The comparison is exact, so any logged message fails it as well.
  EXPECT_EQ(out, std::to_string(c.rate) + "," + std::to_string(c.channels) + "\n") << "ffprobe";
  if (c.vbrQuality) {
    EXPECT_EQ(RunTool("mp3val '" + path + "'", &out), 0) << out;
    // A file without tags is worth a warning of its own; any other is a fault.
    size_t warnings = 0;
    for (size_t at = out.find("WARNING"); at != std::string::npos; at = out.find("WARNING", at + 1)) ++warnings;
    const size_t untagged = out.find("No supported tags") != std::string::npos ? 1 : 0;
    EXPECT_EQ(warnings, untagged) << "mp3val: " << out;
    EXPECT_NE(out.find("VBRI header"), std::string::npos) << "mp3val: " << out;
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(AllRates, RoundTrip, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<TripCase>& param) {
                           std::string n = Name(param.param);
                           // GoogleTest accepts only letters, digits and underscores in parameter
                           // names.
                           for (char& ch : n) if (ch == '-') ch = '_';
                           return n;
                         });

}  // namespace

namespace {

TEST(VbrLength, ReaderLengthCoversTheInputByLessThanAFrame) {
  struct Case {
    int32_t rate, channels;
  };
  const Case formats[] = {{44100, 2}, {22050, 1}, {48000, 1}};
  // 576 and 1152 are the frame sizes at 22050 Hz and at the two higher rates, so lengths fall on
  // both sides of a frame boundary. With 0 samples only the flush loop in EncodeBlocks yields
  // audio.
  const int lengths[] = {0, 1, 47, 48, 575, 576, 1152, 1153, 2000, 5000, 12345};
  for (const Case& f : formats) {
    for (int samples : lengths) {
      SCOPED_TRACE(std::to_string(f.rate) + " Hz " + std::to_string(f.channels) + " ch, " + std::to_string(samples) +
                   " samples");
      Encoder* e = nullptr;
      ASSERT_EQ(EncoderCreate(&e, f.rate, f.channels, 0), kEncoderOk);
      const EncoderTargetFormat target{f.rate, f.channels, 64000};
      ASSERT_EQ(EncoderSetFormat(e, &target), kEncoderOk);
      EncoderConfig* c = EncoderConfiguration(e);
      c->vbrQuality = 50;
      ASSERT_EQ(EncoderSetConfiguration(e, c), kEncoderOk);
      const std::vector<int16_t> pcm = TestSignal(f.rate, f.channels, samples);
      const Encoded enc = EncodeBlocks(e, pcm.data(), pcm.size() * 2);
      EncoderDestroy(e);
      ASSERT_TRUE(enc.ok) << enc.error;
      VbriInfo v{};
      ASSERT_EQ(ReadVbriHeader(enc.header.data(), enc.header.size(), &v), ParseResult::Ok);
      const int spf = Layer3SamplesPerFrameAtRate(f.rate);
      // For 1153 samples at 44100 Hz the result must lie in 1153 to 2304; for 0 samples, in 0 to
      // 1151.
      const long length = static_cast<long>(v.frames) * spf - v.delay;
      EXPECT_GE(length, samples) << "frames " << v.frames << " delay " << v.delay;
      EXPECT_LT(length, samples + spf) << "frames " << v.frames << " delay " << v.delay;
      std::vector<uint8_t> file = enc.header;
      file.insert(file.end(), enc.audio.begin(), enc.audio.end());
      const Decoded dec = DecodeAll(file);
      // The frame count in the header must match what the decoder really delivers, header frame
      // included.
      EXPECT_EQ(dec.pcm.size(), static_cast<size_t>(v.frames) * spf * f.channels);
    }
  }
}

}  // namespace
