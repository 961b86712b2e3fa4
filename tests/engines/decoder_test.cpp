// The decoder engine's contract: statuses and their classes, the input
// buffer, capacity, the VBRI header frame, tags before and between streams,
// and damaged or truncated input.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine_helpers.h"
#include "formats/tagblock.h"
#include "formats/vbri.h"

using namespace enginetest;
using zebtest::AsFreeFormat;

namespace {

// A constant-bitrate stream made by our encoder.
std::vector<uint8_t> Stream(int32_t rate, int32_t channels, int32_t bitrate, int samples, bool crc = false) {
  Encoder* e = nullptr;
  // EXPECT instead of ASSERT here: the ASSERT macros return without a value, which a function
  // returning a vector cannot do. A failure is recorded and the caller works on with whatever was
  // encoded.
  EXPECT_EQ(EncoderCreate(&e, rate, channels, 0), kEncoderOk);
  const EncoderTargetFormat f{rate, channels, bitrate};
  EXPECT_EQ(EncoderSetFormat(e, &f), kEncoderOk);
  // Fetched after EncoderSetFormat, so that it carries the chosen format, and then handed back
  // with only crc changed.
  EncoderConfig* c = EncoderConfiguration(e);
  c->crc = crc ? 1 : 0;
  EXPECT_EQ(EncoderSetConfiguration(e, c), kEncoderOk);
  const std::vector<int16_t> pcm = TestSignal(rate, channels, samples);
  const Encoded enc = EncodeBlocks(e, pcm.data(), pcm.size() * 2);
  EncoderDestroy(e);
  return enc.audio;
}

// Statuses that input alone may lead to, however damaged. Out of memory, an invalid instance and a
// general failure are not among them, so the damage tests fail when one of those turns up.
bool KnownStatus(DecoderStatus s) {
  return s == kDecoderOk || s == kDecoderFrameRepaired || s == kDecoderNeedMoreInput || s == kDecoderEndOfStream ||
         s == kDecoderBadStream;
}

TEST(Decoder, StatusClasses) {
  struct Case {
    DecoderStatus status;
    bool succeeded;
  };
  // Needing more input and the end of the stream count as not succeeded although they belong to a
  // normal run, so a decoding loop has to check for them before treating a status as an error.
  const Case cases[] = {{kDecoderOk, true},          {kDecoderFrameRepaired, true},   {kDecoderNeedMoreInput, false},
                        {kDecoderEndOfStream, false}, {kDecoderBadStream, false},      {kDecoderOutOfMemory, false},
                        {kDecoderInvalidInstance, false}, {kDecoderFailure, false}};
  for (const Case& c : cases) EXPECT_EQ(DecoderSucceeded(c.status), c.succeeded) << EngineStatusText(c.status);
  // The top two bits give the class: 01 is information, which still counts as success, while
  // 0x81010003 begins with binary 10. The last two checks pin exact values, so renumbering those
  // statuses fails here.
  EXPECT_EQ(kDecoderFrameRepaired >> 30, 1u);
  EXPECT_EQ(kDecoderNeedMoreInput, 0x81010003u);
  EXPECT_EQ(kDecoderEndOfStream, 0x81010004u);
}

TEST(Decoder, NullAndForeignInstancesAreRefused) {
  // A made-up address, 65536 where max_align_t is aligned to 16. It is well aligned and not null,
  // so the engine has to tell that it never created this instance, without relying on what lies at
  // that address.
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
  ASSERT_EQ(DecoderCreate(&d), kDecoderOk);
  ASSERT_EQ(DecoderDestroy(d), kDecoderOk);
  uint32_t room = 0;
  // The pointer is passed on only as a value after DecoderDestroy; the engine must no longer
  // accept it.
  EXPECT_EQ(DecoderInputRoom(d, &room), kDecoderInvalidInstance) << "a destroyed instance";
}

TEST(Decoder, InputBufferHoldsAtMost8192Bytes) {
  const std::vector<uint8_t> stream = Stream(44100, 2, 128000, 44100);
  ASSERT_GT(stream.size(), 10240u);
  Decoder* d = nullptr;
  ASSERT_EQ(DecoderCreate(&d), kDecoderOk);
  uint32_t room = 0, accepted = 0, produced = 0;
  ASSERT_EQ(DecoderInputRoom(d, &room), kDecoderOk);
  EXPECT_EQ(room, 8192u);
  std::vector<uint8_t> pcm(kDecoderDecodeCapacity);
  // Nothing has been fed yet. This asks for more input with zero bytes produced, and it does not
  // end the stream: decoding goes on below after a feed.
  EXPECT_EQ(DecoderDecodeFrame(d, pcm.data(), kDecoderDecodeCapacity, &produced), kDecoderNeedMoreInput);
  EXPECT_EQ(produced, 0u);
  // 10240 bytes are offered and 8192 taken. The call still succeeds, so a caller has to look at
  // the accepted count and feed the rest again later.
  ASSERT_EQ(DecoderFeed(d, stream.data(), 10240, &accepted), kDecoderOk);
  EXPECT_EQ(accepted, 8192u);
  ASSERT_EQ(DecoderInputRoom(d, &room), kDecoderOk);
  EXPECT_EQ(room, 0u);
  EXPECT_EQ(DecoderFeed(d, stream.data() + 8192, 100, &accepted), kDecoderOk);
  EXPECT_EQ(accepted, 0u);
  ASSERT_EQ(DecoderDecodeFrame(d, pcm.data(), kDecoderDecodeCapacity, &produced), kDecoderOk);
  // 1152 samples a channel, two channels of two bytes each: 4608 bytes for one frame.
  EXPECT_EQ(produced, 1152u * 4);
  const DecoderFrameRecord* info = DecoderFrameInfo(d);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->layer, 3);
  EXPECT_EQ(info->bitrate, 128000);
  EXPECT_EQ(info->channels, 2);
  EXPECT_EQ(info->sampleRate, 44100);
  ASSERT_EQ(DecoderInputRoom(d, &room), kDecoderOk);
  // The buffer was full, so the free room is just the length of the first frame, which is where
  // the second begins: 144 * 128000 / 44100 = 417.96, hence 417 bytes, or 418 with padding.
  EXPECT_EQ(room, WalkFrames(stream).offsets[1]) << "the decoded frame's bytes left the buffer";
  DecoderDestroy(d);
}

