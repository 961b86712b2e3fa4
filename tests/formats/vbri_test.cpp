/*
 * Checks the building and reading of a VBRI header frame, the Layer III frame at the start of a
 * VBR stream that carries its counts and a seek table. Helpers reset a position table with the
 * header frame's length, record audio frame sizes in stream order and build the frame from the
 * result. The tests then compare its bytes with worked values, or read the seek table with
 * separate code and hold it against offsets summed from the same sizes. The later tests give built
 * frames to ReadVbriHeader and VbriCountsFit. Frame 0 is the header frame throughout, so frame and
 * byte counts include it.
 */
#include "formats/vbri.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats/byteorder.h"
#include "engines/encoder.h"
#include "formats/frame_header.h"

namespace {

VbriFrameParams Params(int32_t rate, int32_t channels) {
  VbriFrameParams p{};
  p.sampleRate = rate;
  p.channels = channels;
  p.delay = 1105 + 1152;
  p.quality = 70;
  return p;
}

// The reset must come first, as it supplies the length of frame 0, from which the first audio
// frame's position follows. A position is the sum of the sizes before it, so the sizes go in
// stream order.
VbriPositionTable TableOf(int32_t rate, const std::vector<uint32_t>& frames) {
  VbriPositionTable t;
  VbriTableReset(&t, VbriHeaderFrameLength(rate));
  for (uint32_t z : frames) VbriRecordAudioFrame(&t, z);
  return t;
}

// The buffer starts as 0xAA so that a byte the builder fails to write cannot pass for a zero. The
// result is cut to the returned length, which makes it empty when the builder returns 0.
std::vector<uint8_t> Build(const VbriPositionTable& t, const VbriFrameParams& p) {
  std::vector<uint8_t> frame(8192, 0xAA);
  const uint32_t l = VbriBuildHeaderFrame(t, p, frame.data(), frame.size());
  frame.resize(l);
  return frame;
}

// Gives the raw entries, not yet multiplied by the scale. The frame must reach past byte 62 plus
// two bytes for each entry counted at byte 54, since nothing here checks its size.
std::vector<uint16_t> TableOfContents(const std::vector<uint8_t>& frame) {
  std::vector<uint16_t> toc;
  const uint16_t n = ReadBE16(&frame[54]);
  for (uint16_t k = 0; k < n; ++k) toc.push_back(ReadBE16(&frame[62 + 2 * k]));
  return toc;
}

TEST(VbriHeaderFrame, LengthAndHeaderBytesAtTheNineRates) {
  struct Case {
    int32_t rate;
    int samples;
    uint32_t length;
    uint8_t byte1, byte2;
    int32_t bitrate;
  };
  // The length is samples / 8 x bitrate / rate, rounded down: 144 x 160000 / 44100 = 522 and 72 x
  // 144000 / 22050 = 470. The bitrate therefore differs by rate, and each frame keeps room for the
  // longest table.
  const Case cases[] = {
      {16000, 576, 504, 0xF3, 0xB8, 112000},  {22050, 576, 470, 0xF3, 0xD0, 144000},
      {24000, 576, 480, 0xF3, 0xE4, 160000},  {32000, 1152, 504, 0xFB, 0x88, 112000},
      {44100, 1152, 522, 0xFB, 0xA0, 160000}, {48000, 1152, 480, 0xFB, 0xA4, 160000},
      {8000, 576, 504, 0xE3, 0x78, 56000},    {11025, 576, 522, 0xE3, 0x90, 80000},
      {12000, 576, 480, 0xE3, 0x94, 80000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("rate " + std::to_string(c.rate));
    EXPECT_EQ(Layer3SamplesPerFrameAtRate(c.rate), c.samples);
    ASSERT_EQ(VbriHeaderFrameLength(c.rate), c.length);
    // One audio frame is recorded because a table without any gives only a blank placeholder
    // frame.
    const std::vector<uint8_t> frame = Build(TableOf(c.rate, {400}), Params(c.rate, 2));
    ASSERT_EQ(frame.size(), c.length);
    EXPECT_EQ(frame[0], 0xFF);
    EXPECT_EQ(frame[1], c.byte1);
    EXPECT_EQ(frame[2], c.byte2);
    EXPECT_EQ(frame[3], 0x00);
    // The header frame is an ordinary Layer III frame of exactly its length.
    FrameHeader h{};
    ASSERT_EQ(ParseFrameHeader(frame.data(), frame.size(), &h), ParseResult::Ok);
    EXPECT_EQ(h.frameLength, c.length);
    EXPECT_EQ(h.bitrate, c.bitrate);
    EXPECT_FALSE(h.crcProtected);
  }
  // A rate outside the nine has no header frame, which the length 0 reports.
  EXPECT_EQ(VbriHeaderFrameLength(96000), 0u);
  EXPECT_EQ(VbriHeaderFrameLength(0), 0u);
}

// Each position is the one before plus the size before: 522 + 418 = 940, then 1358, 1880 and 2193.
// The last frame of 417 bytes ends the stream at 2610, but that end is not a position, so six
// positions give five spans.
TEST(VbriHeaderFrame, FiveFramesAt44100Stereo) {
  const VbriPositionTable t = TableOf(44100, {418, 418, 522, 313, 417});
  const uint32_t expectedPositions[] = {0, 522, 940, 1358, 1880, 2193};
  ASSERT_EQ(t.count, 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(t.positions[i], expectedPositions[i]) << "slot " << i;
  EXPECT_EQ(t.frames, 6u);
  EXPECT_EQ(t.step, 1u);

  VbriFrameParams p = Params(44100, 2);
  p.delay = 2257;
  p.quality = 70;
  const std::vector<uint8_t> frame = Build(t, p);
  ASSERT_EQ(frame.size(), 522u);
  const uint8_t head[] = {0xFF, 0xFB, 0xA0, 0x00};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(frame[i], head[i]) << "byte " << i;
  // The 32 bytes after the header are the side information of an MPEG-1 stereo frame. Left at zero
  // they describe silence to a decoder that does not know the VBRI tag.
  for (int i = 4; i < 36; ++i) EXPECT_EQ(frame[i], 0) << "blank byte " << i;
  EXPECT_EQ(std::string(frame.begin() + 36, frame.begin() + 40), "VBRI");
  // The byte and frame counts at 46 and 50 take four bytes and the other fields two. They end at
  // byte 62, where the table starts.
  EXPECT_EQ(ReadBE16(&frame[40]), 1);
  EXPECT_EQ(ReadBE16(&frame[42]), 2257);
  EXPECT_EQ(ReadBE16(&frame[44]), 70);
  EXPECT_EQ(ReadBE32(&frame[46]), 2610u);
  EXPECT_EQ(ReadBE32(&frame[50]), 6u);
  EXPECT_EQ(ReadBE16(&frame[54]), 5);
  EXPECT_EQ(ReadBE16(&frame[56]), 1);
  EXPECT_EQ(ReadBE16(&frame[58]), 2);
  EXPECT_EQ(ReadBE16(&frame[60]), 1);
  // The first entry is the header frame itself. The last audio frame, 417 bytes, has no entry
  // because no listed position follows it.
  EXPECT_EQ(TableOfContents(frame), (std::vector<uint16_t>{522, 418, 418, 522, 313}));
  for (size_t i = 62 + 10; i < frame.size(); ++i) EXPECT_EQ(frame[i], 0) << "filler byte " << i;
}

TEST(VbriHeaderFrame, StepDoublesAndTableCompacts) {
  struct Case {
    int audioFrames;
    uint64_t frames;  // recorded, the header frame included
    uint64_t step;    // frames between listed positions
    int count;   // positions held
    int entries; // spans in the table
  };
  // The step doubles when the index of the newest frame reaches 199 x step: at 199, 398, 796 and
  // so on. Entries are that index / step, rounded down, so 5000 / 32 gives 156 and the table stays
  // within 198 entries. The positions held can be more than the entries plus one, since earlier
  // ones may still be at a finer spacing: 299 are held for 198 entries at 397 audio frames.
  const Case cases[] = {
      {198, 199, 1, 199, 198},
      {199, 200, 2, 200, 99},
      {200, 201, 2, 201, 100},
      {397, 398, 2, 299, 198},
      {398, 399, 4, 200, 99},
      {5000, 5001, 32, 257, 156},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("audio frames " + std::to_string(c.audioFrames));
    // Every frame 100 bytes: frame k (k >= 1) starts at 522 + 100 (k - 1).
    const VbriPositionTable t = TableOf(44100, std::vector<uint32_t>(c.audioFrames, 100));
    EXPECT_EQ(t.frames, c.frames);
    EXPECT_EQ(t.step, c.step);
    EXPECT_EQ(t.count, c.count);
    const std::vector<uint8_t> frame = Build(t, Params(44100, 2));
    ASSERT_EQ(ReadBE16(&frame[54]), c.entries);
    EXPECT_EQ(ReadBE16(&frame[60]), c.step);
    const std::vector<uint16_t> toc = TableOfContents(frame);
    // Listed positions are those of frames 0, step, 2 x step, ...: the first
    // span holds the header frame and step - 1 audio frames, every later one
    // step audio frames.
    ASSERT_FALSE(toc.empty());
    // With step 32 the first span is 522 + 31 x 100 = 3622 bytes and the later ones are 3200.
    EXPECT_EQ(toc[0], 522 + 100 * (c.step - 1));
    for (size_t k = 1; k < toc.size(); ++k) ASSERT_EQ(toc[k], 100 * c.step) << "entry " << k;
    // 198 entries end at byte 62 + 396 = 458, which is inside even the shortest header frame, 470
    // bytes at 22050 Hz.
    EXPECT_LE(62 + 2 * toc.size(), 458u);
  }
}

// What a reader seeking by the table takes from a header frame, read here on
// its own: frames per entry F, the scale, and for k = 0..N the offset of frame
// k x F, the scale times the sum of the first k entries.
struct SeekTable {
  uint32_t framesPerEntry = 0;
  uint32_t scale = 0;
  // Holds one more point than the table has entries, as the first is offset 0.
  std::vector<uint64_t> points;
};

SeekTable ReadSeekTable(const std::vector<uint8_t>& frame) {
  SeekTable t;
  t.scale = ReadBE16(&frame[56]);
  t.framesPerEntry = ReadBE16(&frame[60]);
  uint64_t sum = 0;
  t.points.push_back(0);
  for (uint16_t entry : TableOfContents(frame)) {
    // The sum is kept in table units and scaled afterwards, in 64 bits, so that long streams do
    // not overflow it.
    sum += entry;
    t.points.push_back(sum * t.scale);
  }
  return t;
}

// Offsets of every frame of a stream of these audio frames behind a header
// frame of headerLength bytes: frame 0 is the header frame.
std::vector<uint64_t> FrameOffsets(uint32_t headerLength, const std::vector<uint32_t>& sizes) {
  // There is one offset more than there are sizes. The end of the stream is not among them; it is
  // the last offset plus the last size.
  std::vector<uint64_t> offsets{0};
  uint64_t at = headerLength;
  for (uint32_t z : sizes) {
    offsets.push_back(at);
    at += z;
  }
  return offsets;
}

// Every entry's offset lies at most scale - 1 bytes before its frame, the
// scale is the smallest with every entry in 16 bits, and the table reaches
// the last listed frame.
void ExpectSeeksLand(const std::vector<uint8_t>& frame, const std::vector<uint64_t>& offsets) {
  const SeekTable t = ReadSeekTable(frame);
  // These two checks also guard the division below. A failed ASSERT returns from this helper only,
  // and the calling test goes on.
  ASSERT_GT(t.scale, 0u);
  ASSERT_GT(t.framesPerEntry, 0u);
  ASSERT_GT(t.points.size(), 1u);
  const uint64_t lastListed = (offsets.size() - 1) / t.framesPerEntry;
  EXPECT_EQ(t.points.size() - 1, lastListed) << "the table ends at the last listed frame";
  std::vector<uint64_t> listed;
  for (size_t k = 0; k < t.points.size(); ++k) {
    const size_t f = k * t.framesPerEntry;
    ASSERT_LT(f, offsets.size()) << "entry " << k;
    listed.push_back(offsets[f]);
    EXPECT_LE(t.points[k], offsets[f]) << "entry " << k << " of frame " << f;
    // The subtraction is unsigned, so a point past its frame wraps to a huge number and fails here
    // too. The bound is the same for late entries as for early ones: rounding must not add up
    // along the table, which holds when entries are differences of rounded positions rather than
    // rounded spans.
    EXPECT_LT(offsets[f] - t.points[k], t.scale) << "entry " << k << " of frame " << f;
  }
  // Scale 1 has nothing finer, and finer would be 0 and divide by zero.
  if (t.scale > 1) {
    // One unit finer and some entry passes 16 bits.
    const uint64_t finer = t.scale - 1;
    bool passes = false;
    for (size_t k = 1; k < listed.size(); ++k) passes = passes || listed[k] / finer - listed[k - 1] / finer > 0xFFFF;
    EXPECT_TRUE(passes) << "scale " << t.scale << " is not the smallest";
  }
}

// Spans just below, at and above 16 bits. With at most 198 audio frames every
// frame is listed, so each span past the first is one frame.
TEST(VbriHeaderFrame, ScaleKeepsEverySpanWithin16Bits) {
  struct Case {
    const char* name;
    std::vector<uint32_t> sizes;
    uint32_t scale;
  };
  // What counts is the difference of the rounded positions, not the span alone. In the case of
  // twice 65535, the span of 131071 runs from 394131 to 525202; at scale 2 that is 262601 - 197065
  // = 65536, one too many, so the scale must be 3. The widest span, 65535 x 65535 = 4294836225,
  // still fits a 32-bit frame size.
  const Case cases[] = {
      {"largest span 65534", {400, 65534, 300, 65534, 1}, 1},
      {"largest span 65535", {400, 65535, 300, 65535, 1}, 1},
      {"one span of 65536", {400, 65536, 300, 1000, 1}, 2},
      {"spans of 65536 at odd offsets", {401, 65536, 65536, 65535, 65536, 3}, 2},
      {"spans of twice 65535", {400, 131070, 131070, 131069, 131071, 7}, 3},
      {"a span of 200000", {400, 1000, 200000, 50}, 4},
      {"the widest span a scale holds", {400, 65535u * 65535u, 1}, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> frame = Build(TableOf(44100, c.sizes), Params(44100, 2));
    EXPECT_EQ(ReadBE16(&frame[56]), c.scale);
    EXPECT_EQ(ReadBE16(&frame[60]), 1);
    EXPECT_EQ(ReadBE16(&frame[54]), c.sizes.size()) << "an entry for every audio frame but the last";
    ExpectSeeksLand(frame, FrameOffsets(522, c.sizes));
  }
}

// The frame sizes of a real VBR stream: 20 s of loud noise and tones at the
// best quality, the kind of recording whose spans pass 16 bits soonest.
std::vector<uint32_t> RealFrameSizes() {
  Encoder* e = nullptr;
  if (EncoderCreate(&e, 44100, 2, 0) != kEncoderOk) return {};
  EncoderConfig* c = EncoderConfiguration(e);
  c->vbrQuality = 100;
  std::vector<uint32_t> sizes;
  if (EncoderSetConfiguration(e, c) == kEncoderOk) {
    std::vector<int16_t> pcm(2 * 44100 * 20);
    // A fixed seed gives the same samples, and so the same input to the encoder, in each run.
    uint32_t noise = 12345;
    for (size_t i = 0; i < pcm.size(); ++i) {
      noise = noise * 1664525u + 1013904223u;
      // The noise spans -10922 to 10923 and the square wave adds 4000 either way, so the peak of
      // 14923 fits 16 bits. The wave switches on and off every 25 samples of a channel, with
      // opposite signs left and right. The arithmetic is unsigned and wraps; the cast to 16 bits
      // brings back the signed value.
      pcm[i] = static_cast<int16_t>((noise >> 16) / 3 - 10922 + (i % 2 ? 4000 : -4000) * ((i / 50) % 2));
    }
    std::vector<uint8_t> out(1 << 16);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
    const int32_t total = static_cast<int32_t>(pcm.size() * 2);
    for (int32_t at = 0;;) {
      int32_t consumed = 0, written = 0;
      // Once the input is used up the length is 0, and the calls go on so that the encoder can
      // hand out what it still holds. The loop ends when such a call writes nothing.
      const int32_t length = std::min<int32_t>(16384, total - at);
      if (EncoderEncode(e, bytes + at, length, &consumed, out.data(), static_cast<int32_t>(out.size()), &written) !=
          kEncoderOk)
        break;
      at += consumed;
      // Walks the output by the parsed frame lengths, which relies on each call writing whole
      // frames.
      for (size_t offset = 0; offset < static_cast<size_t>(written);) {
        FrameHeader h{};
        if (ParseFrameHeader(out.data() + offset, written - offset, &h) != ParseResult::Ok) break;
        sizes.push_back(h.frameLength);
        offset += h.frameLength;
      }
      if (length == 0 && written == 0) break;
    }
  }
  EncoderDestroy(e);
  return sizes;
}

// Streams of real frame sizes, repeated to length, read back by the seeking
// reader above against the offsets of their frames.
TEST(VbriHeaderFrame, LongSavesSeekWithinOneScaleStep) {
  const std::vector<uint32_t> real = RealFrameSizes();
  // Twenty seconds are about 765 frames of 1152 samples, so this catches an encoder that stopped
  // early. It also keeps the modulo below from dividing by zero.
  ASSERT_GT(real.size(), 700u);
  struct Case {
    const char* name;
    double hours;
    uint32_t framesPerEntry;
  };
  const Case cases[] = {{"10 minutes", 10.0 / 60, 128}, {"7 hours", 7, 8192}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ten minutes give 22968 frames. That lies between 199 x 64 = 12736 and 199 x 128 = 25472, so
    // the step is 128. Seven hours give 964687 frames and step 8192 by the same rule.
    const size_t frames = static_cast<size_t>(c.hours * 3600 * 44100 / 1152);
    std::vector<uint32_t> sizes(frames);
    for (size_t i = 0; i < frames; ++i) sizes[i] = real[i % real.size()];
    const std::vector<uint8_t> frame = Build(TableOf(44100, sizes), Params(44100, 2));
    const std::vector<uint64_t> offsets = FrameOffsets(522, sizes);
    EXPECT_EQ(ReadBE16(&frame[60]), c.framesPerEntry);
    EXPECT_GT(ReadBE16(&frame[56]), 1) << "spans past 16 bits";
    EXPECT_EQ(ReadBE32(&frame[50]), frames + 1);
    EXPECT_EQ(ReadBE32(&frame[46]), offsets.back() + sizes.back());
    ExpectSeeksLand(frame, offsets);
  }
}

// Where a field cannot hold the stream the header frame says only what is
// true: past a step of 16 bits no table, past 32-bit counts no VBRI header.
TEST(VbriHeaderFrame, StreamsTheFieldsCannotHold) {
  struct Case {
    const char* name;
    uint64_t audioFrames;
    uint32_t frameBytes;
    // Sized apart from the others so that the total can be set to the byte. 522 + 4294965 x 1000 +
    // 1773 is exactly 0xFFFFFFFF, and a last frame of 1774 bytes passes it.
    uint32_t lastFrameBytes;
    bool header;
    uint16_t entries, framesPerEntry;
  };
  // The step reaches 65536 at 6 520 833 frames (47.3 hours at 44100 Hz), the
  // header frame included.
  const Case cases[] = {
      {"the last stream with a table", 6520831, 400, 400, true, 198, 32768},
      {"frames per entry past 16 bits", 6520832, 400, 400, true, 0, 0},
      {"bytes at the 32-bit limit", 4294966, 1000, 0xFFFFFFFFu - 522 - 4294965000u, true, 131, 32768},
      {"one byte more", 4294966, 1000, 0xFFFFFFFFu - 522 - 4294965000u + 1, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VbriPositionTable t;
    VbriTableReset(&t, 522);
    // Starts at 1 because the last frame is recorded separately below.
    for (uint64_t i = 1; i < c.audioFrames; ++i) VbriRecordAudioFrame(&t, c.frameBytes);
    VbriRecordAudioFrame(&t, c.lastFrameBytes);
    const std::vector<uint8_t> frame = Build(t, Params(44100, 2));
    ASSERT_EQ(frame.size(), 522u);
    EXPECT_EQ(ReadBE32(frame.data()), 0xFFFBA000u);
    const uint64_t bytes = 522 + (c.audioFrames - 1) * c.frameBytes + c.lastFrameBytes;
    // Without a VBRI header the frame is still a valid Layer III frame of the same length, blank
    // after its four header bytes.
    if (!c.header) {
      for (size_t i = 4; i < frame.size(); ++i) ASSERT_EQ(frame[i], 0) << "byte " << i;
      continue;
    }
    VbriInfo v{};
    ASSERT_EQ(ReadVbriHeader(frame.data(), frame.size(), &v), ParseResult::Ok);
    EXPECT_EQ(v.frames, c.audioFrames + 1);
    EXPECT_EQ(v.bytes, bytes);
    EXPECT_EQ(v.entryCount, c.entries);
    EXPECT_EQ(v.framesPerEntry, c.framesPerEntry);
    // The counts remain readable without a table: the reader returns Ok with no entries, 0 frames
    // per entry and scale 1.
    if (c.entries == 0) {
      EXPECT_EQ(v.scale, 1);
      for (size_t i = 62; i < frame.size(); ++i) ASSERT_EQ(frame[i], 0) << "byte " << i;
    } else {
      const SeekTable seek = ReadSeekTable(frame);
      const uint64_t lastListed = seek.points.size() - 1;
      // Frame j, for j of 1 or more, starts at 522 + (j - 1) x frameBytes. The odd-sized last
      // frame does not enter, since an offset counts only the frames before it. For 131 entries of
      // 32768 frames, j is 4292608 and the offset 4292607522.
      const uint64_t lastOffset = lastListed * c.framesPerEntry == 0 ? 0 : 522 + (lastListed * c.framesPerEntry - 1) * c.frameBytes;
      EXPECT_LE(seek.points.back(), lastOffset);
      EXPECT_LT(lastOffset - seek.points.back(), seek.scale);
    }
  }
}

TEST(VbriHeaderFrame, HeaderBitsFollowTheConfigurationButNeverTheCrc) {
  struct Case {
    int32_t rate, channels, privateBit, copyrightBit, originalBit;
    uint8_t byte2, byte3;
  };
  const Case cases[] = {
      {44100, 2, 1, 0, 0, 0xA1, 0x00}, {44100, 2, 0, 1, 0, 0xA0, 0x08}, {44100, 2, 0, 0, 1, 0xA0, 0x04},
      {48000, 1, 1, 1, 1, 0xA5, 0xCC}, {22050, 1, 0, 0, 0, 0xD0, 0xC0}, {22050, 1, 0, 1, 1, 0xD0, 0xCC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("rate " + std::to_string(c.rate) + " channels " + std::to_string(c.channels) + " bits " +
                 std::to_string(c.privateBit) + std::to_string(c.copyrightBit) + std::to_string(c.originalBit));
    VbriFrameParams p = Params(c.rate, c.channels);
    p.privateBit = c.privateBit;
    p.copyrightBit = c.copyrightBit;
    p.originalBit = c.originalBit;
    const std::vector<uint8_t> frame = Build(TableOf(c.rate, {300, 300}), p);
    // A set bit means that no CRC follows the header. A cleared one would make decoders take the
    // first two blank bytes for a checksum.
    EXPECT_EQ(frame[1] & 1, 1) << "protection bit";
    EXPECT_EQ(frame[2], c.byte2);
    EXPECT_EQ(frame[3], c.byte3);
  }
  EXPECT_EQ(VbriHeaderFrameLength(22050), 470u);
}

// A table that has been reset but holds no audio frames gives a blank frame of full length, so the
// final header frame can later replace it without moving the audio.
TEST(VbriHeaderFrame, PlaceholderAndShortBuffer) {
  VbriPositionTable t;
  VbriTableReset(&t, VbriHeaderFrameLength(44100));
  const std::vector<uint8_t> placeholder = Build(t, Params(44100, 2));
  ASSERT_EQ(placeholder.size(), 522u);
  EXPECT_EQ(placeholder[1], 0xFB);
  for (size_t i = 4; i < placeholder.size(); ++i) ASSERT_EQ(placeholder[i], 0) << "byte " << i;

  // One byte too short. The builder still returns the 522 bytes it needs, so a return value above
  // the buffer size means that nothing was written.
  std::vector<uint8_t> small(521, 0xAA);
  EXPECT_EQ(VbriBuildHeaderFrame(TableOf(44100, {400}), Params(44100, 2), small.data(), small.size()), 522u);
  for (uint8_t b : small) ASSERT_EQ(b, 0xAA) << "a short buffer is not written";
  // The rate in the parameters decides, even though this table was reset for 44100 Hz.
  EXPECT_EQ(VbriBuildHeaderFrame(t, Params(96000, 2), small.data(), small.size()), 0u);
}

TEST(VbriReader, ReadsWhatTheBuilderWrote) {
  VbriFrameParams p = Params(44100, 2);
  p.delay = 0xFFF0;  // reads back negative as a signed 16-bit number
  p.quality = 100;
  const std::vector<uint8_t> frame = Build(TableOf(44100, {418, 418, 522, 313, 417}), p);
  VbriInfo v{};
  ASSERT_EQ(ReadVbriHeader(frame.data(), frame.size(), &v), ParseResult::Ok);
  EXPECT_EQ(v.version, 1);
  // 0xFFF0 is 65520, and 65520 - 65536 = -16.
  EXPECT_EQ(v.delay, -16);
  EXPECT_EQ(v.quality, 100);
  EXPECT_EQ(v.bytes, 2610u);
  EXPECT_EQ(v.frames, 6u);
  EXPECT_EQ(v.entryCount, 5);
  EXPECT_EQ(v.scale, 1);
  EXPECT_EQ(v.entrySize, 2);
  EXPECT_EQ(v.framesPerEntry, 1);
  EXPECT_EQ(v.frameLength, 522u);
  EXPECT_EQ(v.sampleRate, 44100);
}

// The counts against the stream they stand in. The header frame above holds
// 2610 bytes in 6 frames; at 44100 Hz a frame is 104 to 1045 bytes.
TEST(VbriReader, CountsFitTheStreamOrNot) {
  const std::vector<uint8_t> frame = Build(TableOf(44100, {418, 418, 522, 313, 417}), Params(44100, 2));
  VbriInfo read{};
  ASSERT_EQ(ReadVbriHeader(frame.data(), frame.size(), &read), ParseResult::Ok);
  struct Case {
    const char* name;
    uint32_t bytes, frames;
    uint64_t stream;
    bool fits;
  };
  // The slack is counted in header frame lengths, 522 bytes each here.
  const uint32_t slack = kVbriByteSlackFrames * 522;
  const Case cases[] = {
      {"exact", 2610, 6, 2610, true},
      {"a stream longer by the slack", 2610, 6, 2610 + slack, true},
      {"longer by more", 2610, 6, 2610 + slack + 1, false},
      {"a stream shorter by the slack", 2610 + slack, 6, 2610, true},
      {"shorter by more", 2611 + slack, 6, 2610, false},
      {"frames at the lowest bitrate fill it", 2610, 25, 2610, true},
      {"one frame more than fits", 2610, 26, 2610, false},
      {"frames at the highest bitrate carry it", 2610, 3, 2610, true},
      {"too few frames for the bytes", 2610, 2, 2610, false},
      {"no frames", 2610, 0, 2610, false},
      {"8506 frames over 18", 8506u * 418, 8506, 18 * 418, false},
  };
  for (const Case& c : cases) {
    VbriInfo v = read;
    v.bytes = c.bytes;
    v.frames = c.frames;
    EXPECT_EQ(VbriCountsFit(v, c.stream), c.fits) << c.name;
  }
  VbriInfo noHeader = read;
  noHeader.frameLength = 0;
  EXPECT_FALSE(VbriCountsFit(noHeader, 2610)) << "a header frame that is no Layer III frame";
}

TEST(VbriReader, TruncationSweep) {
  const std::vector<uint8_t> frame = Build(TableOf(44100, {418, 418}), Params(44100, 2));
  for (size_t n = 0; n <= 80; ++n) {
    SCOPED_TRACE("length " + std::to_string(n));
    // A copy of exactly n bytes, so ASan sees any read past the end.
    std::vector<uint8_t> part(frame.begin(), frame.begin() + n);
    VbriInfo v{};
    // The tag ends at byte 40 and the fixed fields at 62. This frame's two entries fill bytes 62
    // to 65, yet a cut inside them still reads as Ok, so code that goes on to the entries must
    // check the length itself.
    const ParseResult expected = n < 40 ? ParseResult::Absent : n < 62 ? ParseResult::Malformed : ParseResult::Ok;
    EXPECT_EQ(ReadVbriHeader(part.data(), part.size(), &v), expected);
  }
  std::vector<uint8_t> other = frame;
  other[38] = 'X';
  // With no tag found, a null result pointer is accepted, as is null data with a nonzero length.
  EXPECT_EQ(ReadVbriHeader(other.data(), other.size(), nullptr), ParseResult::Absent);
  EXPECT_EQ(ReadVbriHeader(nullptr, 600, nullptr), ParseResult::Absent);
}

}  // namespace
