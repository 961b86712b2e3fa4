// The decoder engine's contract: statuses and their classes, the input
// buffer, capacity, the VBRI header frame, and damaged or truncated input.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine_helpers.h"
#include "formats/vbri.h"

using namespace enginetest;

namespace {

// A constant-bitrate stream made by our encoder.
std::vector<uint8_t> Stream(int32_t rate, int32_t channels, int32_t bitrate, int samples, bool crc = false) {
  Encoder* e = EncoderCreate(rate, channels, 0);
  const EncoderTargetFormat f{rate, channels, bitrate};
  EncoderSetFormat(e, &f);
  EncoderConfig* c = EncoderConfiguration(e);
  c->crc = crc ? 1 : 0;
  mp3EncSetConfiguration(e, c);
  const std::vector<int16_t> pcm = TestSignal(rate, channels, samples);
  const Encoded enc = EncodeBlocks(e, pcm.data(), pcm.size() * 2);
  EncoderDestroy(e);
  return enc.audio;
}

std::vector<size_t> FrameOffsets(const std::vector<uint8_t>& stream) {
  std::vector<size_t> offsets;
  bool ok = false;
  size_t pos = 0;
  for (const FrameHeader& h : WalkFrames(stream, &ok)) {
    offsets.push_back(pos);
    pos += h.frameLength;
  }
  return offsets;
}

bool KnownStatus(DecoderStatus s) {
  return s == kDecoderOk || s == kDecoderFrameRepaired || s == kDecoderNeedMoreInput || s == kDecoderEndOfStream ||
         s == kDecoderBadStream;
}

TEST(Decoder, StatusClasses) {
  struct Case {
    DecoderStatus status;
    bool succeeded;
  };
  const Case cases[] = {{kDecoderOk, true},          {kDecoderFrameRepaired, true},   {kDecoderNeedMoreInput, false},
                        {kDecoderEndOfStream, false}, {kDecoderBadStream, false},      {kDecoderOutOfMemory, false},
                        {kDecoderInvalidInstance, false}, {kDecoderFailure, false}};
  for (const Case& c : cases) EXPECT_EQ(DecoderSucceeded(c.status), c.succeeded) << std::hex << c.status;
  EXPECT_EQ(kDecoderFrameRepaired >> 30, 1u);
  EXPECT_EQ(kDecoderNeedMoreInput, 0x81010003u);
  EXPECT_EQ(kDecoderEndOfStream, 0x81010004u);
}

TEST(Decoder, NullAndForeignInstancesAreRefused) {
  Decoder* foreign = reinterpret_cast<Decoder*>(alignof(std::max_align_t) * 4096);
  uint8_t bytes[64] = {};
  for (Decoder* bad : {static_cast<Decoder*>(nullptr), foreign}) {
    uint32_t n = 5;
    EXPECT_EQ(DecoderFeed(bad, bytes, 64, &n), kDecoderInvalidInstance);
    EXPECT_EQ(DecoderInputRoom(bad, &n), kDecoderInvalidInstance);
    EXPECT_EQ(DecoderDecodeFrame(bad, bytes, 64, &n), kDecoderInvalidInstance);
    EXPECT_EQ(DecoderFrameInfo(bad), nullptr);
    EXPECT_EQ(DecoderEndOfInput(bad), kDecoderInvalidInstance);
    EXPECT_EQ(DecoderDestroy(bad), kDecoderInvalidInstance);
  }
  Decoder* d = nullptr;
  ASSERT_EQ(DecoderCreate(&d, 0, 0, 0), kDecoderOk);
  ASSERT_EQ(DecoderDestroy(d), kDecoderOk);
  uint32_t room = 0;
  EXPECT_EQ(DecoderInputRoom(d, &room), kDecoderInvalidInstance) << "a destroyed instance";
}

TEST(Decoder, InputBufferHoldsAtMost8192Bytes) {
  const std::vector<uint8_t> stream = Stream(44100, 2, 128000, 44100);
  ASSERT_GT(stream.size(), 10240u);
  Decoder* d = nullptr;
  ASSERT_EQ(DecoderCreate(&d, 0, 0, 0), kDecoderOk);
  uint32_t room = 0, accepted = 0, produced = 0;
  ASSERT_EQ(DecoderInputRoom(d, &room), kDecoderOk);
  EXPECT_EQ(room, 8192u);
  std::vector<uint8_t> pcm(kDecoderDecodeCapacity);
  EXPECT_EQ(DecoderDecodeFrame(d, pcm.data(), kDecoderDecodeCapacity, &produced), kDecoderNeedMoreInput);
  EXPECT_EQ(produced, 0u);
  ASSERT_EQ(DecoderFeed(d, stream.data(), 10240, &accepted), kDecoderOk);
  EXPECT_EQ(accepted, 8192u);
  ASSERT_EQ(DecoderInputRoom(d, &room), kDecoderOk);
  EXPECT_EQ(room, 0u);
  EXPECT_EQ(DecoderFeed(d, stream.data() + 8192, 100, &accepted), kDecoderOk);
  EXPECT_EQ(accepted, 0u);
  ASSERT_EQ(DecoderDecodeFrame(d, pcm.data(), kDecoderDecodeCapacity, &produced), kDecoderOk);
  EXPECT_EQ(produced, 1152u * 4);
  const DecoderFrameRecord* info = DecoderFrameInfo(d);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->layer, 3);
  EXPECT_EQ(info->bitrate, 128000);
  EXPECT_EQ(info->channels, 2);
  EXPECT_EQ(info->sampleRate, 44100);
  ASSERT_EQ(DecoderInputRoom(d, &room), kDecoderOk);
  EXPECT_EQ(room, FrameOffsets(stream)[1]) << "the decoded frame's bytes left the buffer";
  DecoderDestroy(d);
}