TEST(Decoder, SmallCapacityDeliversTheFrameInPieces) {
  const std::vector<uint8_t> stream = Stream(44100, 2, 128000, 20000);
  const Decoded whole = DecodeAll(stream);
  // A stereo frame is 4608 bytes of PCM. Capacities of 1 and 4607 cut a sample in half, and 4607
  // leaves one byte for the next call. What did not fit must be kept and delivered before a new
  // frame, or the joined output differs from the whole.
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
  // These frames are about 104 bytes long (72 * 32000 / 22050), so a feed may hold a fraction of a
  // header, several frames or as much as the whole input buffer.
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
      VbriFrameParams p{c.rate, c.channels, 0, 0, 0, 1105 + Layer3SamplesPerFrameAtRate(c.rate), 70};
      std::vector<uint8_t> frame(8192);
      frame.resize(VbriBuildHeaderFrame(t, p, frame.data(), frame.size()));
      const Decoded dec = DecodeAll(frame);
      EXPECT_EQ(dec.last, kDecoderEndOfStream);
      ASSERT_EQ(dec.statuses.size(), 1u);
      EXPECT_EQ(dec.statuses[0], kDecoderOk);
      // Layer III has 1152 samples a channel at 32000 Hz and above and 576 at the lower rates
      // here, so 16000 Hz mono gives 576 values and 44100 Hz stereo 2304. The size is asserted
      // first because all_of is true for an empty vector.
      ASSERT_EQ(dec.pcm.size(), static_cast<size_t>(Layer3SamplesPerFrameAtRate(c.rate)) * c.channels);
      EXPECT_TRUE(std::all_of(dec.pcm.begin(), dec.pcm.end(), [](int16_t s) { return s == 0; }));
      EXPECT_EQ(dec.channels, c.channels);
    }
  }
}

TEST(Decoder, CrcMismatchStillDeliversTheFrameAsInformation) {
  std::vector<uint8_t> stream = Stream(44100, 2, 128000, 20000, true);
  const std::vector<size_t> offsets = WalkFrames(stream).offsets;
  ASSERT_GT(offsets.size(), 8u);
  // The CRC follows the four header bytes. Flipping bits in it leaves the audio data intact, so
  // only the check fails.
  stream[offsets[5] + 4] ^= 0x5A;  // the CRC word of frame 5
  const Decoded dec = DecodeAll(stream);
  ASSERT_EQ(dec.statuses.size(), offsets.size());
  for (size_t i = 0; i < dec.statuses.size(); ++i) {
    EXPECT_EQ(dec.statuses[i], i == 5 ? kDecoderFrameRepaired : kDecoderOk) << "frame " << i;
  }
}

TEST(Decoder, MissingMainDataIsInformation) {
  const std::vector<uint8_t> stream = Stream(44100, 2, 128000, 44100);
  const std::vector<size_t> offsets = WalkFrames(stream).offsets;
  // The first frame after the cut whose main data begins in earlier frames.
  size_t cut = 0;
  for (size_t i = 5; i < offsets.size(); ++i) {
    const uint8_t* side = &stream[offsets[i] + 4];
    // In MPEG-1 the first nine bits of the side information tell how many bytes back the frame's
    // main data begins: all of side[0] and the top bit of side[1]. With 0x01 and 0x80 that is (1
    // << 1) | 1 = 3 bytes. Zero means the frame does not reach back.
    if (((side[0] << 1) | (side[1] >> 7)) > 0) {
      cut = i;
      break;
    }
  }
  ASSERT_NE(cut, 0u) << "no frame reaches into the bit reservoir";
  const std::vector<uint8_t> tail(stream.begin() + static_cast<long>(offsets[cut]), stream.end());
  const Decoded dec = DecodeAll(tail);
  ASSERT_FALSE(dec.statuses.empty());
  // The cut removed the bytes this frame refers back to, so it is reported as repaired. By the
  // last frame the reservoir has filled again and the status is plain success.
  EXPECT_EQ(dec.statuses[0], kDecoderFrameRepaired);
  EXPECT_EQ(dec.statuses.back(), kDecoderOk);
  EXPECT_FALSE(dec.overrun);
}

