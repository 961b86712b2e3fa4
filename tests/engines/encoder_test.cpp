// The encoder engine's contract: creation, format and configuration refusals,
// the fields it reports, the format list, and what EncoderEncode hands out.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine_helpers.h"
#include "formats/vbri.h"

using namespace enginetest;

namespace {

// unique_ptr calls this only for a non-null pointer, so an encoder that was refused never reaches
// EncoderDestroy through it.
struct EncoderDeleter {
  void operator()(Encoder* e) const { EncoderDestroy(e); }
};
using EncoderPtr = std::unique_ptr<Encoder, EncoderDeleter>;

// Null when the engine refuses the input; RefusesWhatCannotBeInput checks the statuses.
EncoderPtr Make(int32_t rate, int32_t channels, int32_t mode = 0) {
  // Starts null and the status is dropped, so a caller learns of a refusal only by testing the
  // pointer it gets back.
  Encoder* e = nullptr;
  EncoderCreate(&e, rate, channels, mode);
  return EncoderPtr(e);
}

// Creates, sets the format and applies a configuration edited by fn.
template <typename Fn>
EncoderPtr Configured(int32_t inRate, int32_t inChannels, EncoderTargetFormat target, Fn fn, EncoderStatus* accepted) {
  // The target is a by-value copy, so callers can write it as a braced temporary. The encoder is
  // handed back to the caller, which keeps it alive for later calls.
  EncoderPtr e = Make(inRate, inChannels);
  // A refused input or format ends here with kEncoderFailure and fn is not run. A test that
  // expects kEncoderConfigurationRefused therefore cannot pass because of a bad rate or target in
  // its own row.
  if (!e || EncoderSetFormat(e.get(), &target) != kEncoderOk) {
    *accepted = kEncoderFailure;
    return e;
  }
  // The pointer leads to the encoder's own fields, not to a copy made here. fn edits them in
  // place, and nothing it writes is judged until EncoderSetConfiguration is called.
  EncoderConfig* c = EncoderConfiguration(e.get());
  fn(*c);
  *accepted = EncoderSetConfiguration(e.get(), c);
  return e;
}

TEST(EncoderCreate, RefusesWhatCannotBeInput) {
  struct Case {
    int32_t rate, channels, mode;
    bool made;
  };
  // Columns are rate, channels, mode and whether creation must succeed. The rate edges are tight:
  // 7999 is refused where 8000 is taken, and 192001 is refused. 37800 is accepted as an input rate
  // although no MPEG frame can carry it, since the output may use a lower rate.
  const Case cases[] = {
      {44100, 2, 0, true}, {44100, 1, 1, true}, {8000, 1, 2, true}, {96000, 2, 0, true}, {37800, 2, 0, true},
      {44100, 0, 0, false}, {44100, 3, 0, false}, {44100, 2, 3, false}, {44100, 2, -1, false}, {0, 2, 0, false},
      {-44100, 2, 0, false}, {7999, 1, 0, false}, {192001, 2, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch, mode " + std::to_string(c.mode));
    // A stale value in the out-pointer must not survive a refusal.
    Encoder* raw = reinterpret_cast<Encoder*>(alignof(std::max_align_t) * 4096);
    const EncoderStatus status = EncoderCreate(&raw, c.rate, c.channels, c.mode);
    // Takes ownership before the checks, so a created encoder is destroyed at the end of each
    // round. After a refusal the pointer compares equal to null only if EncoderCreate overwrote
    // the stale address.
    EncoderPtr e(raw);
    EXPECT_EQ(e != nullptr, c.made);
    EXPECT_EQ(status, c.made ? kEncoderOk : kEncoderFormatRefused) << EngineStatusText(status);
  }
  // A missing out-pointer is a fault in the call and not in the format, so the status differs from
  // that of the refused rows above.
  EXPECT_EQ(EncoderCreate(nullptr, 44100, 2, 0), kEncoderFailure);
}

TEST(EncoderStatus, ClassesAndValues) {
  struct Case {
    EncoderStatus status;
    uint32_t value;
  };
  // The last three rows tie the encoder's general errors to the decoder's constants. Changing a
  // number in one engine alone breaks this test.
  const Case cases[] = {{kEncoderOk, 0},
                        {kEncoderFormatRefused, 0x81020001u},
                        {kEncoderConfigurationRefused, 0x81020002u},
                        {kEncoderFlushed, 0x81020003u},
                        {kEncoderOutOfMemory, kDecoderOutOfMemory},
                        {kEncoderInvalidInstance, kDecoderInvalidInstance},
                        {kEncoderFailure, kDecoderFailure}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.status, c.value);
    // Only kEncoderOk may count as success. kEncoderFlushed marks an orderly end of the stream,
    // yet it must be classed as not succeeded like the real errors.
    EXPECT_EQ(EngineSucceeded(c.status), c.status == kEncoderOk) << EngineStatusText(c.status);
  }
}

// The fields are read straight after creation, before a format or configuration call, so they have
// to be filled in by EncoderCreate itself.
TEST(EncoderConfiguration, DefaultsAndReportedFields) {
  EncoderPtr e = Make(44100, 2);
  ASSERT_TRUE(e);
  const EncoderConfig* c = EncoderConfiguration(e.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->inputFormat, 0);
  EXPECT_EQ(c->padding, 0);
  EXPECT_EQ(c->allowIntensity, 1);
  EXPECT_EQ(c->allowMidSide, 1);
  EXPECT_EQ(c->allowMono, 1);
  EXPECT_EQ(c->crc, 0);
  EXPECT_EQ(c->vbrQuality, 0);
  EXPECT_EQ(c->privateBit, 0);
  EXPECT_EQ(c->copyrightBit, 0);
  EXPECT_EQ(c->originalBit, 0);
  // The library's 576 samples plus a decoder's 529 of synthesis.
  EXPECT_EQ(c->delay, 1105);
}

TEST(EncoderSetFormat, RefusalsAndAcceptances) {
  struct Case {
    int32_t inRate, inChannels;
    EncoderTargetFormat target;
    EncoderStatus expected;
    const char* why;
  };
  // Short names for the table below. This kRefused is the format status; the configuration table
  // further down gives the same name to a different status.
  constexpr EncoderStatus kOk = kEncoderOk, kRefused = kEncoderFormatRefused;
  const Case cases[] = {
      {44100, 2, {44100, 2, 128000}, kOk, "input's own format"},
      {44100, 2, {22050, 1, 64000}, kOk, "lower rate, mono from stereo"},
      {48000, 2, {48000, 2, 320000}, kOk, "highest bitrate"},
      {8000, 1, {8000, 1, 8000}, kOk, "lowest rate and bitrate"},
      {44100, 2, {48000, 2, 128000}, kRefused, "rate above the input's"},
      {44100, 1, {44100, 2, 128000}, kRefused, "channels above the input's"},
      {44100, 2, {44000, 2, 128000}, kRefused, "rate outside the nine"},
      {44100, 2, {44100, 0, 128000}, kRefused, "no channels"},
      {44100, 2, {44100, 3, 128000}, kRefused, "three channels"},
      {44100, 2, {44100, 2, 144000}, kRefused, "bitrate of the MPEG-2 table only"},
      {44100, 2, {44100, 2, 8000}, kRefused, "bitrate below the MPEG-1 table"},
      {44100, 2, {22050, 2, 192000}, kRefused, "bitrate above the MPEG-2 table"},
      {44100, 2, {44100, 2, 0}, kRefused, "free format"},
      {44100, 2, {44100, 2, 127000}, kRefused, "bitrate not in any table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.why) + ": " + std::to_string(c.target.sampleRate) + " Hz " +
                 std::to_string(c.target.channels) + " ch " + std::to_string(c.target.bitrate));
    // Each row gets a fresh encoder, so a format accepted in one row cannot influence the verdict
    // on the next.
    EncoderPtr e = Make(c.inRate, c.inChannels);
    ASSERT_TRUE(e);
    EXPECT_EQ(EncoderSetFormat(e.get(), &c.target), c.expected);
  }
  EncoderPtr e = Make(44100, 2);
  // A null target is a bad call and yields kEncoderFailure, not the format refusal that a wrong
  // target gets.
  EXPECT_EQ(EncoderSetFormat(e.get(), nullptr), kEncoderFailure);
}

TEST(EncoderSetFormat, ClearsVbrQualityAndBandwidthRequest) {
  EncoderPtr e = Make(44100, 2);
  const EncoderTargetFormat f{44100, 2, 128000};
  ASSERT_EQ(EncoderSetFormat(e.get(), &f), kEncoderOk);
  EncoderConfig* c = EncoderConfiguration(e.get());
  // Saved before the field is overwritten, because the last bandwidth check compares with what the
  // engine picked for this same format, whatever that number is.
  const float engineChoice = c->bandwidth;
  c->vbrQuality = 50;
  c->bandwidth = 12000;
  ASSERT_EQ(EncoderSetConfiguration(e.get(), c), kEncoderOk);
  EXPECT_EQ(c->bandwidth, 12000.0f);
  // Repeating the very same format is enough to drop the requested quality 50 and the 12000 Hz. A
  // host must therefore set the format first and the configuration after it. The pointer c is
  // reused without being fetched again, so it has to stay valid across these calls.
  ASSERT_EQ(EncoderSetFormat(e.get(), &f), kEncoderOk);
  EXPECT_EQ(c->vbrQuality, 0);
  EXPECT_EQ(c->bandwidth, engineChoice);
  // Starts at -1 so that the 0 expected below must have been written by the call. A null buffer
  // with capacity 0 is a valid way to ask for the length alone.
  int32_t length = -1;
  EXPECT_EQ(EncoderVbrHeader(e.get(), nullptr, 0, &length), kEncoderOk);
  EXPECT_EQ(length, 0) << "no VBR after the format call";
}

TEST(EncoderConfigurationCall, RefusalsAsATable) {
  struct Case {
    int32_t inRate, inChannels;
    EncoderTargetFormat target;
    const char* field;
    int32_t value;  // bandwidth in Hz for the "bandwidth" rows
    int32_t vbr;
    EncoderStatus expected;
  };
  constexpr EncoderStatus kOk = kEncoderOk, kRefused = kEncoderConfigurationRefused;
  // Columns are input rate and channels, target, edited field, its value, an extra VBR quality and
  // the verdict. Bandwidth may reach half the output rate: 44100 / 2 = 22050 passes and 22051 does
  // not. Padding 1 means never pad, which works where frames are whole bytes: 144 * 128000 / 48000
  // = 384 and 144 * 128000 / 32000 = 576, but 144 * 128000 / 44100 = 417.96 is refused. VBR passes
  // at 16000 Hz and is refused at 12000, 11025 and 8000 Hz.
  const Case cases[] = {
      {44100, 2, {44100, 2, 128000}, "format", 1, 0, kOk},
      {44100, 2, {44100, 2, 128000}, "format", 2, 0, kRefused},
      {44100, 2, {44100, 2, 128000}, "format", -1, 0, kRefused},
      {44100, 2, {44100, 2, 128000}, "padding", 3, 0, kRefused},
      {44100, 2, {44100, 2, 128000}, "padding", -1, 0, kRefused},
      // The library pads only by the standard's rule.
      {44100, 2, {44100, 2, 128000}, "padding", 2, 0, kRefused},
      {48000, 2, {48000, 2, 128000}, "padding", 2, 0, kRefused},
      {44100, 2, {44100, 2, 128000}, "padding", 1, 0, kRefused},
      {44100, 2, {22050, 2, 64000}, "padding", 1, 0, kRefused},
      {11025, 1, {11025, 1, 32000}, "padding", 1, 0, kRefused},
      {48000, 2, {48000, 2, 128000}, "padding", 1, 0, kOk},
      {44100, 2, {32000, 2, 128000}, "padding", 1, 0, kOk},
      {48000, 2, {48000, 2, 128000}, "padding", 1, 70, kOk},
      {44100, 2, {44100, 2, 128000}, "padding", 1, 70, kRefused},
      {44100, 2, {44100, 2, 128000}, "vbr", 100, 0, kOk},
      {44100, 2, {44100, 2, 128000}, "vbr", 101, 0, kRefused},
      {44100, 2, {44100, 2, 128000}, "vbr", -1, 0, kRefused},
      {44100, 2, {44100, 2, 128000}, "bandwidth", 22050, 0, kOk},
      {44100, 2, {44100, 2, 128000}, "bandwidth", 22051, 0, kRefused},
      {44100, 2, {44100, 2, 128000}, "bandwidth", -1, 0, kRefused},
      {44100, 2, {22050, 2, 64000}, "bandwidth", 11025, 0, kOk},
      {44100, 2, {22050, 2, 64000}, "bandwidth", 11026, 0, kRefused},
      // With VBR the output keeps the input's rate, so its half is the limit.
      {44100, 2, {22050, 2, 64000}, "bandwidth", 15000, 70, kOk},
      {44100, 2, {22050, 2, 64000}, "bandwidth", 22051, 70, kRefused},
      {16000, 1, {16000, 1, 32000}, "vbr", 70, 0, kOk},
      {12000, 1, {12000, 1, 32000}, "vbr", 70, 0, kRefused},
      {11025, 2, {11025, 2, 32000}, "vbr", 1, 0, kRefused},
      {8000, 1, {8000, 1, 16000}, "vbr", 100, 0, kRefused},
      // VBR needs an input rate that a frame can carry.
      {37800, 2, {32000, 2, 128000}, "vbr", 70, 0, kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.inRate) + " Hz in, target " + std::to_string(c.target.sampleRate) + "/" +
                 std::to_string(c.target.channels) + "/" + std::to_string(c.target.bitrate) + ", " + c.field + " = " +
                 std::to_string(c.value) + ", vbr " + std::to_string(c.vbr));
    EncoderStatus accepted = kEncoderFailure;
    EncoderPtr e = Configured(c.inRate, c.inChannels, c.target,
                              [&](EncoderConfig& cfg) {
                                // Turned into a std::string so that == compares the text. Between
                                // two char pointers it would compare addresses. The row's name
                                // matches one of the four branches, so one field is edited.
                                const std::string f = c.field;
                                if (f == "format") cfg.inputFormat = c.value;
                                if (f == "padding") cfg.padding = c.value;
                                if (f == "vbr") cfg.vbrQuality = c.value;
                                if (f == "bandwidth") cfg.bandwidth = static_cast<float>(c.value);
                                // Applied only when non-zero. The "vbr" rows carry 0 here, so the
                                // quality they set two lines earlier is not overwritten.
                                if (c.vbr) cfg.vbrQuality = c.vbr;
                              },
                              &accepted);
    EXPECT_EQ(accepted, c.expected) << EngineStatusText(accepted);
  }
}