TEST(Decoder, SmallCapacityDeliversTheFrameInPieces) {
  const std::vector<uint8_t> stream = Stream(44100, 2, 128000, 20000);
  const Decoded whole = DecodeAll(stream);
  for (uint32_t capacity : {1u, 2u, 1000u, 4607u, 4608u}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    const Decoded pieces = DecodeAll(stream, 10240, capacity);
    EXPECT_FALSE(pieces.overrun);
    EXPECT_EQ(pieces.pcm, whole.pcm);
  }
}

TEST(Decoder, FeedSizeDoesNotChangeThePcm) {
  const std::vector<uint8_t> stream = Stream(22050, 1, 32000, 30000);
  const Decoded reference = DecodeAll(stream);
  ASSERT_FALSE(reference.pcm.empty());
  for (uint32_t feed : {1u, 7u, 417u, 8192u}) {
    SCOPED_TRACE("feed " + std::to_string(feed));
    EXPECT_EQ(DecodeAll(stream, feed).pcm, reference.pcm);
  }
}

TEST(Decoder, VbriHeaderFrameDecodesToOneFrameOfSilence) {
  struct Case {
    int32_t rate, channels;
  };
  const Case cases[] = {{16000, 1}, {22050, 2}, {24000, 1}, {32000, 2}, {44100, 2}, {48000, 1}};
  for (const Case& c : cases) {
    for (int frames : {0, 5}) {  // the placeholder, and a finished header
      SCOPED_TRACE(std::to_string(c.rate) + " Hz " + std::to_string(c.channels) + " ch, " + std::to_string(frames) +
                   " recorded frames");
      VbriPositionTable t;
      VbriTableReset(&t, VbriHeaderFrameLength(c.rate));
      for (int i = 0; i < frames; ++i) VbriRecordAudioFrame(&t, 400);
      VbriFrameParams p{c.rate, c.channels, 0, 0, 0, 1105 + VbriSamplesPerFrame(c.rate), 70};
      std::vector<uint8_t> frame(8192);
      frame.resize(VbriBuildHeaderFrame(t, p, frame.data(), frame.size()));
      const Decoded dec = DecodeAll(frame);
      EXPECT_EQ(dec.last, kDecoderEndOfStream);
      ASSERT_EQ(dec.statuses.size(), 1u);
      EXPECT_EQ(dec.statuses[0], kDecoderOk);
      ASSERT_EQ(dec.pcm.size(), static_cast<size_t>(VbriSamplesPerFrame(c.rate)) * c.channels);
      EXPECT_TRUE(std::all_of(dec.pcm.begin(), dec.pcm.end(), [](int16_t s) { return s == 0; }));
      EXPECT_EQ(dec.channels, c.channels);
    }
  }
}