std::vector<uint8_t> Id3v2Tag(uint32_t bodySize, bool footer) {
  // The size is stored in four bytes of seven bits, high part first: 300 is 2 * 128 + 44, stored
  // as 0, 0, 2, 44. It counts neither the ten-byte header nor the footer, and has to stay below 2
  // to the 28th.
  std::vector<uint8_t> tag = {'I', 'D', '3', 4, 0, static_cast<uint8_t>(footer ? 0x10 : 0),
                              static_cast<uint8_t>((bodySize >> 21) & 0x7F), static_cast<uint8_t>((bodySize >> 14) & 0x7F),
                              static_cast<uint8_t>((bodySize >> 7) & 0x7F), static_cast<uint8_t>(bodySize & 0x7F)};
  tag.resize(10 + bodySize, 0);
  // The footer repeats the header with the letters reversed. The list copies the size bytes before
  // insert can move the vector's storage.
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
  // A body of 300 bytes fits the 8192-byte input buffer, 20000 and 100000 do not, and the last
  // case puts two tags in a row, so the search has to start again behind the first.
  const Case cases[] = {{300, false, false}, {20000, false, false}, {100000, true, false}, {500, false, true}};
  for (const Case& c : cases) {
    std::vector<uint8_t> file = Id3v2Tag(c.body, c.footer);
    if (c.twice) {
      const std::vector<uint8_t> again = Id3v2Tag(c.body, c.footer);
      file.insert(file.end(), again.begin(), again.end());
    }
    file.insert(file.end(), stream.begin(), stream.end());
    // Feeds of 1 and 9 bytes split the ten-byte tag header, so it must be recognised across calls.
    for (uint32_t feed : {1u, 9u, 10240u}) {
      SCOPED_TRACE("tag body " + std::to_string(c.body) + (c.footer ? " with footer" : "") + (c.twice ? " twice" : "") +
                   ", feed " + std::to_string(feed));
      EXPECT_EQ(DecodeAll(file, feed).pcm, reference);
    }
  }
  // Bytes that only look like a tag's start are ordinary input.
  const Decoded shortInput = DecodeAll({'I', 'D'});
  // Two bytes are too few to tell a tag from audio; at the end of input they must not keep the
  // decoder waiting for the rest.
  EXPECT_EQ(shortInput.last, kDecoderEndOfStream);
  EXPECT_TRUE(shortInput.pcm.empty());
}

// A tag's body made of frames: if any byte of it reached the library, it
// would decode them and deliver samples that are not in the joined files.
std::vector<uint8_t> Id3v2TagOfFrames(uint32_t totalSize, bool footer, const std::vector<uint8_t>& frames) {
  // totalSize covers header, body and footer, so 307200 with a footer means a body of 307180
  // bytes. It must be at least 10, or 20 with a footer, since the unsigned subtraction would wrap
  // below that.
  std::vector<uint8_t> tag = Id3v2Tag(totalSize - 10 - (footer ? 10 : 0), footer);
  for (size_t i = 10; i + (footer ? 10 : 0) < tag.size(); ++i) tag[i] = frames[(i - 10) % frames.size()];
  return tag;
}

