// flthost's conversion of a WAV to what the filter takes, made block by
// block: the same bytes as converting the whole file at once, whatever the
// chunk the input is read in and the pieces the output is taken in.
#include "host/pcm_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "formats/byteorder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The sample data in memory, handed out at most piece bytes a call.
struct MemorySource {
  // Borrowed, not copied: the bytes must outlive the source.
  const Bytes* data;
  size_t piece;
  size_t at = 0;
  // Static so that it can serve as a plain callback, with the object coming back through context.
  // A count below the one asked for does not mean the end here, as piece may be the limit; only 0
  // does, once the data is used up.
  static size_t Read(void* context, void* buffer, size_t count) {
    auto* s = static_cast<MemorySource*>(context);
    const size_t n = std::min({count, s->piece, s->data->size() - s->at});
    std::memcpy(buffer, s->data->data() + s->at, n);
    s->at += n;
    return n;
  }
  // The result points at this object, so the MemorySource must stay in place for as long as the
  // converter reads from it.
  PcmSource AsSource() { return {Read, this}; }
};

float FloatAt(const uint8_t* p) {
  const uint32_t bits = ReadLE32(p);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void PutFloat(Bytes* b, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  b->resize(b->size() + 4);
  // After the resize, back() is the last of the four new bytes, so three before it is where the
  // value starts.
  WriteLE32(&b->back() - 3, bits);
}

// The whole file converted at once, the reference a streamed conversion must equal:
// every sample as a float on the 16-bit scale, output frame i taken at input
// position i * from / to, then the output width.
Bytes WholeFile(const WavFormat& in, const Bytes& data, uint32_t to, uint16_t bits) {
  const size_t width = in.bitsPerSample / 8;
  std::vector<float> samples;
  // A trailing piece smaller than one sample is dropped.
  for (size_t at = 0; at + width <= data.size(); at += width)
    samples.push_back(in.formatTag == kWavPcm ? static_cast<float>(static_cast<int16_t>(ReadLE16(&data[at])))
                                              : FloatAt(&data[at]) * 32768.0f);
  const size_t channels = in.channels;
  const size_t frames = samples.size() / channels;
  if (to != in.sampleRate) {
    // The fraction is cut off, not rounded: 441 frames from 44100 to 22050 Hz make 220.5, so 220
    // come out.
    const size_t outFrames = static_cast<size_t>(static_cast<double>(frames) * to / in.sampleRate);
    std::vector<float> out(outFrames * channels);
    for (size_t i = 0; i < outFrames; ++i) {
      // From 44100 to 48000, output frame 1 lies at 0.91875, so it takes 0.08125 of input frame 0
      // and 0.91875 of frame 1. Working from i each time, instead of adding a step, keeps rounding
      // errors from piling up.
      const double position = static_cast<double>(i) * in.sampleRate / to;
      const size_t left = static_cast<size_t>(position);
      const double weight = position - left;
      // The last input frame has no right neighbour and stands in for it, so positions beyond it
      // repeat that frame.
      const size_t right = left + 1 < frames ? left + 1 : left;
      for (size_t c = 0; c < channels; ++c)
        out[i * channels + c] = static_cast<float>(samples[left * channels + c] * (1.0 - weight) +
                                                   samples[right * channels + c] * weight);
    }
    samples = out;
  }
  Bytes pcm;
  for (float s : samples) {
    if (bits == 16) {
      // std::lround takes halves away from zero, so 0.5 becomes 1 and -2.5 becomes -3. The clamp
      // comes after rounding and before the narrowing cast, which would otherwise wrap 32768 to
      // -32768.
      const long v = std::lround(s);
      pcm.resize(pcm.size() + 2);
      WriteLE16(&pcm.back() - 1, static_cast<uint16_t>(static_cast<int16_t>(std::max(-32768L, std::min(32767L, v)))));
    } else {
      // Float output stays on the 16-bit scale and is neither rounded nor clamped.
      PutFloat(&pcm, s);
    }
  }
  return pcm;
}

// Samples over the whole range, reproducible.
Bytes Signal(const WavFormat& format, size_t frames, uint32_t seed) {
  Bytes data;
  for (size_t i = 0; i < frames * format.channels; ++i) {
    // Unsigned arithmetic wraps by definition, so a given seed yields the same bytes on each
    // platform.
    seed = seed * 1664525u + 1013904223u;
    if (format.formatTag == kWavPcm) {
      data.push_back(static_cast<uint8_t>(seed >> 8));
      data.push_back(static_cast<uint8_t>(seed >> 24));
    } else {
      // The cast gives values from -1 to 1, and the factor stretches them to 1.25, so about a
      // fifth go past full scale and exercise the clamp.
      PutFloat(&data, static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f * 1.25f);  // some clip
    }
  }
  return data;
}

// Everything a converter hands out, taken piece bytes at a time.
Bytes Drain(PcmConverter* converter, size_t piece) {
  Bytes out;
  Bytes buffer(piece);
  for (size_t got; (got = converter->Read(buffer.data(), piece)) > 0;) {
    out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    if (got < piece) {
      // Callers may take a short read as the end, so a further read must bring nothing. This is
      // stricter than MemorySource, whose short reads may be followed by more.
      EXPECT_EQ(converter->Read(buffer.data(), piece), 0u) << "a short read is the end";
    }
  }
  return out;
}

// Compares each conversion with WholeFile for every mix of length, chunk and piece. Equality is to
// the byte, so the converter's arithmetic and the reference's must change together.
TEST(PcmConverter, SameBytesInAnyBlocksAsTheWholeFile) {
  struct Case {
    const char* what;
    WavFormat in;
    uint32_t to;
    uint16_t bits;
  };
  const Case cases[] = {
      {"16-bit, the same rate: passed through", {kWavPcm, 2, 44100, 16}, 44100, 16},
      {"16-bit, halved", {kWavPcm, 2, 44100, 16}, 22050, 16},
      {"16-bit, doubled", {kWavPcm, 1, 22050, 16}, 44100, 16},
      {"16-bit, 44100 to 48000", {kWavPcm, 2, 44100, 16}, 48000, 16},
      {"16-bit, 48000 to 44100", {kWavPcm, 2, 48000, 16}, 44100, 16},
      {"16-bit, six times the rate", {kWavPcm, 1, 8000, 16}, 48000, 16},
      {"16-bit, a sixth of the rate", {kWavPcm, 2, 48000, 16}, 8000, 16},
      {"16-bit, 11025 to 32000, three channels", {kWavPcm, 3, 11025, 16}, 32000, 16},
      {"float, the same rate, scaled", {kWavFloat, 2, 48000, 32}, 48000, 32},
      {"float, 32000 to 24000", {kWavFloat, 2, 32000, 32}, 24000, 32},
      {"float to 16-bit, clipped", {kWavFloat, 2, 44100, 32}, 44100, 16},
      {"float to 16-bit, resampled", {kWavFloat, 1, 44100, 32}, 12000, 16},
      {"16-bit to float", {kWavPcm, 2, 16000, 16}, 16000, 32},
  };
  for (const Case& c : cases) {
    // Zero to five frames meet the ends of the interpolation, where a right neighbour is missing;
    // 4801 spans several chunks of 1000 and leaves a part chunk.
    for (size_t frames : {size_t{0}, size_t{1}, size_t{2}, size_t{5}, size_t{4801}}) {
      const Bytes data = Signal(c.in, frames, static_cast<uint32_t>(frames) + 7);
      const Bytes expected = WholeFile(c.in, data, c.to, c.bits);
      const size_t outFrame = c.in.channels * c.bits / 8u;
      for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{1000}, size_t{1} << 20}) {
        // Pieces of 1 and 1001 bytes split samples and frames, so the converter has to keep the
        // remainder for the next call. The last size is larger than the whole output and must be
        // answered with one short read.
        for (size_t piece : {size_t{1}, outFrame, size_t{1001}, size_t{16384}, expected.size() + 1}) {
          SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(frames) + " frames, read in chunks of " +
                       std::to_string(chunk) + " frames, taken in pieces of " + std::to_string(piece) + " bytes");
          // 997 is odd, so input reads end in the middle of a sample. The source is made anew each
          // time because reading moves its position.
          MemorySource source{&data, 997};
          PcmConverter converter(c.in, frames, c.to, c.bits, source.AsSource(), chunk);
          EXPECT_EQ(converter.outputBytes(), expected.size());
          EXPECT_EQ(converter.resampling(), c.to != c.in.sampleRate);
          EXPECT_EQ(Drain(&converter, piece), expected);
          EXPECT_FALSE(converter.inputEndedEarly());
        }
      }
    }
  }
}