TEST(EncoderConfigurationCall, NonFiniteBandwidthAndRefusalKeepsTheConfigurationInEffect) {
  // NaN needs its own case because each ordered comparison with it is false: a check written as
  // "above the limit" or "below zero" would let it through.
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    EncoderStatus accepted = kEncoderFailure;
    EncoderPtr e = Configured(44100, 2, {44100, 2, 128000}, [&](EncoderConfig& c) { c.bandwidth = bad; }, &accepted);
    EXPECT_EQ(accepted, kEncoderConfigurationRefused) << "bandwidth " << bad;
  }
  EncoderStatus accepted = kEncoderFailure;
  // Puts a configuration into effect that differs from the defaults in crc, so that the refusal
  // below has a state to fall back to that can be told apart.
  EncoderPtr e = Configured(44100, 2, {44100, 2, 128000}, [](EncoderConfig& c) { c.crc = 1; }, &accepted);
  ASSERT_EQ(accepted, kEncoderOk);
  EncoderConfig* c = EncoderConfiguration(e.get());
  c->vbrQuality = 101;
  // This edit would be acceptable alone, but it travels with the invalid quality 101. The refusal
  // must take back both: crc reads 1 again, not 0, so no part of a refused configuration is
  // applied.
  c->crc = 0;
  EXPECT_EQ(EncoderSetConfiguration(e.get(), c), kEncoderConfigurationRefused);
  EXPECT_EQ(c->vbrQuality, 0) << "the fields show the configuration in effect";
  EXPECT_EQ(c->crc, 1);
  EXPECT_EQ(EncoderSetConfiguration(e.get(), nullptr), kEncoderFailure);
}