// An APE tag as taggers append it: header, items, footer.
std::vector<uint8_t> ApeTag(uint32_t itemBytes, const std::vector<uint8_t>& frames) {
  auto block = [itemBytes](uint32_t flags) {
    std::vector<uint8_t> b = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
    // Four little-endian numbers: version, size, item count and flags. The size covers the items
    // and the footer but not the header, so 200 item bytes give 232 in a tag of 264 bytes.
    for (uint32_t v : {2000u, itemBytes + 32, 1u, flags}) {
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    b.resize(32, 0);
    return b;
  };
  std::vector<uint8_t> tag = block(0xA0000000);  // has a header, is the header
  for (uint32_t i = 0; i < itemBytes; ++i) tag.push_back(frames[i % frames.size()]);
  const std::vector<uint8_t> footer = block(0x80000000);
  tag.insert(tag.end(), footer.begin(), footer.end());
  return tag;
}

std::vector<uint8_t> Id3v1Block(const char* title) {
  TagFields fields{};
  std::snprintf(fields.title, sizeof fields.title, "%s", title);
  std::vector<uint8_t> block(kTagBlockSize);
  WriteTagBlock(fields, block.data());
  return block;
}

std::vector<uint8_t> Concat(std::initializer_list<const std::vector<uint8_t>*> parts) {
  std::vector<uint8_t> all;
  for (const std::vector<uint8_t>* p : parts) all.insert(all.end(), p->begin(), p->end());
  return all;
}

// Two tagged files joined end to end: the tag between them must neither end
// the audio, even one larger than the input buffer, nor add to it.
TEST(Decoder, Id3v2TagsBetweenJoinedStreamsAreDropped) {
  const std::vector<uint8_t> first = Stream(44100, 2, 128000, 20000);
  const std::vector<uint8_t> second = Stream(44100, 2, 128000, 15000);
  const std::vector<uint8_t> otherFormat = Stream(22050, 1, 48000, 15000);
  struct Case {
    uint32_t tagSize;  // header, body and footer
    bool footer;
    const std::vector<uint8_t>* second;
  };
  // 8192 bytes is just the input buffer and 9216 a little more. One second stream has another rate
  // and channel count, so the decoder must also follow a format change behind a tag.
  const Case cases[] = {{512, false, &second},    {8192, false, &second},   {9216, false, &second},
                        {9216, false, &otherFormat}, {12288, true, &second}, {102400, false, &second},
                        {307200, true, &second}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> plain = Concat({&first, c.second});
    const Decoded reference = DecodeAll(plain);
    // Verifies the reference itself: the two streams joined without a tag must give all samples of
    // both before the tagged version is measured against it.
    ASSERT_EQ(reference.pcm.size(), DecodeAll(first).pcm.size() + DecodeAll(*c.second).pcm.size());
    const std::vector<uint8_t> tag = Id3v2TagOfFrames(c.tagSize, c.footer, first);
    const std::vector<uint8_t> joined = Concat({&first, &tag, c.second});
    for (uint32_t feed : {10240u, 4099u, 1u}) {
      if (feed == 1 && c.tagSize > 12288) continue;  // one byte a call through 100 KB is only slow
      SCOPED_TRACE("tag of " + std::to_string(c.tagSize) + " bytes" + (c.footer ? " with footer" : "") +
                   (c.second == &otherFormat ? ", second stream 22050 Hz mono" : "") + ", feed " +
                   std::to_string(feed));
      const Decoded dec = DecodeAll(joined, feed);
      EXPECT_FALSE(dec.overrun);
      EXPECT_EQ(dec.last, kDecoderEndOfStream) << EngineStatusText(dec.last);
      EXPECT_EQ(dec.pcm.size(), reference.pcm.size()) << "samples of both streams";
      EXPECT_TRUE(dec.pcm == reference.pcm) << "the PCM of the two streams joined without the tag";
    }
  }
}

TEST(Decoder, TagBetweenStreamsSplitAcrossFeedsAtEveryOffset) {
  const std::vector<uint8_t> first = Stream(44100, 2, 128000, 6000);
  const std::vector<uint8_t> second = Stream(44100, 2, 128000, 5000);
  const std::vector<int16_t> reference = DecodeAll(Concat({&first, &second})).pcm;
  struct Case {
    uint32_t tagSize;
    bool footer;
    size_t edge;  // splits within this many bytes of the tag's ends; 0: everywhere
  };
  // The 600-byte tag is split at 611 places, from five bytes before it to five behind. For the
  // 9216-byte tag only the splits near its ends are run, 30 at each, since that is where its
  // boundaries have to be found.
  const Case cases[] = {{600, true, 0}, {9216, false, 24}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> tag = Id3v2TagOfFrames(c.tagSize, c.footer, first);
    const std::vector<uint8_t> joined = Concat({&first, &tag, &second});
    const size_t start = first.size(), end = first.size() + tag.size();
    for (size_t split = start - 5; split <= end + 5; ++split) {
      if (c.edge > 0 && split > start + c.edge && split + c.edge < end) continue;
      // The last argument makes one feed end at exactly this offset of the joined stream.
      const Decoded dec = DecodeAll(joined, 10240, kDecoderDecodeCapacity, split);
      ASSERT_TRUE(dec.pcm == reference) << "tag of " << c.tagSize << " bytes, a feed ends "
                                        << static_cast<long>(split) - static_cast<long>(start) << " bytes into it: got " << dec.pcm.size() << " samples, expected "
                                        << reference.size();
    }
  }
}

// The footer flag means a footer only from version 4 on: an older tag with
// the flag set ends where its size says, and the frame behind it is audio.
TEST(Decoder, OlderId3v2TagWithTheFooterFlagHasNoFooter) {
  const std::vector<uint8_t> first = Stream(44100, 2, 128000, 6000);
  const std::vector<uint8_t> second = Stream(44100, 2, 128000, 5000);
  const std::vector<int16_t> reference = DecodeAll(Concat({&first, &second})).pcm;
  // Built without a footer and then given version 3 with the footer flag. Were the flag believed,
  // ten bytes of the second stream's first frame would be dropped with the tag and samples would
  // be lost.
  std::vector<uint8_t> tag = Id3v2TagOfFrames(9216, false, first);
  tag[3] = 3;
  tag[5] = 0x10;
  const std::vector<uint8_t> joined = Concat({&first, &tag, &second});
  for (uint32_t feed : {10240u, 1u}) {
    const Decoded dec = DecodeAll(joined, feed);
    EXPECT_EQ(dec.pcm.size(), reference.size()) << "feed " << feed;
    EXPECT_TRUE(dec.pcm == reference) << "feed " << feed;
  }
}

// A frame the engine cannot measure (here Layer II, which the library reads
// and the engine passes over) stands before a tag, so the tag is not at a
// boundary the engine knows and the library holds it: when the library then
// waits for more than its buffer takes, it starts afresh after the tag.
TEST(Decoder, TagAfterAnUnmeasuredFrameDoesNotStall) {
  const std::vector<uint8_t> first = Stream(44100, 2, 128000, 20000);
  const std::vector<uint8_t> second = Stream(44100, 2, 128000, 15000);
  // The streams are decoded apart, because the library starts afresh behind the tag and the second
  // stream then decodes as if it stood alone. In the other joined tests the reference is a single
  // run over both.
  const std::vector<int16_t> firstPcm = DecodeAll(first).pcm, secondPcm = DecodeAll(second).pcm;
  // MPEG-1 Layer II, 128 kbit/s, 44100 Hz, stereo, no CRC: 417 bytes of silence.
  std::vector<uint8_t> layer2 = {0xFF, 0xFD, 0x80, 0x00};
  layer2.resize(417, 0);
  for (uint32_t tagSize : {20000u, 102400u}) {
    const std::vector<uint8_t> tag = Id3v2TagOfFrames(tagSize, false, first);
    const std::vector<uint8_t> joined = Concat({&first, &layer2, &tag, &second});
    for (uint32_t feed : {10240u, 333u}) {
      SCOPED_TRACE("tag of " + std::to_string(tagSize) + " bytes, feed " + std::to_string(feed));
      const Decoded dec = DecodeAll(joined, feed);
      EXPECT_EQ(dec.last, kDecoderEndOfStream) << EngineStatusText(dec.last);
      // Asserted first: std::equal below reads dec.pcm for the full length of both references.
      ASSERT_EQ(dec.pcm.size(), firstPcm.size() + secondPcm.size()) << "samples of both streams";
      EXPECT_TRUE(std::equal(firstPcm.begin(), firstPcm.end(), dec.pcm.begin())) << "the first stream";
      EXPECT_TRUE(std::equal(secondPcm.begin(), secondPcm.end(), dec.pcm.begin() + static_cast<long>(firstPcm.size())))
          << "the second stream, decoded afresh";
    }
  }
}

// ID3v1 blocks are read by the library itself; APE tags would stall it as an
// ID3v2 tag does once they outgrow the input buffer.
TEST(Decoder, OtherTagBlocksBetweenJoinedStreams) {
  const std::vector<uint8_t> first = Stream(44100, 2, 128000, 20000);
  const std::vector<uint8_t> second = Stream(44100, 2, 128000, 15000);
  const std::vector<int16_t> reference = DecodeAll(Concat({&first, &second})).pcm;
  const std::vector<uint8_t> id3v1a = Id3v1Block("first"), id3v1b = Id3v1Block("second");
  const std::vector<uint8_t> apeSmall = ApeTag(200, first), apeLarge = ApeTag(20000, first);
  const std::vector<uint8_t> id3v2 = Id3v2TagOfFrames(12288, false, first);
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
  };
  // The last case chains three kinds of tag, so after dropping one the decoder must look for
  // another at the same place, before the second stream and again at the end.
  const Case cases[] = {
      {"ID3v1 at both ends", Concat({&first, &id3v1a, &second, &id3v1b})},
      {"APE tag of 264 bytes", Concat({&first, &apeSmall, &second})},
      {"APE tag of 20064 bytes", Concat({&first, &apeLarge, &second, &apeLarge})},
      {"APE, ID3v1, then ID3v2", Concat({&first, &apeLarge, &id3v1a, &id3v2, &second, &apeSmall, &id3v1b})},
  };
  for (const Case& c : cases) {
    for (uint32_t feed : {10240u, 333u}) {
      SCOPED_TRACE(std::string(c.name) + ", feed " + std::to_string(feed));
      const Decoded dec = DecodeAll(c.stream, feed);
      EXPECT_EQ(dec.last, kDecoderEndOfStream) << EngineStatusText(dec.last);
      EXPECT_EQ(dec.pcm.size(), reference.size()) << "samples of both streams";
      EXPECT_TRUE(dec.pcm == reference) << "the PCM of the two streams joined without tags";
    }
  }
}