// Pins single values at the rounding and clamping borders. Infinities and NaN appear only here,
// since std::lround has no specified result for them and WholeFile could not serve as reference.
TEST(PcmConverter, FloatsToSixteenBits) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;  // on the WAV's scale, 1.0 full
    int16_t out;
  } cases[] = {
      {0.0f, 0},           {0.5f / 32768, 1},      {-0.5f / 32768, -1},    {0.49f / 32768, 0},
      {1.5f / 32768, 2},   {-2.5f / 32768, -3},    {32767.4f / 32768, 32767}, {1.0f, 32767},
      {-1.0f, -32768},     {-32768.7f / 32768, -32768}, {3.0f, 32767},    {-3.0f, -32768},
      {inf, 32767},        {-inf, -32768},         {std::nanf(""), 0},     {1e-40f, 0},
  };
  Bytes data;
  for (const Case& c : cases) PutFloat(&data, c.in);
  MemorySource source{&data, data.size()};
  // Chunks of 4 frames spread the 16 values over several blocks.
  PcmConverter converter({kWavFloat, 1, 44100, 32}, std::size(cases), 44100, 16, source.AsSource(), 4);
  const Bytes out = Drain(&converter, 64);
  ASSERT_EQ(out.size(), 2 * std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(static_cast<int16_t>(ReadLE16(&out[2 * i])), cases[i].out) << "float " << cases[i].in;
}