TEST(EncoderConfigurationCall, BandwidthFieldHoldsTheLowpassInEffect) {
  struct Case {
    EncoderTargetFormat target;
    float requested;
    int32_t vbr;
    float expected;
  };
  // Columns are target, requested bandwidth, VBR quality and the bandwidth reported back. A
  // request of 0 leaves the choice to the engine, which gives 17000 Hz at 128 kbit/s and 20500 Hz
  // at 320 kbit/s for 44100 Hz stereo. An explicit request comes back unrounded, as 12345 shows.
  const Case cases[] = {
      {{44100, 2, 128000}, 0, 0, 17000},  {{44100, 2, 320000}, 0, 0, 20500}, {{44100, 2, 128000}, 12000, 0, 12000},
      {{22050, 2, 64000}, 0, 0, 11000},   {{44100, 2, 128000}, 12345, 0, 12345},
      {{44100, 2, 128000}, 9000, 70, 9000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.target.sampleRate) + "/" + std::to_string(c.target.bitrate) + " requested " +
                 std::to_string(c.requested) + " vbr " + std::to_string(c.vbr));
    EncoderPtr e = Make(44100, 2);
    ASSERT_EQ(EncoderSetFormat(e.get(), &c.target), kEncoderOk);
    EncoderConfig* cfg = EncoderConfiguration(e.get());
    cfg->bandwidth = c.requested;
    cfg->vbrQuality = c.vbr;
    ASSERT_EQ(EncoderSetConfiguration(e.get(), cfg), kEncoderOk);
    // The field is both request and report: a request of 0 now reads 17000 in the first row. The
    // second call then passes 17000 as an explicit request, and the result must not drift.
    EXPECT_EQ(cfg->bandwidth, c.expected);
    // A repeated call with what it reported keeps it.
    ASSERT_EQ(EncoderSetConfiguration(e.get(), cfg), kEncoderOk);
    EXPECT_EQ(cfg->bandwidth, c.expected);
    EXPECT_EQ(cfg->delay, 1105);
  }
}