// A tag after the last frame, whole or cut short by the end of the stream,
// leaves the audio before it as it is and ends the stream.
TEST(Decoder, TagsAfterTheLastFrame) {
  const std::vector<uint8_t> stream = Stream(44100, 2, 128000, 20000);
  const std::vector<int16_t> reference = DecodeAll(stream).pcm;
  const std::vector<uint8_t> id3v2 = Id3v2TagOfFrames(102400, true, stream);
  const std::vector<uint8_t> ape = ApeTag(20000, stream);
  struct Case {
    const char* name;
    const std::vector<uint8_t>* tag;
    size_t length;  // bytes of the tag present
  };
  // The cuts fall inside a body or inside the header itself: 5 of 10 bytes for ID3v2, 20 of 32 for
  // APE. A partial header can neither be skipped by its size nor waited on for ever, and no sample
  // may come from it.
  const Case cases[] = {{"ID3v2 of 100 KB", &id3v2, id3v2.size()}, {"ID3v2 cut short", &id3v2, 5000},
                        {"ID3v2 header cut", &id3v2, 5},          {"APE cut short", &ape, 4000},
                        {"APE header cut", &ape, 20}};
  for (const Case& c : cases) {
    std::vector<uint8_t> file = stream;
    file.insert(file.end(), c.tag->begin(), c.tag->begin() + static_cast<long>(c.length));
    for (uint32_t feed : {10240u, 7u}) {
      SCOPED_TRACE(std::string(c.name) + ", feed " + std::to_string(feed));
      const Decoded dec = DecodeAll(file, feed);
      EXPECT_EQ(dec.last, kDecoderEndOfStream) << EngineStatusText(dec.last);
      EXPECT_EQ(dec.pcm.size(), reference.size());
      EXPECT_TRUE(dec.pcm == reference);
    }
  }
}