TEST(PcmConverter, LengthsAndEnds) {
  struct Case {
    uint32_t from, to;
    uint64_t frames, outFrames;
  } cases[] = {
      {44100, 22050, 441, 220},  // 220.5 frames: the last half is not made
      {8000, 48000, 1, 6},       // one frame stands for all six
      {48000, 8000, 5, 0},
      {44100, 48000, 44100, 48000},
      {22050, 44100, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frames) + " frames from " + std::to_string(c.from) + " to " + std::to_string(c.to));
    const WavFormat in{kWavPcm, 1, c.from, 16};
    // Each sample is 0x1111, and interpolating between equal values gives the same value again.
    // Any other byte in the output would show a gap or a read outside the data.
    const Bytes data(static_cast<size_t>(c.frames) * 2, 0x11);
    MemorySource source{&data, 4096};
    PcmConverter converter(in, c.frames, c.to, 16, source.AsSource(), 64);
    EXPECT_EQ(converter.outputFrames(), c.outFrames);
    const Bytes out = Drain(&converter, 100);
    EXPECT_EQ(out, Bytes(static_cast<size_t>(c.outFrames) * 2, 0x11));
  }
}

// A source that holds less than the header said: the output ends where the
// input does, and the converter says so.
TEST(PcmConverter, InputEndingEarly) {
  // One rate passes straight through, one halves and one interpolates upwards, as each can meet
  // the missing data differently.
  for (uint32_t to : {44100u, 22050u, 48000u}) {
    SCOPED_TRACE("to " + std::to_string(to));
    const WavFormat in{kWavPcm, 2, 44100, 16};
    const Bytes data = Signal(in, 1000, 3);
    const Bytes cut(data.begin(), data.begin() + 400 * 4 + 3);  // 400 frames and a piece of one
    MemorySource source{&cut, 500};
    // The converter is told 1000 frames while the source holds 1603 bytes. At 48000 Hz, output
    // frame 435 lies at 399.66 and needs input frame 400, which is incomplete, so repeating frame
    // 399 there would generally differ from the whole conversion.
    PcmConverter converter(in, 1000, to, 16, source.AsSource(), 128);
    const Bytes out = Drain(&converter, 333);
    EXPECT_TRUE(converter.inputEndedEarly());
    const Bytes whole = WholeFile(in, data, to, 16);
    // Must come before std::equal, which reads out.size() bytes from whole without checking its
    // end.
    ASSERT_LT(out.size(), whole.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), whole.begin())) << "what comes out is the head of the whole";
  }
}

}  // namespace