TEST(EncoderFormatList, EveryEntryCanBeCoded) {
  struct Case {
    int32_t rate, channels;
  };
  // 37800 and 96000 Hz are not rates that a frame can carry, so the lists for these inputs can
  // hold only lower output rates if each entry is to be accepted.
  const Case cases[] = {{44100, 2}, {48000, 2}, {48000, 1}, {22050, 1}, {8000, 1}, {8000, 2}, {37800, 2}, {96000, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz " + std::to_string(c.channels) + " ch");
    EncoderPtr e = Make(c.rate, c.channels);
    // The list belongs to the encoder and is not freed here. It is read on while EncoderSetFormat
    // runs on the same encoder, so format calls must leave the entries as they are.
    const EncoderFormats* list = EncoderFormatList(e.get());
    ASSERT_NE(list, nullptr);
    ASSERT_GT(list->count, 0);
    ASSERT_LE(list->count, kEncoderMaxFormats);
    for (int i = 0; i < list->count; ++i) {
      const EncoderTargetFormat& f = list->entries[i];
      SCOPED_TRACE("entry " + std::to_string(f.sampleRate) + "/" + std::to_string(f.channels) + "/" +
                   std::to_string(f.bitrate));
      EXPECT_LE(f.sampleRate, c.rate);
      EXPECT_LE(f.channels, c.channels);
      const EncoderTargetFormat t{f.sampleRate, f.channels, f.bitrate};
      EXPECT_EQ(EncoderSetFormat(e.get(), &t), kEncoderOk);
      // Compares with the earlier entries only, which covers each pair once and never sets an
      // entry against itself.
      for (int j = 0; j < i; ++j) {
        const EncoderTargetFormat& g = list->entries[j];
        EXPECT_FALSE(g.sampleRate == f.sampleRate && g.channels == f.channels && g.bitrate == f.bitrate) << "twice";
      }
    }
  }
  EncoderPtr e = Make(44100, 2);
  const EncoderFormats* list = EncoderFormatList(e.get());
  // Looks for an exact match of all three values. It reads through list, so the encoder above has
  // to outlive its use.
  auto has = [&](int32_t r, int32_t ch, int32_t b) {
    for (int i = 0; i < list->count; ++i) {
      if (list->entries[i].sampleRate == r && list->entries[i].channels == ch && list->entries[i].bitrate == b) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(44100, 2, 128000));
  EXPECT_TRUE(has(22050, 2, 64000));
  EXPECT_TRUE(has(44100, 1, 64000));
}

TEST(EncoderInstance, ForeignAndNullInstancesAreRefused) {
  // An aligned, non-null address that EncoderCreate did not hand out. With a 16-byte maximum
  // alignment it is 65536. A plain null check would accept it, so the engine has to tell its own
  // instances from other pointers.
  Encoder* foreign = reinterpret_cast<Encoder*>(alignof(std::max_align_t) * 4096);
  for (Encoder* bad : {static_cast<Encoder*>(nullptr), foreign}) {
    const EncoderTargetFormat f{44100, 2, 128000};
    EncoderConfig c{};
    // Preset to 7 so that the zeros expected below prove the engine wrote them. A host that
    // ignores the status then sees nothing consumed and nothing written.
    int32_t consumed = 7, written = 7, length = 7;
    uint8_t out[16];
    EXPECT_EQ(EncoderSetFormat(bad, &f), kEncoderInvalidInstance);
    EXPECT_EQ(EncoderConfiguration(bad), nullptr);
    EXPECT_EQ(EncoderSetConfiguration(bad, &c), kEncoderInvalidInstance);
    EXPECT_EQ(EncoderEncode(bad, out, 4, &consumed, out, 16, &written), kEncoderInvalidInstance);
    EXPECT_EQ(consumed, 0);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(EncoderVbrHeader(bad, out, 16, &length), kEncoderInvalidInstance);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(EncoderFormatList(bad), nullptr);
    // There is no status to check: the call must simply return for null and for the foreign
    // address without bringing down the test.
    EncoderDestroy(bad);
  }
}

// The stream of one signal through one configuration, in blocks of a size.
Encoded EncodeSignal(const std::vector<int16_t>& pcm, int32_t rate, int32_t channels, EncoderTargetFormat target,
                     int32_t block, void (*edit)(EncoderConfig&) = nullptr) {
  // These helpers use EXPECT and not ASSERT, because the fatal macros need a function that returns
  // void. A failure is recorded and the encoding goes on.
  EncoderPtr e = Make(rate, channels);
  EXPECT_EQ(EncoderSetFormat(e.get(), &target), kEncoderOk);
  EncoderConfig* c = EncoderConfiguration(e.get());
  if (edit != nullptr) edit(*c);
  EXPECT_EQ(EncoderSetConfiguration(e.get(), c), kEncoderOk);
  // The size is in bytes, two for each 16-bit sample. 30000 stereo frames are 60000 samples and
  // 120000 bytes.
  return EncodeBlocks(e.get(), pcm.data(), pcm.size() * 2, block);
}

TEST(EncoderEncode, BlockSizeDoesNotChangeTheStream) {
  const std::vector<int16_t> pcm = TestSignal(44100, 2, 30000);
  const Encoded reference = EncodeSignal(pcm, 44100, 2, {44100, 2, 128000}, 16384);
  ASSERT_TRUE(reference.ok) << reference.error;
  // A stereo frame takes 4 bytes here. Blocks of 1, 3 and 1001 bytes cut through samples, so the
  // engine has to keep the odd bytes until the next call. 4 is a single sample frame, 4608 is the
  // 1152 frames that one MPEG-1 frame holds, and 65536 passes over half the signal in one call.
  for (int32_t block : {1, 3, 4, 1001, 4608, 65536}) {
    SCOPED_TRACE("block " + std::to_string(block));
    const Encoded got = EncodeSignal(pcm, 44100, 2, {44100, 2, 128000}, block);
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.audio, reference.audio);
  }
}

TEST(EncoderEncode, FloatInputOnTheSixteenBitScaleMatchesSixteenBit) {
  const std::vector<int16_t> pcm = TestSignal(22050, 1, 20000);
  // Converts without scaling: a sample of 1000 becomes 1000.0f and not 1000 / 32768. This is the
  // float scale that the engine expects.
  std::vector<float> floats(pcm.begin(), pcm.end());
  const Encoded reference = EncodeSignal(pcm, 22050, 1, {22050, 1, 64000}, 16384);
  EncoderPtr e = Make(22050, 1);
  const EncoderTargetFormat f{22050, 1, 64000};
  ASSERT_EQ(EncoderSetFormat(e.get(), &f), kEncoderOk);
  EncoderConfig* c = EncoderConfiguration(e.get());
  c->inputFormat = 1;
  ASSERT_EQ(EncoderSetConfiguration(e.get(), c), kEncoderOk);
  // Four bytes per sample, so a 16384-byte block holds 4096 floats where the 16-bit reference had
  // 8192 samples. Equal audio thus also depends on the block size having no influence.
  const Encoded got = EncodeBlocks(e.get(), floats.data(), floats.size() * 4, 16384);
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.audio, reference.audio);

  // Values far outside full scale, infinities and NaNs are coded as clipped.
  std::vector<float> wild(8192);
  for (size_t i = 0; i < wild.size(); ++i) {
    const float wildValues[] = {1e30f, -1e30f, std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(), 40000.0f, -32768.0f};
    wild[i] = wildValues[i % 6];
  }
  EncoderPtr w = Make(22050, 1);
  ASSERT_EQ(EncoderSetFormat(w.get(), &f), kEncoderOk);
  EncoderConfiguration(w.get())->inputFormat = 1;
  // Hands the encoder its own fields back, edited in place on the line before. The configuration
  // call is what puts the float format into effect.
  ASSERT_EQ(EncoderSetConfiguration(w.get(), EncoderConfiguration(w.get())), kEncoderOk);
  const Encoded clipped = EncodeBlocks(w.get(), wild.data(), wild.size() * 4, 16384);
  EXPECT_TRUE(clipped.ok) << clipped.error;
  // No exact stream is expected for such input. The checks are that encoding succeeds and that the
  // result is an unbroken run of whole frames with at least one in it.
  const FrameWalk walk = WalkFrames(clipped.audio);
  EXPECT_FALSE(walk.headers.empty());
  EXPECT_TRUE(walk.complete);
}

// How the bytes of one signal reach the engine: 16-bit or float on the
// 16-bit scale, at an address this many bytes past an aligned one, in blocks
// of this size.
struct Delivery {
  int32_t inputFormat;
  size_t offset;
  int32_t block;
};

// One conversion to test, apart from how the samples are delivered. A vbrQuality of 0 selects
// constant bitrate at the target's bitrate.
struct StreamCase {
  int32_t inRate, inChannels;
  EncoderTargetFormat target;
  int32_t vbrQuality;
};

std::string Describe(const StreamCase& c, const Delivery& d) {
  return std::to_string(c.inRate) + "/" + std::to_string(c.inChannels) + " to " +
         std::to_string(c.target.sampleRate) + "/" + std::to_string(c.target.channels) + " vbr " +
         std::to_string(c.vbrQuality) + ", format " + std::to_string(d.inputFormat) + " at offset " +
         std::to_string(d.offset) + " in blocks of " + std::to_string(d.block);
}

EncoderPtr ConfiguredFor(const StreamCase& c, int32_t inputFormat) {
  // The format must be set before the fields are edited, because EncoderSetFormat clears
  // vbrQuality. The other way round, the VBR cases would run at constant bitrate without an error.
  EncoderPtr e = Make(c.inRate, c.inChannels);
  EXPECT_EQ(EncoderSetFormat(e.get(), &c.target), kEncoderOk);
  EncoderConfig* config = EncoderConfiguration(e.get());
  config->inputFormat = inputFormat;
  config->vbrQuality = c.vbrQuality;
  EXPECT_EQ(EncoderSetConfiguration(e.get(), config), kEncoderOk);
  return e;
}