// Tags are looked for only where a frame ends: the same bytes inside a frame's
// data are audio, and the frame count stays.
TEST(Decoder, TagLikeBytesInsideAFrameAreAudio) {
  const std::vector<uint8_t> stream = Stream(44100, 2, 128000, 20000);
  const std::vector<size_t> offsets = WalkFrames(stream).offsets;
  ASSERT_GT(offsets.size(), 8u);
  const size_t frameLength = offsets[6] - offsets[5];
  // Only the number of samples is compared, since the planted bytes change what frame 5 sounds
  // like.
  const size_t expected = DecodeAll(stream).pcm.size();
  const std::vector<uint8_t> id3v2 = Id3v2Tag(4000, false);
  const std::vector<uint8_t> ape = ApeTag(3000, stream);
  struct Case {
    const char* name;
    const std::vector<uint8_t>* bytes;
    size_t at;  // offset within frame 5
  };
  // In an MPEG-1 stereo frame without CRC, 32 bytes of side information follow the four header
  // bytes, so 36 is where the main data starts. The cases at frameLength minus 10 and minus 32 end
  // exactly where frame 6 begins, right beside the place where a tag is looked for.
  const Case cases[] = {{"ID3v2 header after the side information", &id3v2, 4 + 32},
                        {"ID3v2 header ending the frame", &id3v2, frameLength - 10},
                        {"APE header in the main data", &ape, 100},
                        {"APE header ending the frame", &ape, frameLength - 32}};
  for (const Case& c : cases) {
    std::vector<uint8_t> planted = stream;
    // Overwrites in place with the header alone, 10 or 32 bytes, so the offsets stay valid. If the
    // ID3v2 header were believed, the 4000 bytes behind it, more than nine frames, would be
    // dropped.
    std::copy(c.bytes->begin(), c.bytes->begin() + (c.bytes == &ape ? 32 : 10),
              planted.begin() + static_cast<long>(offsets[5] + c.at));
    for (uint32_t feed : {10240u, 1u}) {
      const Decoded dec = DecodeAll(planted, feed);
      EXPECT_EQ(dec.pcm.size(), expected) << c.name << ", feed " << feed;
    }
  }
}

TEST(Decoder, TruncatedInputAtEveryLength) {
  const std::vector<uint8_t> stream = Stream(22050, 1, 32000, 6000);
  // Each length is decoded from the start, so the work grows with the square of the size; this
  // keeps it small.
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
  // A linear congruential generator with a fixed seed: each run damages the same bytes. The shift
  // drops the low bits, which repeat after few steps. The seed printed in the trace is the one the
  // round starts with.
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
      // Removes a byte, so all later frames move and the decoder must find the next header again.
      if (kind == 3 && damaged.size() > 100) damaged.erase(damaged.begin() + static_cast<long>(at));
    }
    const Decoded dec = DecodeAll(damaged, 1 + next() % 10240);
    ASSERT_FALSE(dec.overrun);
    ASSERT_TRUE(KnownStatus(dec.last)) << EngineStatusText(dec.last);
    for (DecoderStatus s : dec.statuses) ASSERT_TRUE(s == kDecoderOk || s == kDecoderFrameRepaired) << EngineStatusText(s);
    // An upper bound on the output: the frames of the intact stream plus 40, the largest number of
    // edits in a round, each of 1152 stereo samples. False syncs may add a frame but not without
    // limit.
    ASSERT_LE(dec.pcm.size(), (WalkFrames(stream).offsets.size() + 40) * 1152 * 2);
  }
  struct Junk {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> noise(30000);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(next());
  // The last entry is a valid header for 128 kbit/s at 44100 Hz, which announces 417 bytes, with
  // nothing behind it.
  const Junk junk[] = {{"zeros", std::vector<uint8_t>(30000, 0)},
                       {"sync bytes", std::vector<uint8_t>(30000, 0xFF)},
                       {"noise", noise},
                       {"one header", {0xFF, 0xFB, 0x90, 0x00}}};
  for (const Junk& j : junk) {
    const Decoded dec = DecodeAll(j.bytes);
    EXPECT_FALSE(dec.overrun) << j.name;
    EXPECT_TRUE(KnownStatus(dec.last)) << j.name << " " << EngineStatusText(dec.last);
  }
}