TEST(Decoder, CrcMismatchStillDeliversTheFrameAsInformation) {
  std::vector<uint8_t> stream = Stream(44100, 2, 128000, 20000, true);
  const std::vector<size_t> offsets = FrameOffsets(stream);
  ASSERT_GT(offsets.size(), 8u);
  stream[offsets[5] + 4] ^= 0x5A;  // the CRC word of frame 5
  const Decoded dec = DecodeAll(stream);
  ASSERT_EQ(dec.statuses.size(), offsets.size());
  for (size_t i = 0; i < dec.statuses.size(); ++i) {
    EXPECT_EQ(dec.statuses[i], i == 5 ? kDecoderFrameRepaired : kDecoderOk) << "frame " << i;
  }
}

TEST(Decoder, MissingMainDataIsInformation) {
  const std::vector<uint8_t> stream = Stream(44100, 2, 128000, 44100);
  const std::vector<size_t> offsets = FrameOffsets(stream);
  // The first frame after the cut whose main data begins in earlier frames.
  size_t cut = 0;
  for (size_t i = 5; i < offsets.size(); ++i) {
    const uint8_t* side = &stream[offsets[i] + 4];
    if (((side[0] << 1) | (side[1] >> 7)) > 0) {
      cut = i;
      break;
    }
  }
  ASSERT_NE(cut, 0u) << "no frame reaches into the bit reservoir";
  const std::vector<uint8_t> tail(stream.begin() + static_cast<long>(offsets[cut]), stream.end());
  const Decoded dec = DecodeAll(tail);
  ASSERT_FALSE(dec.statuses.empty());
  EXPECT_EQ(dec.statuses[0], kDecoderFrameRepaired);
  EXPECT_EQ(dec.statuses.back(), kDecoderOk);
  EXPECT_FALSE(dec.overrun);
}

std::vector<uint8_t> Id3v2Tag(uint32_t bodySize, bool footer) {
  std::vector<uint8_t> tag = {'I', 'D', '3', 4, 0, static_cast<uint8_t>(footer ? 0x10 : 0),
                              static_cast<uint8_t>((bodySize >> 21) & 0x7F), static_cast<uint8_t>((bodySize >> 14) & 0x7F),
                              static_cast<uint8_t>((bodySize >> 7) & 0x7F), static_cast<uint8_t>(bodySize & 0x7F)};
  tag.resize(10 + bodySize, 0);
  if (footer) tag.insert(tag.end(), {'3', 'D', 'I', 4, 0, 0x10, tag[6], tag[7], tag[8], tag[9]});
  return tag;
}

TEST(Decoder, TagsBeforeTheFirstFrameAreDropped) {
  // Tags longer than the input buffer (a picture) must not stall the feed.
  const std::vector<uint8_t> stream = Stream(44100, 2, 128000, 20000);
  const std::vector<int16_t> reference = DecodeAll(stream).pcm;
  struct Case {
    uint32_t body;
    bool footer;
    bool twice;
  };
  const Case cases[] = {{300, false, false}, {20000, false, false}, {100000, true, false}, {500, false, true}};
  for (const Case& c : cases) {
    std::vector<uint8_t> file = Id3v2Tag(c.body, c.footer);
    if (c.twice) {
      const std::vector<uint8_t> again = Id3v2Tag(c.body, c.footer);
      file.insert(file.end(), again.begin(), again.end());
    }
    file.insert(file.end(), stream.begin(), stream.end());
    for (uint32_t feed : {1u, 9u, 10240u}) {
      SCOPED_TRACE("tag body " + std::to_string(c.body) + (c.footer ? " with footer" : "") + (c.twice ? " twice" : "") +
                   ", feed " + std::to_string(feed));
      EXPECT_EQ(DecodeAll(file, feed).pcm, reference);
    }
  }
  // Bytes that only look like a tag's start are ordinary input.
  const Decoded shortInput = DecodeAll({'I', 'D'});
  EXPECT_EQ(shortInput.last, kDecoderEndOfStream);
  EXPECT_TRUE(shortInput.pcm.empty());
}

TEST(Decoder, TruncatedInputAtEveryLength) {
  const std::vector<uint8_t> stream = Stream(22050, 1, 32000, 6000);
  ASSERT_LT(stream.size(), 2500u);
  size_t longest = 0;
  for (size_t n = 0; n <= stream.size(); ++n) {
    SCOPED_TRACE("length " + std::to_string(n));
    const std::vector<uint8_t> part(stream.begin(), stream.begin() + static_cast<long>(n));
    const Decoded dec = DecodeAll(part, 997);
    ASSERT_FALSE(dec.overrun);
    ASSERT_EQ(dec.last, kDecoderEndOfStream);
    ASSERT_GE(dec.pcm.size(), longest) << "a longer prefix never gives less";
    longest = dec.pcm.size();
  }
}