// The signal in the delivery's format, starting offset bytes into the
// vector (whose storage is aligned for any sample).
std::vector<uint8_t> DeliveredBytes(const std::vector<int16_t>& pcm, const Delivery& d) {
  const size_t width = d.inputFormat == 0 ? 2 : 4;
  // Holds the unused leading bytes plus the samples. With offset 1 and 16-bit input, sample 3
  // starts at byte 1 + 3 * 2 = 7, an odd address.
  std::vector<uint8_t> bytes(d.offset + pcm.size() * width);
  for (size_t i = 0; i < pcm.size(); ++i) {
    const float v = pcm[i];
    // memcpy is needed because the destination may be misaligned for its type, and a store through
    // an int16_t or float pointer would be undefined there. The cast gives both arms of the
    // conditional a common pointer type.
    std::memcpy(bytes.data() + d.offset + i * width, d.inputFormat == 0 ? static_cast<const void*>(&pcm[i]) : &v,
                width);
  }
  return bytes;
}

Encoded EncodeDelivered(const StreamCase& c, const std::vector<int16_t>& pcm, const Delivery& d) {
  EncoderPtr e = ConfiguredFor(c, d.inputFormat);
  const std::vector<uint8_t> bytes = DeliveredBytes(pcm, d);
  // The pointer skips the leading bytes and the length leaves them out as well, so the engine sees
  // the samples alone, at the shifted address.
  return EncodeBlocks(e.get(), bytes.data() + d.offset, bytes.size() - d.offset, d.block);
}