// Free-format frames decode as the same frames with their bitrate coded, and
// report the bitrate their length gives; a coded stream after them is walked
// frame by frame again (its tag dropped).
TEST(Decoder, FreeFormatStreamsDecodeAsTheirCodedTwins) {
  struct Case {
    int32_t channels, bitrate;
  };
  const std::vector<uint8_t> tag = Id3v2Tag(20000, false);
  // At 48000 Hz these bitrates give whole frame lengths, 144 * 320000 / 48000 = 960 bytes and
  // likewise 192 and 384, so no frame needs padding.
  for (const Case& c : {Case{2, 320000}, Case{1, 64000}, Case{2, 128000}}) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.bitrate) + " bit/s");
    const std::vector<uint8_t> coded = Stream(48000, c.channels, c.bitrate, 30000);
    const std::vector<uint8_t> free = AsFreeFormat(coded);
    ASSERT_NE(free, coded);
    const Decoded want = DecodeAll(coded);
    ASSERT_FALSE(want.pcm.empty());
    for (uint32_t feed : {10240u, 333u}) {
      const Decoded got = DecodeAll(free, feed);
      EXPECT_EQ(got.last, kDecoderEndOfStream) << "feed " << feed << ": " << EngineStatusText(got.last);
      EXPECT_EQ(got.pcm.size(), want.pcm.size()) << "feed " << feed;
      EXPECT_TRUE(got.pcm == want.pcm) << "feed " << feed << ": samples differ from the coded stream's";
    }
    Decoder* d = nullptr;
    ASSERT_EQ(DecoderCreate(&d), kDecoderOk);
    uint32_t accepted = 0;
    DecoderFeed(d, free.data(), static_cast<uint32_t>(free.size()), &accepted);
    std::vector<uint8_t> pcm(kDecoderDecodeCapacity);
    uint32_t produced = 0;
    ASSERT_TRUE(DecoderSucceeded(DecoderDecodeFrame(d, pcm.data(), kDecoderDecodeCapacity, &produced)));
    EXPECT_GT(produced, 0u);
    // The header holds no bitrate here, so it has to come from the frame length: 960 bytes * 8 *
    // 48000 / 1152 = 320000.
    EXPECT_EQ(DecoderFrameInfo(d)->bitrate, c.bitrate) << "bitrate of a free-format frame";
    EXPECT_EQ(DecoderFrameInfo(d)->sampleRate, 48000);
    EXPECT_EQ(DecoderFrameInfo(d)->channels, c.channels);
    DecoderDestroy(d);

    // The frame length learned from the free-format part must not be kept for the coded one: each
    // half has to give the full sample count, hence twice the reference.
    const std::vector<uint8_t> joined = Concat({&free, &tag, &coded});
    const Decoded both = DecodeAll(joined, 3001);
    EXPECT_EQ(both.pcm.size(), 2 * want.pcm.size()) << "a free-format stream, a tag, a coded stream";
  }
}

// Cut or damaged, a free-format stream ends cleanly: a longer cut never gives
// less, damage never overruns or reports an unknown status.
TEST(Decoder, FreeFormatCutOrDamaged) {
  const std::vector<uint8_t> stream = AsFreeFormat(Stream(48000, 1, 64000, 6000));
  ASSERT_LT(stream.size(), 2500u);
  size_t longest = 0;
  // The length of a free-format frame shows only when the next header is found, so short cuts are
  // the hard case here.
  for (size_t n = 0; n <= stream.size(); ++n) {
    SCOPED_TRACE("length " + std::to_string(n));
    const Decoded dec = DecodeAll(std::vector<uint8_t>(stream.begin(), stream.begin() + static_cast<long>(n)), 997);
    ASSERT_FALSE(dec.overrun);
    ASSERT_EQ(dec.last, kDecoderEndOfStream) << EngineStatusText(dec.last);
    ASSERT_GE(dec.pcm.size(), longest) << "a longer prefix never gives less";
    longest = dec.pcm.size();
  }
  EXPECT_EQ(longest, DecodeAll(stream).pcm.size());
  const std::vector<uint8_t> longer = AsFreeFormat(Stream(48000, 2, 128000, 20000));
  uint32_t seed = 777;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + " seed " + std::to_string(seed));
    std::vector<uint8_t> damaged = longer;
    // One to 30 edits, set by the round number. Odd rounds write 0xFF, which imitates a sync byte,
    // even ones a byte from the same draw that chose the place.
    for (int i = 0; i < 1 + round % 30; ++i) {
      seed = seed * 1103515245u + 12345u;
      damaged[(seed >> 8) % damaged.size()] = round % 2 ? 0xFF : static_cast<uint8_t>(seed >> 24);
    }
    const Decoded dec = DecodeAll(damaged, 1 + seed % 10240);
    ASSERT_FALSE(dec.overrun);
    ASSERT_TRUE(KnownStatus(dec.last)) << EngineStatusText(dec.last);
    for (DecoderStatus st : dec.statuses) ASSERT_TRUE(st == kDecoderOk || st == kDecoderFrameRepaired) << EngineStatusText(st);
  }
}

#ifndef _WIN32
// Debian's mpg123 decoding a file to raw PCM.
bool Mpg123Pcm(const std::string& path, std::vector<int16_t>* pcm, std::string* out) {
  // mpg123 writes raw samples to standard output, and the shell sends them to a file next to the
  // input. The single quotes let the path hold spaces, though not a single quote.
  if (RunTool("mpg123 -q -s '" + path + "' > '" + path + ".raw'", out) != 0) return false;
  const std::vector<uint8_t> raw = ReadFile(path + ".raw");
  pcm->assign(reinterpret_cast<const int16_t*>(raw.data()), reinterpret_cast<const int16_t*>(raw.data()) + raw.size() / 2);
  return true;
}

// Files from Debian's tools: a LAME-tagged file is trimmed as the tag says,
// sample for sample like Debian's mpg123, and other layers give no PCM.
TEST(DecoderJudged, MatchesMpg123OnFilesFromDebiansTools) {
  const std::string dir = TempDir();
  std::string out;
  const std::string wav = dir + "/tone.wav";
  // 1.3 seconds of stereo: a sweep from 300 to 5000 Hz on one channel and a steady 440 Hz on the
  // other, so swapped or mixed channels would show.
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
    std::vector<int16_t> judge;
    ASSERT_TRUE(Mpg123Pcm(path, &judge, &out)) << out;
    EXPECT_EQ(dec.pcm.size(), judge.size());
    EXPECT_TRUE(dec.pcm == judge) << "samples differ from mpg123's";
    for (DecoderStatus s : dec.statuses) ASSERT_EQ(s, kDecoderOk) << EngineStatusText(s);
  }
}