TEST(Decoder, DamagedInputNeverCrashesOrOverruns) {
  const std::vector<uint8_t> stream = Stream(44100, 2, 128000, 20000, true);
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + " seed " + std::to_string(seed));
    std::vector<uint8_t> damaged = stream;
    const int kind = round % 4;
    const int edits = 1 + static_cast<int>(next() % 40);
    for (int i = 0; i < edits; ++i) {
      const size_t at = next() % damaged.size();
      if (kind == 0) damaged[at] ^= static_cast<uint8_t>(1 << (next() % 8));
      if (kind == 1) damaged[at] = static_cast<uint8_t>(next());
      if (kind == 2) damaged[at] = 0xFF;  // false syncs
      if (kind == 3 && damaged.size() > 100) damaged.erase(damaged.begin() + static_cast<long>(at));
    }
    const Decoded dec = DecodeAll(damaged, 1 + next() % 10240);
    ASSERT_FALSE(dec.overrun);
    ASSERT_TRUE(KnownStatus(dec.last)) << std::hex << dec.last;
    for (DecoderStatus s : dec.statuses) ASSERT_TRUE(s == kDecoderOk || s == kDecoderFrameRepaired) << std::hex << s;
    ASSERT_LE(dec.pcm.size(), (FrameOffsets(stream).size() + 40) * 1152 * 2);
  }
  struct Junk {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> noise(30000);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(next());
  const Junk junk[] = {{"zeros", std::vector<uint8_t>(30000, 0)},
                       {"sync bytes", std::vector<uint8_t>(30000, 0xFF)},
                       {"noise", noise},
                       {"one header", {0xFF, 0xFB, 0x90, 0x00}}};
  for (const Junk& j : junk) {
    const Decoded dec = DecodeAll(j.bytes);
    EXPECT_FALSE(dec.overrun) << j.name;
    EXPECT_TRUE(KnownStatus(dec.last)) << j.name << std::hex << dec.last;
  }
}

#ifndef _WIN32
// Files from Debian's tools: a LAME-tagged file is trimmed as the tag says,
// sample for sample like Debian's mpg123, and other layers give no PCM.
TEST(DecoderJudged, MatchesMpg123OnFilesFromDebiansTools) {
  const std::string dir = TempDir();
  std::string out;
  const std::string wav = dir + "/tone.wav";
  ASSERT_EQ(RunTool("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 1.3 sine 300-5000 sine 440", &out), 0) << out;
  struct Case {
    const char* name;
    const char* make;  // %s in, %s out
    bool layer3;
  };
  const Case cases[] = {
      {"cbr.mp3", "lame --quiet -b 128 --tt Title '%s' '%s'", true},
      {"vbr.mp3", "lame --quiet -V 4 '%s' '%s'", true},
      {"mono22.mp3", "lame --quiet -m m --resample 22.05 -b 48 '%s' '%s'", true},
      {"crc.mp3", "lame --quiet -p -b 96 '%s' '%s'", true},
      {"layer2.mp2", "ffmpeg -v quiet -y -i '%s' -c:a mp2 '%s'", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    char command[1024];
    std::snprintf(command, sizeof command, c.make, wav.c_str(), path.c_str());
    ASSERT_EQ(RunTool(command, &out), 0) << command << ": " << out;
    const Decoded dec = DecodeAll(ReadFile(path), 3001);
    EXPECT_FALSE(dec.overrun);
    if (!c.layer3) {
      EXPECT_TRUE(dec.pcm.empty());
      EXPECT_EQ(dec.last, kDecoderEndOfStream);
      continue;
    }
    ASSERT_EQ(RunTool("mpg123 -q -s '" + path + "' > '" + path + ".raw'", &out), 0) << out;
    const std::vector<uint8_t> raw = ReadFile(path + ".raw");
    const std::vector<int16_t> judge(reinterpret_cast<const int16_t*>(raw.data()),
                                     reinterpret_cast<const int16_t*>(raw.data()) + raw.size() / 2);
    EXPECT_EQ(dec.pcm.size(), judge.size());
    EXPECT_TRUE(dec.pcm == judge) << "samples differ from mpg123's";
    for (DecoderStatus s : dec.statuses) ASSERT_EQ(s, kDecoderOk);
  }
}
#endif

}  // namespace