TEST(EncoderEncode, InputFormatAddressAndBlockDoNotChangeTheStream) {
  // Stereo and mono input take different library calls, a downmix and a
  // resampling transform the samples inside the library, VBR records frames.
  const StreamCase cases[] = {
      {44100, 2, {44100, 2, 128000}, 0}, {44100, 2, {44100, 1, 64000}, 0}, {48000, 1, {48000, 1, 64000}, 0},
      {48000, 2, {32000, 2, 96000}, 0},  {44100, 2, {44100, 2, 128000}, 60},
  };
  // Blocks beyond one library chunk (8192 sample frames) and odd addresses
  // for either width.
  const Delivery deliveries[] = {{0, 1, 16384}, {0, 1, 65536}, {0, 0, 1001}, {1, 0, 32768}, {1, 2, 1001},
                                 {1, 0, 131072}};
  for (const StreamCase& c : cases) {
    const std::vector<int16_t> pcm = TestSignal(c.inRate, c.inChannels, 20000);
    // The reference is 16-bit input at an aligned address, and the six deliveries are each
    // compared with it. It is made anew for each stream case, since the cases produce different
    // streams.
    const Encoded reference = EncodeDelivered(c, pcm, {0, 0, 16384});
    ASSERT_TRUE(reference.ok) << reference.error;
    // At 4 bytes per 16-bit stereo frame, 65536 bytes are 16384 sample frames, two library chunks.
    // Float stereo takes 8 bytes per frame, so 131072 bytes are again two chunks, while 32768
    // bytes are half of one.
    for (const Delivery& d : deliveries) {
      SCOPED_TRACE(Describe(c, d));
      const Encoded got = EncodeDelivered(c, pcm, d);
      ASSERT_TRUE(got.ok) << got.error;
      EXPECT_EQ(got.audio.size(), reference.audio.size());
      // The comparison sits inside EXPECT_TRUE so that a mismatch prints this message and not the
      // bytes of both streams.
      EXPECT_TRUE(got.audio == reference.audio) << "audio frames differ from 16-bit aligned input in 16384-byte blocks";
      EXPECT_TRUE(got.header == reference.header) << "VBR header frame differs";
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define ZEB_COUNTS_ALLOCATIONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The check is nested and not joined with && because a preprocessor that lacks __has_feature could
// not parse the call, even behind defined(). GCC is covered by __SANITIZE_ADDRESS__ above.
#define ZEB_COUNTS_ALLOCATIONS 1
#endif
#endif

#ifdef ZEB_COUNTS_ALLOCATIONS
// The sanitizer runtime's hook interface; gcc ships no header for it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocation)(const volatile void*, size_t),
                                                         void (*onRelease)(const volatile void*));

// Allocations anywhere in the process, the library's included, while armed.
std::atomic<bool> countingAllocations{false};
// Atomic because the hook runs on whichever thread allocates, not just on the one that runs the
// test.
std::atomic<int> allocationsCounted{0};
// Runs inside the allocator, so it must not allocate itself. It does no more than read a flag and
// raise a counter.
void OnAllocation(const volatile void*, size_t) {
  if (countingAllocations) ++allocationsCounted;
}
// Releases are not counted. The function exists because the hooks are installed as a pair.
void OnRelease(const volatile void*) {}
#endif

TEST(EncoderEncode, CodingBlocksAllocatesNothing) {
#ifndef ZEB_COUNTS_ALLOCATIONS
  GTEST_SKIP() << "allocations are counted through the sanitizer's hooks; the module's are counted by the benchmark";
#else
  // Static, so that a repeated run of the test in the same process does not register the hooks
  // again and count each allocation twice. The install function returns 0 when it could not
  // register them.
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks(OnAllocation, OnRelease) != 0;
  ASSERT_TRUE(hooked);
  struct AllocationCase {
    StreamCase stream;
    Delivery delivery;  // block is the host's block size
    bool resampled;     // the library sets up its resampler in the first block
  };
  const AllocationCase cases[] = {
      {{44100, 2, {44100, 2, 128000}, 0}, {0, 0, 16384}, false},
      {{44100, 1, {44100, 1, 64000}, 0}, {0, 0, 16384}, false},
      {{44100, 2, {44100, 1, 64000}, 0}, {0, 1, 16384}, false},
      {{44100, 2, {44100, 2, 128000}, 60}, {1, 0, 16384}, false},
      {{22050, 1, {22050, 1, 32000}, 0}, {1, 2, 16384}, false},
      {{48000, 2, {44100, 2, 128000}, 0}, {0, 0, 16384}, true},
  };
  for (const AllocationCase& c : cases) {
    const StreamCase& s = c.stream;
    const Delivery& d = c.delivery;
    SCOPED_TRACE(Describe(s, d));
    EncoderPtr e = ConfiguredFor(s, d.inputFormat);
    // Two seconds of signal give enough blocks to tell the first from the rest. 88200 stereo
    // frames at 16 bits are 352800 bytes, or 22 blocks of 16384 with the last one partly filled.
    // Mono at 22050 Hz in floats still gives 11.
    const std::vector<uint8_t> bytes = DeliveredBytes(TestSignal(s.inRate, s.inChannels, s.inRate * 2), d);
    std::vector<uint8_t> out(32768);
    std::vector<int> perBlock;
    perBlock.reserve(bytes.size() / static_cast<size_t>(d.block) + 1);
    bool sound = true;
    for (size_t at = d.offset; at < bytes.size() && sound; at += static_cast<size_t>(d.block)) {
      const int32_t block = static_cast<int32_t>(std::min(bytes.size() - at, static_cast<size_t>(d.block)));
      // The counter is cleared and armed only around the encoding loop. What the test allocates
      // for its buffers, and what creating and configuring the encoder allocates, stays out of the
      // figures.
      allocationsCounted = 0;
      countingAllocations = true;
      int32_t done = 0, produced = 0;
      // One call may take less than it is offered, so the rest of the block is offered again and
      // the output is appended behind what is already there. Requiring consumed > 0 keeps a
      // stalled engine from looping forever.
      while (done < block && sound) {
        int32_t consumed = 0, written = 0;
        sound = EncoderEncode(e.get(), bytes.data() + at + done, block - done, &consumed, out.data() + produced,
                              32768 - produced, &written) == kEncoderOk &&
                consumed > 0;
        done += consumed;
        produced += written;
      }
      countingAllocations = false;
      perBlock.push_back(allocationsCounted);
    }
    ASSERT_TRUE(sound) << "the engine failed or took nothing";
    ASSERT_GT(perBlock.size(), 4u);
    // Only the first block of the resampling case is exempt. Its later blocks go into the sum
    // below like those of the other cases, so the setup may happen once and not again.
    if (!c.resampled) {
      EXPECT_EQ(perBlock[0], 0) << "allocations in the first block";
    }
    int later = 0;
    for (size_t i = 1; i < perBlock.size(); ++i) later += perBlock[i];
    EXPECT_EQ(later, 0) << "allocations in the " << perBlock.size() - 1 << " blocks after the first";
  }
#endif
}

TEST(EncoderEncode, HandsOutOnlyWholeFramesWithinCapacity) {
  const std::vector<int16_t> pcm = TestSignal(44100, 2, 44100);
  const Encoded reference = EncodeSignal(pcm, 44100, 2, {44100, 2, 320000}, 16384);
  // At 320 kbit/s and 44100 Hz a frame averages 144 * 320000 / 44100 = 1044.9 bytes, so it has
  // 1044 bytes, or 1045 with padding. 0 and 1 hold no frame, 1044 holds only an unpadded one, 1045
  // holds either kind, and 3000 holds two but not three.
  for (int32_t capacity : {0, 1, 1044, 1045, 3000}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    EncoderPtr e = Make(44100, 2);
    const EncoderTargetFormat f{44100, 2, 320000};
    ASSERT_EQ(EncoderSetFormat(e.get(), &f), kEncoderOk);
    ASSERT_EQ(EncoderSetConfiguration(e.get(), EncoderConfiguration(e.get())), kEncoderOk);
    // Sixteen bytes of 0xA5 lie beyond the capacity given to the engine. If one of them changes,
    // the engine wrote past the limit, even when the count it reported looks right.
    std::vector<uint8_t> out(static_cast<size_t>(capacity) + 16, 0xA5);
    std::vector<uint8_t> stream;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
    const int32_t total = static_cast<int32_t>(pcm.size() * 2);
    int32_t offset = 0;
    bool sound = true;
    auto take = [&](EncoderStatus status, int32_t written) {
      sound = sound && status == kEncoderOk && written >= 0 && written <= capacity;
      for (size_t i = static_cast<size_t>(capacity); i < out.size(); ++i) sound = sound && out[i] == 0xA5;
      // The count is clamped before it forms a range, so a wrong value from the engine fails the
      // check above and does not make the test itself read outside the vector.
      std::vector<uint8_t> piece(out.begin(), out.begin() + std::max(0, std::min(written, capacity)));
      // Each piece must end on a frame boundary by itself. This has to hold for an empty piece
      // too, since a capacity of 0 yields nothing else.
      sound = sound && WalkFrames(piece).complete;
      stream.insert(stream.end(), piece.begin(), piece.end());
    };
    while (offset < total && sound) {
      int32_t consumed = -1, written = -1;
      const EncoderStatus status = EncoderEncode(e.get(), bytes + offset, std::min(16384, total - offset), &consumed,
                                                 out.data(), capacity, &written);
      take(status, written);
      // Input must be taken even when there is no room for output. Finished frames then wait
      // inside the engine, and a host with a tiny buffer still gets through its input.
      ASSERT_GT(consumed, 0) << "progress with input given";
      offset += consumed;
    }
    // With room, the flush drains what the small room held back.
    for (int calls = 0; calls < 1000 && sound; ++calls) {
      int32_t consumed = -1, written = -1;
      const EncoderStatus status = EncoderEncode(e.get(), nullptr, 0, &consumed, out.data(), capacity, &written);
      take(status, written);
      if (written == 0) break;
    }
    EXPECT_TRUE(sound);
    // With less room a padded frame can never be handed out, so the stream may stop short. The
    // smaller capacities are therefore checked for whole frames and untouched guard bytes only.
    if (capacity >= 1045) {
      EXPECT_EQ(stream, reference.audio);
    }
  }
}

TEST(EncoderEncode, FlushEndsTheStream) {
  EncoderPtr e = Make(44100, 2);
  const EncoderTargetFormat f{44100, 2, 128000};
  ASSERT_EQ(EncoderSetFormat(e.get(), &f), kEncoderOk);
  ASSERT_EQ(EncoderSetConfiguration(e.get(), EncoderConfiguration(e.get())), kEncoderOk);
  std::vector<uint8_t> out(32768);
  const std::vector<int16_t> pcm = TestSignal(44100, 2, 1000);
  int32_t consumed = 0, written = -1;
  // 4000 bytes are 1000 stereo sample frames, fewer than the 1152 in one MPEG-1 frame. All of it
  // is taken and held back, which the next two checks confirm.
  EXPECT_EQ(EncoderEncode(e.get(), pcm.data(), 4000, &consumed, out.data(), 32768, &written), kEncoderOk);
  EXPECT_EQ(written, 0) << "too short for a frame";
  EXPECT_EQ(consumed, 4000);
  // Null input with length 0 asks for the flush. It must bring out the samples held from the call
  // before, although they did not fill a frame.
  EXPECT_EQ(EncoderEncode(e.get(), nullptr, 0, &consumed, out.data(), 32768, &written), kEncoderOk);
  EXPECT_GT(written, 0) << "the flush";
  for (int again = 0; again < 2; ++again) {
    written = -1;
    EXPECT_EQ(EncoderEncode(e.get(), nullptr, 0, &consumed, out.data(), 32768, &written), kEncoderOk);
    EXPECT_EQ(written, 0) << "flush again";
  }
  // Flushing again is harmless and gives nothing, but new samples are refused with a status of
  // their own. The stream that has ended cannot be continued by sending more.
  EXPECT_EQ(EncoderEncode(e.get(), pcm.data(), 4000, &consumed, out.data(), 32768, &written), kEncoderFlushed)
      << "input after the flush";
  // The negative length is reported as a failure and not as kEncoderFlushed, so a bad argument
  // takes precedence over the state of the stream.
  EXPECT_EQ(EncoderEncode(e.get(), pcm.data(), -4, &consumed, out.data(), 32768, &written), kEncoderFailure);
}

// A bitrate of 0 marks the VBR rows, where a usable bitrate is put in before the format call. In
// the padding column 1 means never pad, and midSide decides between joint and plain stereo.
struct BitsCase {
  EncoderTargetFormat target;
  int32_t inChannels;
  int32_t vbr, crc, privateBit, copyrightBit, originalBit, padding, midSide;
};

std::string Describe(const BitsCase& c) {
  return std::to_string(c.target.sampleRate) + "/" + std::to_string(c.target.channels) + "/" +
         std::to_string(c.target.bitrate) + " vbr " + std::to_string(c.vbr) + " crc " + std::to_string(c.crc) +
         " pcoh " + std::to_string(c.privateBit) + std::to_string(c.copyrightBit) + std::to_string(c.originalBit) +
         " padding " + std::to_string(c.padding) + " ms " + std::to_string(c.midSide);
}

TEST(EncoderEncode, EveryFrameCarriesTheConfiguredBits) {
  const BitsCase cases[] = {
      {{44100, 2, 128000}, 2, 0, 0, 0, 0, 0, 0, 1}, {{44100, 2, 128000}, 2, 0, 1, 1, 1, 1, 0, 1},
      {{44100, 2, 128000}, 2, 0, 1, 0, 1, 0, 0, 0}, {{44100, 2, 0}, 2, 60, 1, 1, 0, 1, 0, 1},
      {{22050, 1, 64000}, 2, 0, 0, 1, 1, 0, 0, 1},  {{48000, 2, 192000}, 2, 0, 0, 0, 0, 1, 1, 1},
      {{48000, 2, 0}, 2, 80, 1, 0, 0, 0, 1, 0},     {{32000, 2, 96000}, 2, 0, 0, 0, 0, 0, 1, 1},
      {{24000, 1, 64000}, 1, 0, 1, 0, 0, 0, 1, 1},  {{16000, 2, 0}, 2, 40, 0, 0, 0, 0, 1, 1},
      {{12000, 1, 32000}, 1, 0, 0, 0, 0, 0, 1, 1},  {{8000, 1, 16000}, 1, 0, 1, 1, 1, 1, 1, 1},
  };
  for (const BitsCase& c : cases) {
    SCOPED_TRACE(Describe(c));
    // The input has the output's rate, so no resampling takes place. Only the channel count can
    // differ, as in the 22050 Hz row, which goes from stereo to mono.
    const int32_t inRate = c.target.sampleRate;
    EncoderPtr e = Make(inRate, c.inChannels);
    // A bitrate of 0 would be refused as free format, so the VBR rows get 128000 from 32000 Hz
    // upwards and 64000 below. Each value is in the table of its MPEG version.
    const EncoderTargetFormat target{c.target.sampleRate, c.target.channels,
                                     c.target.bitrate ? c.target.bitrate : (inRate >= 32000 ? 128000 : 64000)};
    ASSERT_EQ(EncoderSetFormat(e.get(), &target), kEncoderOk);
    EncoderConfig* cfg = EncoderConfiguration(e.get());
    cfg->vbrQuality = c.vbr;
    cfg->crc = c.crc;
    cfg->privateBit = c.privateBit;
    cfg->copyrightBit = c.copyrightBit;
    cfg->originalBit = c.originalBit;
    cfg->padding = c.padding;
    cfg->allowMidSide = c.midSide;
    ASSERT_EQ(EncoderSetConfiguration(e.get(), cfg), kEncoderOk);
    // One second is enough for the frame count check at each rate: 44100 / 1152 gives about 38
    // frames, and the shortest case, 8000 / 576, still gives about 14.
    const std::vector<int16_t> pcm = TestSignal(inRate, c.inChannels, inRate);
    const Encoded enc = EncodeBlocks(e.get(), pcm.data(), pcm.size() * 2);
    ASSERT_TRUE(enc.ok) << enc.error;
    const FrameWalk walk = WalkFrames(enc.audio);
    ASSERT_TRUE(walk.complete);
    const std::vector<FrameHeader>& frames = walk.headers;
    ASSERT_GT(frames.size(), 10u);
    int padded = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      const FrameHeader& h = frames[i];
      SCOPED_TRACE("frame " + std::to_string(i));
      // ASSERT ends the test at the first wrong frame. With EXPECT, one wrong bit would be
      // reported again for each frame of the stream.
      ASSERT_EQ(h.crcProtected, c.crc == 1);
      ASSERT_EQ(h.privateBit, c.privateBit);
      ASSERT_EQ(h.copyright, c.copyrightBit);
      ASSERT_EQ(h.original, c.originalBit);
      ASSERT_EQ(h.channels, c.target.channels);
      // Mono frames have a mode of their own, so the choice between joint and plain stereo is
      // checked for two channels only.
      if (c.target.channels == 2) {
        ASSERT_EQ(h.mode, c.midSide ? kModeJointStereo : kModeStereo);
      }
      padded += h.padding;
    }
    if (c.padding == 1) {
      EXPECT_EQ(padded, 0) << "never pad";
    }
    if (c.vbr) {
      ASSERT_FALSE(enc.header.empty());
      FrameHeader h{};
      ASSERT_EQ(ParseFrameHeader(enc.header.data(), enc.header.size(), &h), ParseResult::Ok);
      EXPECT_FALSE(h.crcProtected) << "the header frame never carries a CRC";
      EXPECT_EQ(h.privateBit, c.privateBit);
      EXPECT_EQ(h.copyright, c.copyrightBit);
      EXPECT_EQ(h.original, c.originalBit);
    }
    // The CRC the library wrote is the one the decoder checks.
    std::vector<uint8_t> file = enc.header;
    // The header frame goes first, as it would in a finished file. For constant bitrate rows
    // without a header frame the audio starts the file.
    file.insert(file.end(), enc.audio.begin(), enc.audio.end());
    const Decoded dec = DecodeAll(file);
    for (DecoderStatus s : dec.statuses) ASSERT_EQ(s, kDecoderOk) << EngineStatusText(s);
    EXPECT_EQ(dec.last, kDecoderEndOfStream);
  }
}

TEST(EncoderEncode, StandardPaddingAt44100) {
  const std::vector<int16_t> pcm = TestSignal(44100, 2, 44100);
  const Encoded enc = EncodeSignal(pcm, 44100, 2, {44100, 2, 128000}, 16384);
  const std::vector<FrameHeader> frames = WalkFrames(enc.audio).headers;
  int padded = 0;
  for (const FrameHeader& h : frames) padded += h.padding;
  // 128 kbit/s at 44100 Hz: 417.96 bytes per frame, so nearly every frame pads.
  EXPECT_GT(padded, static_cast<int>(frames.size()) * 9 / 10);
  // The strict bound matters as well: a frame needs 0.96 of a byte beyond 417, so about one frame
  // in 24 goes without padding. About 38 frames are enough to contain one, and a stream that pads
  // each frame fails here.
  EXPECT_LT(padded, static_cast<int>(frames.size()));
}

TEST(EncoderEncode, MonoFromStereoDownmixes) {
  // Left carries the signal and right is silent: a downmix keeps half of the
  // left level, where taking one channel would keep all or nothing.
  const std::vector<int16_t> mono = TestSignal(44100, 1, 30000);
  std::vector<int16_t> stereo;
  for (int16_t s : mono) {
    stereo.push_back(s);
    stereo.push_back(0);
  }
  const Encoded enc = EncodeSignal(stereo, 44100, 2, {44100, 1, 128000}, 16384);
  const FrameWalk walk = WalkFrames(enc.audio);
  ASSERT_TRUE(walk.complete);
  for (const FrameHeader& h : walk.headers) ASSERT_EQ(h.mode, kModeSingleChannel);
  const Decoded dec = DecodeAll(enc.audio);
  ASSERT_EQ(dec.channels, 1);
  // Drops the samples that encoding and decoding put in front, so that aligned[i] and mono[i]
  // stand for the same moment when their energies are summed over one range of indices.
  const std::vector<int16_t> aligned(dec.pcm.begin() + enc.delay, dec.pcm.end());
  double in = 0, out = 0;
  // Leaves out 2000 samples at either end of the 30000, where the codec's start and end would
  // disturb the level.
  for (size_t i = 2000; i < 28000; ++i) {
    in += static_cast<double>(mono[i]) * mono[i];
    out += static_cast<double>(aligned[i]) * aligned[i];
  }
  // The sums are energies, so the root of their ratio is a level. Half the amplitude gives a
  // quarter of the energy, and the root of 0.25 is 0.5. The tolerance of 0.1 leaves room for
  // coding loss.
  EXPECT_NEAR(std::sqrt(out / in), 0.5, 0.1) << "level of the downmix relative to the left channel";
}

TEST(EncoderVbrHeader, PlaceholderThenFinishedHeader) {
  EncoderPtr e = Make(44100, 2);
  const EncoderTargetFormat f{44100, 2, 128000};
  ASSERT_EQ(EncoderSetFormat(e.get(), &f), kEncoderOk);
  EncoderConfig* c = EncoderConfiguration(e.get());
  c->vbrQuality = 55;
  ASSERT_EQ(EncoderSetConfiguration(e.get(), c), kEncoderOk);
  std::vector<uint8_t> buffer(8192, 0);
  int32_t length = 0;
  // Asked for before any audio is encoded, so that a host can reserve the space at the start of
  // its file and overwrite it once the stream is complete.
  ASSERT_EQ(EncoderVbrHeader(e.get(), buffer.data(), 8192, &length), kEncoderOk);
  ASSERT_EQ(length, 522);
  // Checking starts at byte 36, where the VBRI tag of a finished header stands. A placeholder must
  // not be readable as a header, so the tag and the table after it are still zero.
  for (int i = 36; i < 522; ++i) ASSERT_EQ(buffer[i], 0) << "placeholder byte " << i;
  length = 0;
  // A buffer of 100 bytes is not an error. The length tells the host how much room to provide, and
  // it is set to 0 before each call so that an old 522 cannot pass for a new answer.
  EXPECT_EQ(EncoderVbrHeader(e.get(), buffer.data(), 100, &length), kEncoderOk);
  EXPECT_EQ(length, 522) << "length even when the buffer is short";
  length = 0;
  EXPECT_EQ(EncoderVbrHeader(e.get(), nullptr, 0, &length), kEncoderOk);
  EXPECT_EQ(length, 522);
  EXPECT_EQ(EncoderVbrHeader(e.get(), buffer.data(), 8192, nullptr), kEncoderFailure);
  const std::vector<int16_t> pcm = TestSignal(44100, 2, 20000);
  const Encoded enc = EncodeBlocks(e.get(), pcm.data(), pcm.size() * 2);
  VbriInfo v{};
  ASSERT_EQ(ReadVbriHeader(enc.header.data(), enc.header.size(), &v), ParseResult::Ok);
  EXPECT_EQ(v.quality, 55);
  // The header states the configuration's delay plus one whole frame of 1152 samples, 2257 in all.
  // A reader of the file thus gets a larger number than EncoderConfig reports.
  EXPECT_EQ(v.delay, 1105 + 1152);
  // The byte count covers the whole file, with the 522 bytes of the header frame included and not
  // just the audio behind it.
  EXPECT_EQ(v.bytes, 522 + enc.audio.size());
  // A new configuration starts a new, empty table.
  ASSERT_EQ(EncoderSetConfiguration(e.get(), c), kEncoderOk);
  // Cleared so that whatever stands at byte 36 afterwards comes from the next call and not from an
  // earlier one.
  std::fill(buffer.begin(), buffer.end(), 0);
  ASSERT_EQ(EncoderVbrHeader(e.get(), buffer.data(), 8192, &length), kEncoderOk);
  ASSERT_EQ(length, 522);
  EXPECT_NE(std::string(buffer.begin() + 36, buffer.begin() + 40), "VBRI");
}

}  // namespace