// Free format from lame (every header's bitrate index 0), at rates where
// frames are padded and where they are not.
TEST(DecoderJudged, FreeFormatFromLameMatchesMpg123) {
  const std::string dir = TempDir();
  std::string out;
  struct Case {
    const char* name;
    int rate;
    const char* options;
  };
  // At 48000 Hz, 320 kbit/s fills exactly 960 bytes a frame; at 44100 Hz it comes to 1044.9, so
  // some frames are padded. 450 kbit/s lies above the highest rate a Layer III header can code,
  // and the last case has 576-sample mono frames, 72 * 40000 / 24000 = 120 bytes.
  const Case cases[] = {
      {"free320-48.mp3", 48000, "-b 320"},
      {"free320-44.mp3", 44100, "-b 320"},
      {"free450-44.mp3", 44100, "-b 450"},
      {"free40-24m.mp3", 24000, "-m m -b 40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wav = dir + "/free" + std::to_string(c.rate) + ".wav", path = dir + "/" + c.name;
    ASSERT_EQ(RunTool("sox -n -r " + std::to_string(c.rate) + " -c 2 -b 16 '" + wav + "' synth 1.1 sine 300-5000 sine 440",
                      &out),
              0)
        << out;
    const std::string command = std::string("lame --quiet --freeformat ") + c.options + " '" + wav + "' '" + path + "'";
    ASSERT_EQ(RunTool(command, &out), 0) << command << ": " << out;
    const std::vector<uint8_t> file = ReadFile(path);
    ASSERT_GE(file.size(), 4u);
    // The upper half of the third header byte is the bitrate index. Zero means free format;
    // without this check the test could pass on ordinary files.
    ASSERT_EQ(file[2] >> 4, 0) << "lame wrote a coded bitrate";
    std::vector<int16_t> judge;
    ASSERT_TRUE(Mpg123Pcm(path, &judge, &out)) << out;
    ASSERT_FALSE(judge.empty());
    for (uint32_t feed : {10240u, 3001u}) {
      const Decoded dec = DecodeAll(file, feed);
      EXPECT_FALSE(dec.overrun);
      EXPECT_EQ(dec.pcm.size(), judge.size()) << "feed " << feed;
      EXPECT_TRUE(dec.pcm == judge) << "feed " << feed << ": samples differ from mpg123's";
    }
  }
}

// Two files from lame with a 100 KB picture in their ID3v2 tags and an ID3v1
// block at their ends, joined as `cat` joins them. The picture is noise, full
// of false frame syncs.
TEST(DecoderJudged, JoinedFilesWithPicturesMatchMpg123) {
  const std::string dir = TempDir();
  std::string out;
  const std::string wav = dir + "/join.wav", picture = dir + "/picture.png";
  ASSERT_EQ(RunTool("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 1.0 sine 300-5000 sine 440", &out), 0) << out;
  // Only the eight signature bytes mark this as a PNG; the 100000 bytes after them are the high
  // bytes of a seeded generator, the same on each run.
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint32_t seed = 99;
  for (int i = 0; i < 100000; ++i) png.push_back(static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24));
  ASSERT_TRUE(WriteFile(picture, png));
  const std::string parts[] = {dir + "/one.mp3", dir + "/two.mp3"};
  const char* modes[] = {"-b 128", "-V 4"};
  std::vector<uint8_t> joined;
  size_t firstSamples = 0;
  for (int i = 0; i < 2; ++i) {
    const std::string command = std::string("lame --quiet ") + modes[i] + " --tt Part" + std::to_string(i) + " --ti '" +
                                picture + "' '" + wav + "' '" + parts[i] + "'";
    ASSERT_EQ(RunTool(command, &out), 0) << command << ": " << out;
    const std::vector<uint8_t> part = ReadFile(parts[i]);
    ASSERT_GT(part.size(), png.size()) << "the picture is in the tag";
    if (i == 0) firstSamples = DecodeAll(part).pcm.size();
    joined.insert(joined.end(), part.begin(), part.end());
  }
  const std::string path = dir + "/joined.mp3";
  ASSERT_TRUE(WriteFile(path, joined));
  std::vector<int16_t> judge;
  ASSERT_TRUE(Mpg123Pcm(path, &judge, &out)) << out;
  // Both parts come from the same WAV, so together they should give about twice the first count,
  // with 1000 values of slack. Without this, a decoder that stopped at the second tag would agree
  // with an mpg123 that did the same.
  ASSERT_GT(judge.size(), firstSamples * 2 - 1000) << "mpg123 delivers both parts";
  for (uint32_t feed : {10240u, 3001u}) {
    const Decoded dec = DecodeAll(joined, feed);
    EXPECT_EQ(dec.pcm.size(), judge.size()) << "feed " << feed;
    EXPECT_TRUE(dec.pcm == judge) << "feed " << feed << ": samples differ from mpg123's";
  }
}
#endif

}  // namespace