namespace {

// The mode is passed at creation and has no field set here, so comparing modes takes a new encoder
// each time. Make is visible because the unnamed namespace opened again here is the same one as
// above.
Encoded EncodeWith(int32_t mode, int32_t vbrQuality, const std::vector<int16_t>& pcm) {
  EncoderPtr e = Make(44100, 2, mode);
  const EncoderTargetFormat f{44100, 2, 128000};
  EXPECT_EQ(EncoderSetFormat(e.get(), &f), kEncoderOk);
  EncoderConfig* c = EncoderConfiguration(e.get());
  c->vbrQuality = vbrQuality;
  EXPECT_EQ(EncoderSetConfiguration(e.get(), c), kEncoderOk);
  return EncodeBlocks(e.get(), pcm.data(), pcm.size() * 2);
}

TEST(EncoderModes, CodecModesAndVbrQualityReachTheLibrary) {
  const std::vector<int16_t> pcm = TestSignal(44100, 2, 30000);
  // The three runs differ in nothing but the mode. Since the same input gives the same stream, as
  // the block size test requires, unequal audio shows that the mode reached the library.
  const Encoded fast = EncodeWith(0, 0, pcm), medium = EncodeWith(1, 0, pcm), best = EncodeWith(2, 0, pcm);
  EXPECT_NE(fast.audio, medium.audio);
  EXPECT_NE(medium.audio, best.audio);
  EXPECT_NE(fast.audio, best.audio);
  // Same bitrate, same frame count: the modes differ in effort only.
  EXPECT_EQ(fast.audio.size(), best.audio.size());
  const Encoded low = EncodeWith(0, 1, pcm), high = EncodeWith(0, 100, pcm);
  // Both sides are multiplied so that the comparison stays in whole numbers: the low quality
  // stream must be under three quarters of the high one. If quality 100 gives 40000 bytes, quality
  // 1 must stay below 30000.
  EXPECT_LT(low.audio.size() * 4, high.audio.size() * 3) << "quality 1 against 100";
}

}  // namespace
