// Encoder engine over libmp3lame. The library writes its bitstream into an
// internal stash; the engine hands out only whole frames that fit the caller's
// room, records them in the VBRI position table, and trims the frames of the
// final flush that lie wholly past the end of the input.
#include "engines/encoder.h"

#include <lame/lame.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "engines/float_environment.h"
#include "engines/library_quality.h"
#include "engines/live_list.h"
#include "engines/segments.h"
#include "engines/spin_lock.h"
#include "formats/frame_header.h"
#include "formats/sample_rates.h"
#include "formats/vbri.h"

namespace {

constexpr uint32_t kEncoderSignature = 0x4C33454E;  // "L3EN"
// The synthesis delay of a standard Layer III decoder, in samples.
constexpr int32_t kDecoderDelay = 529;
// Input is passed to the library in chunks of this many samples per channel,
// so that a host block of 16384 bytes is one library call even for mono
// 16-bit input; the library's copy of the input is sized for one chunk when
// a configuration is taken.
constexpr int kChunkSamples = 8192;
// The library's worst case for one chunk: 1.25 x samples + 7200.
constexpr size_t kChunkOutputBytes = kChunkSamples * 5 / 4 + 7200;
// Input is refused (consumed 0) while this much coded output waits for room.
constexpr size_t kStashLimit = 1 << 20;
constexpr size_t kStashReserve = 1 << 16;

}  // namespace

struct Encoder {
  uint32_t signature;
  LiveLink live;
  int32_t inputRate;
  int32_t inputChannels;
  int32_t codecMode;
  EncoderTargetFormat target;
  EncoderConfig config;   // edited in place by the caller
  EncoderConfig applied;  // the configuration in effect
  lame_global_flags* lame;
  int32_t outputRate;
  int32_t outputChannels;
  bool vbr;
  bool flushed;
  uint64_t samplesIn;       // per channel, at the input rate
  uint64_t framesOut;       // audio frames taken from the stash
  uint64_t framesNeeded;    // after the flush: frames that cover input and delay
  std::vector<uint8_t> stash;
  size_t stashStart;
  alignas(4) uint8_t carry[8];  // bytes of an incomplete sample frame
  int carryCount;
  float left[kChunkSamples];   // float input, clipped, one plane per channel
  float right[kChunkSamples];
  int16_t aligned[kChunkSamples * 2];  // 16-bit input that arrived at an odd address
  uint8_t chunkOut[kChunkOutputBytes];
  VbriPositionTable table;
  EncoderFormats formats;
  EncoderConfig requested;  // as the caller asked, the bandwidth unresolved: what a segment's instance takes on
  SegmentPipeline* pipeline;  // null: one library instance codes the whole save
  SegmentSplitter* splitter;
};

namespace {

LiveList g_liveEncoders;

// The library fills tables shared by all its instances while it takes on
// parameters (powers and logarithms, computed again at every set-up): one
// instance is set up at a time. Encoding threads read those tables
// meanwhile; what is written again is the same bits, as every set-up runs
// with the same floating-point settings (engines/float_environment.h).
SpinLock g_libraryLock;

Encoder* Checked(Encoder* encoder) {
  if (encoder == nullptr || !g_liveEncoders.Contains(encoder)) return nullptr;
  return encoder->signature == kEncoderSignature ? encoder : nullptr;
}

EncoderConfig DefaultConfig() {
  EncoderConfig c{};
  c.allowIntensity = 1;
  c.allowMidSide = 1;
  c.allowMono = 1;
  return c;
}

bool IsLayer3Bitrate(int32_t rate, int32_t bitrate) {
  MpegVersion version;
  if (!MpegVersionForRate(rate, &version)) return false;
  for (int index = 1; index <= 14; ++index) {
    if (Layer3Bitrate(version, index) == bitrate) return true;
  }
  return false;
}

// Rates at which the standard never pads: every frame length is a whole
// number of bytes. The library only follows the standard's rule, so "never
// pad" holds exactly at these rates, and "always pad" at none.
bool RateNeverPads(int32_t rate) { return rate != 44100 && rate != 22050 && rate != 11025; }

bool ConfigAcceptable(const Encoder* e, const EncoderConfig& c, const EncoderTargetFormat& target) {
  if (c.inputFormat != 0 && c.inputFormat != 1) return false;
  if (c.padding < 0 || c.padding > 2) return false;
  if (c.vbrQuality < 0 || c.vbrQuality > 100) return false;
  const bool vbr = c.vbrQuality > 0;
  const int32_t rate = vbr ? e->inputRate : target.sampleRate;
  if (!std::isfinite(c.bandwidth) || c.bandwidth < 0 || c.bandwidth > static_cast<float>(rate / 2)) return false;
  if (vbr && (rate < 16000 || !IsSupportedRate(rate))) return false;
  if (c.padding == 2) return false;
  if (c.padding == 1 && !RateNeverPads(rate)) return false;
  return true;
}

// How a configuration and format were taken on. A shortage of memory is not
// a refusal: the same request may well be taken once memory is free.
enum class Outcome { Taken, Refused, OutOfMemory };

// Makes a library instance for a configuration and format in *made; null
// unless Taken.
Outcome MakeLibrary(const Encoder* e, const EncoderConfig& c, int32_t rate, int32_t channels, int32_t bitrate,
                    lame_global_flags** made) {
  *made = nullptr;
  SpinGuard hold(g_libraryLock);
  const FloatEnvironment libraryFloats;
  lame_global_flags* gf = lame_init();
  if (gf == nullptr) return Outcome::OutOfMemory;  // its only failure is an allocation
  const bool vbr = c.vbrQuality > 0;
  bool ok = lame_set_in_samplerate(gf, e->inputRate) == 0;
  ok = ok && lame_set_num_channels(gf, e->inputChannels) == 0;
  ok = ok && lame_set_out_samplerate(gf, rate) == 0;
  // Mono from a stereo input is the library's downmix. Intensity stereo is
  // a permission this library never uses.
  const MPEG_mode mode = channels == 1 ? MONO : c.allowMidSide ? JOINT_STEREO : STEREO;
  ok = ok && lame_set_mode(gf, mode) == 0;
  ok = ok && lame_set_quality(gf, kLibraryCodecQuality[e->codecMode]) == 0;
  if (vbr) {
    ok = ok && lame_set_VBR(gf, vbr_default) == 0;
    ok = ok && lame_set_VBR_quality(gf, LibraryVbrQuality(c.vbrQuality)) == 0;
  } else {
    ok = ok && lame_set_VBR(gf, vbr_off) == 0;
    ok = ok && lame_set_brate(gf, bitrate / 1000) == 0;
  }
  if (c.bandwidth > 0) ok = ok && lame_set_lowpassfreq(gf, static_cast<int>(c.bandwidth + 0.5f)) == 0;
  // Every header bit is set explicitly: the library's own default for the
  // original bit is 1.
  ok = ok && lame_set_error_protection(gf, c.crc ? 1 : 0) == 0;
  ok = ok && lame_set_extension(gf, c.privateBit ? 1 : 0) == 0;
  ok = ok && lame_set_copyright(gf, c.copyrightBit ? 1 : 0) == 0;
  ok = ok && lame_set_original(gf, c.originalBit ? 1 : 0) == 0;
  ok = ok && lame_set_emphasis(gf, 0) == 0;
  // Our VBR files carry the VBRI header frame, not the library's own tag.
  ok = ok && lame_set_bWriteVbrTag(gf, 0) == 0;
  bool shortOfMemory = false;
  if (ok) {
    const int taken = lame_init_params(gf);
    shortOfMemory = taken == LAME_NOMEM;
    ok = taken >= 0;
  }
  if (ok && (lame_get_out_samplerate(gf) != rate || (!vbr && lame_get_brate(gf) * 1000 != bitrate))) ok = false;
  // The library sizes its copy of the input on the first call that passes
  // more samples than before. Sizing it here for a whole chunk keeps the
  // block-by-block path free of allocation; without sample pointers the call
  // returns right after sizing and codes nothing (-2 when memory is short).
  if (ok) {
    const int sized = lame_encode_buffer(gf, nullptr, nullptr, kChunkSamples, nullptr, 0);
    shortOfMemory = sized == -2;
    ok = sized == 0;
  }
  if (!ok) {
    lame_close(gf);
    return shortOfMemory ? Outcome::OutOfMemory : Outcome::Refused;
  }
  *made = gf;
  return Outcome::Taken;
}

// Back to one library instance; waits for the workers.
void DropSegments(Encoder* e) {
  delete e->splitter;
  e->splitter = nullptr;
  delete e->pipeline;
  e->pipeline = nullptr;
}

// Nothing taken, coded or flushed yet: the state of a fresh library instance.
void StartStream(Encoder* e) {
  e->flushed = false;
  e->samplesIn = 0;
  e->framesOut = 0;
  e->framesNeeded = 0;
  e->stash.clear();
  e->stashStart = 0;
  e->carryCount = 0;
}

// Takes on a configuration and format: a fresh library instance, an empty
// stash and position table; bandwidth and delay report the library's choices.
// Unless Taken, the instance is left as it was.
Outcome Apply(Encoder* e, const EncoderConfig& requested, const EncoderTargetFormat& target) {
  if (!ConfigAcceptable(e, requested, target)) return Outcome::Refused;
  const bool vbr = requested.vbrQuality > 0;
  const int32_t rate = vbr ? e->inputRate : target.sampleRate;
  const int32_t channels = vbr ? e->inputChannels : target.channels;
  lame_global_flags* gf = nullptr;
  const Outcome made = MakeLibrary(e, requested, rate, channels, target.bitrate, &gf);
  if (made != Outcome::Taken) return made;
  if (e->lame != nullptr) lame_close(e->lame);
  e->lame = gf;
  DropSegments(e);
  e->requested = requested;
  e->outputRate = rate;
  e->outputChannels = channels;
  e->vbr = vbr;
  StartStream(e);
  e->applied = requested;
  const int lowpass = lame_get_lowpassfreq(gf);
  e->applied.bandwidth = lowpass > 0 ? static_cast<float>(lowpass) : static_cast<float>(rate / 2);
  e->applied.delay = lame_get_encoder_delay(gf) + kDecoderDelay;
  e->config = e->applied;
  VbriTableReset(&e->table, vbr ? VbriHeaderFrameLength(rate) : 0);
  return Outcome::Taken;
}

void FillFormatList(Encoder* e);

bool Validate(const EncoderTargetFormat& f, int32_t inputRate, int32_t inputChannels) {
  if (!IsSupportedRate(f.sampleRate) || f.sampleRate > inputRate) return false;
  if (f.channels < 1 || f.channels > 2 || f.channels > inputChannels) return false;
  return IsLayer3Bitrate(f.sampleRate, f.bitrate);
}

// Full scale is +-32768; a NaN or a wild value must not reach the library.
float Clip(float v) { return std::isnan(v) ? 0.0f : std::min(32768.0f, std::max(-32768.0f, v)); }

// One loop per channel count, with no format or channel test inside, so the
// compiler can keep it tight.
void ClipMono(float* left, const uint8_t* bytes, int samples) {
  for (int i = 0; i < samples; ++i) {
    float v;
    std::memcpy(&v, bytes + static_cast<size_t>(i) * 4, sizeof v);
    left[i] = Clip(v);
  }
}

void ClipStereo(float* left, float* right, const uint8_t* bytes, int samples) {
  for (int i = 0; i < samples; ++i) {
    float v[2];
    std::memcpy(v, bytes + static_cast<size_t>(i) * 8, sizeof v);
    left[i] = Clip(v[0]);
    right[i] = Clip(v[1]);
  }
}

// Codes at most kChunkSamples whole sample frames; the library's result.
// 16-bit samples reach the library as they stand: it widens them to the
// same floats that float input on the 16-bit scale gives, so both formats
// code alike.
int EncodeChunk(Encoder* e, const uint8_t* bytes, int samples) {
  const int capacity = static_cast<int>(sizeof e->chunkOut);
  const bool stereo = e->inputChannels == 2;
  if (e->applied.inputFormat == 1) {
    if (stereo) {
      ClipStereo(e->left, e->right, bytes, samples);
      return lame_encode_buffer_float(e->lame, e->left, e->right, samples, e->chunkOut, capacity);
    }
    ClipMono(e->left, bytes, samples);
    return lame_encode_buffer_float(e->lame, e->left, e->left, samples, e->chunkOut, capacity);
  }
  const int16_t* pcm;
  if (reinterpret_cast<uintptr_t>(bytes) % alignof(int16_t) == 0) {
    pcm = reinterpret_cast<const int16_t*>(bytes);
  } else {
    std::memcpy(e->aligned, bytes, static_cast<size_t>(samples) * e->inputChannels * sizeof(int16_t));
    pcm = e->aligned;
  }
  // The library only reads the samples; its interface lacks the const.
  if (stereo) return lame_encode_buffer_interleaved(e->lame, const_cast<int16_t*>(pcm), samples, e->chunkOut, capacity);
  return lame_encode_buffer(e->lame, pcm, pcm, samples, e->chunkOut, capacity);
}

bool AppendToStash(Encoder* e, int produced) {
  if (produced < 0) return false;
  e->stash.insert(e->stash.end(), e->chunkOut, e->chunkOut + produced);
  return true;
}

bool EncodeSamples(Encoder* e, const uint8_t* bytes, int samples) {
  if (e->splitter != nullptr) {
    e->samplesIn += static_cast<uint64_t>(samples);
    return e->splitter->Take(bytes, samples, &e->stash);
  }
  const size_t frameBytes = static_cast<size_t>(e->inputChannels) * (e->applied.inputFormat == 0 ? 2 : 4);
  while (samples > 0) {
    const int n = std::min(samples, kChunkSamples);
    if (!AppendToStash(e, EncodeChunk(e, bytes, n))) return false;
    e->samplesIn += n;
    samples -= n;
    bytes += static_cast<size_t>(n) * frameBytes;
  }
  return true;
}

// Moves whole frames from the stash to out while they fit; -1 when the stash
// holds something that is not a frame.
int32_t Emit(Encoder* e, uint8_t* out, int32_t capacity) {
  // After the flush the segments still in flight come in one at a time, as
  // the stash empties.
  if (e->splitter != nullptr && e->flushed && e->stash.size() == e->stashStart) {
    e->stash.clear();
    e->stashStart = 0;
    if (!e->splitter->TakeNext(&e->stash) && e->splitter->Failed()) return -1;
  }
  int32_t written = 0;
  for (;;) {
    const size_t left = e->stash.size() - e->stashStart;
    if (left == 0) break;
    if (e->flushed && e->framesOut >= e->framesNeeded) {
      // Frames wholly past input and delay: decoders would only add silence.
      e->stashStart = e->stash.size();
      break;
    }
    FrameHeader h{};
    const uint8_t* frame = e->stash.data() + e->stashStart;
    if (ParseFrameHeader(frame, left, &h) != ParseResult::Ok || h.frameLength < kFrameHeaderSize) return -1;
    if (h.frameLength > left || static_cast<int32_t>(h.frameLength) > capacity - written) break;
    std::memcpy(out + written, frame, h.frameLength);
    written += static_cast<int32_t>(h.frameLength);
    e->stashStart += h.frameLength;
    ++e->framesOut;
    if (e->vbr) VbriRecordAudioFrame(&e->table, h.frameLength);
  }
  if (e->stashStart == e->stash.size()) {
    e->stash.clear();
    e->stashStart = 0;
  } else if (e->stashStart > kStashReserve / 2) {
    e->stash.erase(e->stash.begin(), e->stash.begin() + static_cast<std::ptrdiff_t>(e->stashStart));
    e->stashStart = 0;
  }
  return written;
}

bool Flush(Encoder* e) {
  e->flushed = true;
  e->carryCount = 0;  // an incomplete sample frame cannot be coded
  if (e->splitter != nullptr) {
    if (!e->splitter->Finish(&e->stash)) return false;
  } else {
    const int produced = lame_encode_flush(e->lame, e->chunkOut, sizeof e->chunkOut);
    if (!AppendToStash(e, produced)) return false;
  }
  if (e->outputRate == e->inputRate) {
    const uint64_t spf = static_cast<uint64_t>(Layer3SamplesPerFrameAtRate(e->outputRate));
    e->framesNeeded = (e->samplesIn + static_cast<uint64_t>(e->applied.delay) + spf - 1) / spf;
  } else {
    // The resampler's own delay is not known exactly: keep every frame.
    e->framesNeeded = UINT64_MAX;
  }
  return true;
}

}  // namespace

EncoderStatus EncoderCreate(Encoder** encoder, int32_t inputRate, int32_t inputChannels, int32_t codecMode) {
  if (encoder == nullptr) return kEncoderFailure;
  *encoder = nullptr;
  // Below the lowest supported rate no output format could be offered.
  if (inputRate < kSupportedRates.front() || inputRate > 192000 || inputChannels < 1 || inputChannels > 2)
    return kEncoderFormatRefused;
  if (codecMode < 0 || codecMode > 2) return kEncoderFormatRefused;
  Encoder* e = new (std::nothrow) Encoder{};
  if (e == nullptr) return kEncoderOutOfMemory;
  e->inputRate = inputRate;
  e->inputChannels = inputChannels;
  e->codecMode = codecMode;
  try {
    e->stash.reserve(kStashReserve);
  } catch (const std::bad_alloc&) {
    delete e;
    return kEncoderOutOfMemory;
  }
  g_liveEncoders.Add(&e->live, e);
  e->signature = kEncoderSignature;
  FillFormatList(e);
  // A usable start: the highest codable rate not above the input's, the
  // input's channels, 128 kbit/s (or the version's nearest lower bitrate).
  e->config = DefaultConfig();
  e->applied = e->config;
  int32_t rate = kSupportedRates.front();
  for (int32_t r : kSupportedRates) {
    if (r <= inputRate) rate = r;
  }
  e->target = {rate, inputChannels, rate >= 32000 ? 128000 : 64000};
  const Outcome start = Apply(e, e->config, e->target);
  if (start != Outcome::Taken) {
    EncoderDestroy(e);
    return start == Outcome::OutOfMemory ? kEncoderOutOfMemory : kEncoderFormatRefused;
  }
  *encoder = e;
  return kEncoderOk;
}

EncoderStatus EncoderSetFormat(Encoder* encoder, const EncoderTargetFormat* format) {
  Encoder* e = Checked(encoder);
  if (e == nullptr) return kEncoderInvalidInstance;
  if (format == nullptr) return kEncoderFailure;
  if (!Validate(*format, e->inputRate, e->inputChannels)) return kEncoderFormatRefused;
  EncoderConfig c = e->config;
  c.vbrQuality = 0;
  c.bandwidth = 0;
  const Outcome outcome = Apply(e, c, *format);
  if (outcome != Outcome::Taken) return outcome == Outcome::OutOfMemory ? kEncoderOutOfMemory : kEncoderFormatRefused;
  e->target = *format;
  return kEncoderOk;
}

EncoderConfig* EncoderConfiguration(Encoder* encoder) {
  Encoder* e = Checked(encoder);
  return e == nullptr ? nullptr : &e->config;
}

EncoderStatus EncoderSetConfiguration(Encoder* encoder, const EncoderConfig* config) {
  Encoder* e = Checked(encoder);
  if (e == nullptr) return kEncoderInvalidInstance;
  if (config == nullptr) return kEncoderFailure;
  const EncoderConfig requested = *config;
  // A constant-bitrate configuration needs a target format to code.
  if (requested.vbrQuality == 0 && e->target.sampleRate == 0) return kEncoderConfigurationRefused;
  const Outcome outcome = Apply(e, requested, e->target);
  if (outcome != Outcome::Taken) {
    // The configuration in effect stays, and says so.
    e->config = e->applied;
    return outcome == Outcome::OutOfMemory ? kEncoderOutOfMemory : kEncoderConfigurationRefused;
  }
  return kEncoderOk;
}

namespace {

// EncoderEncode once its arguments are known to be sound.
EncoderStatus Encode(Encoder* e, const uint8_t* bytes, int32_t byteCount, int32_t* consumed, uint8_t* out,
                     int32_t capacity, int32_t* written) {
  const FloatEnvironment libraryFloats;
  *written = Emit(e, out, capacity);
  if (*written < 0) return kEncoderFailure;
  if (byteCount == 0) {
    if (!e->flushed) {
      if (!Flush(e)) return kEncoderFailure;
      const int32_t more = Emit(e, out + *written, capacity - *written);
      if (more < 0) return kEncoderFailure;
      *written += more;
    }
    return kEncoderOk;
  }
  if (e->flushed) return kEncoderFlushed;  // nothing can follow the flush
  if (e->stash.size() - e->stashStart >= kStashLimit) return kEncoderOk;

  const int frameBytes = e->inputChannels * (e->applied.inputFormat == 0 ? 2 : 4);
  int32_t left = byteCount;
  if (e->carryCount > 0) {
    const int take = std::min(frameBytes - e->carryCount, left);
    std::memcpy(e->carry + e->carryCount, bytes, static_cast<size_t>(take));
    e->carryCount += take;
    bytes += take;
    left -= take;
    if (e->carryCount == frameBytes) {
      if (!EncodeSamples(e, e->carry, 1)) return kEncoderFailure;
      e->carryCount = 0;
    }
  }
  const int samples = left / frameBytes;
  if (!EncodeSamples(e, bytes, samples)) return kEncoderFailure;
  bytes += static_cast<size_t>(samples) * frameBytes;
  left -= samples * frameBytes;
  std::memcpy(e->carry + e->carryCount, bytes, static_cast<size_t>(left));
  e->carryCount += left;
  *consumed = byteCount;

  const int32_t more = Emit(e, out + *written, capacity - *written);
  if (more < 0) return kEncoderFailure;
  *written += more;
  return kEncoderOk;
}

}  // namespace

EncoderStatus EncoderEncode(Encoder* encoder, const void* pcm, int32_t byteCount, int32_t* consumed, uint8_t* out,
                            int32_t capacity, int32_t* written) {
  Encoder* e = Checked(encoder);
  if (consumed != nullptr) *consumed = 0;
  if (written != nullptr) *written = 0;
  if (e == nullptr || e->lame == nullptr) return kEncoderInvalidInstance;
  if (consumed == nullptr || written == nullptr || byteCount < 0) return kEncoderFailure;
  if ((out == nullptr && capacity > 0) || (pcm == nullptr && byteCount > 0)) return kEncoderFailure;
  int32_t n = 0;
  const EncoderStatus status =
      Encode(e, static_cast<const uint8_t*>(pcm), byteCount, consumed, out, std::max(capacity, 0), &n);
  // Frames handed out in a call that does not succeed are not the caller's to keep.
  if (status == kEncoderOk) *written = n;
  return status;
}

EncoderStatus EncoderVbrHeader(Encoder* encoder, uint8_t* buffer, int32_t capacity, int32_t* length) {
  Encoder* e = Checked(encoder);
  if (length != nullptr) *length = 0;
  if (e == nullptr) return kEncoderInvalidInstance;
  if (length == nullptr) return kEncoderFailure;
  if (!e->vbr) return kEncoderOk;
  const VbriFrameParams p = EncoderHeaderFrameParams(e->applied, e->outputRate, e->outputChannels);
  *length = static_cast<int32_t>(
      VbriBuildHeaderFrame(e->table, p, buffer, capacity > 0 ? static_cast<size_t>(capacity) : 0));
  return kEncoderOk;
}

VbriFrameParams EncoderHeaderFrameParams(const EncoderConfig& applied, int32_t rate, int32_t channels) {
  VbriFrameParams p{};
  p.sampleRate = rate;
  p.channels = channels;
  p.privateBit = applied.privateBit;
  p.copyrightBit = applied.copyrightBit;
  p.originalBit = applied.originalBit;
  // The header frame decodes to a frame of silence ahead of the audio.
  p.delay = applied.delay + Layer3SamplesPerFrameAtRate(rate);
  p.quality = applied.vbrQuality;
  return p;
}

const EncoderFormats* EncoderFormatList(Encoder* encoder) {
  Encoder* e = Checked(encoder);
  return e == nullptr ? nullptr : &e->formats;
}

void EncoderDestroy(Encoder* encoder) {
  Encoder* e = Checked(encoder);
  if (e == nullptr) return;
  g_liveEncoders.Remove(&e->live);
  DropSegments(e);
  if (e->lame != nullptr) lame_close(e->lame);
  e->signature = 0;
  delete e;
}

namespace {

// The format menu: for each rate, the bitrates people use at it, stereo
// first, rates and bitrates descending; 60 rows, within the 64 allowed.
struct MenuRow {
  int32_t rate;
  int32_t channels;
  int16_t kbps[8];
};
constexpr MenuRow kFormatMenu[] = {
    {48000, 2, {320, 256, 192, 128}},
    {44100, 2, {320, 256, 224, 192, 160, 128, 112, 96}},
    {32000, 2, {128, 96, 64}},
    {24000, 2, {96, 64, 48}},
    {22050, 2, {128, 96, 64, 56, 48}},
    {16000, 2, {64, 48, 32}},
    {12000, 2, {40, 32}},
    {11025, 2, {48, 32, 24}},
    {8000, 2, {24, 16}},
    {48000, 1, {160, 128}},
    {44100, 1, {160, 128, 96, 80, 64}},
    {32000, 1, {96, 64}},
    {24000, 1, {64, 48}},
    {22050, 1, {64, 56, 48, 40, 32}},
    {16000, 1, {48, 32, 24}},
    {12000, 1, {32, 24}},
    {11025, 1, {32, 24, 16}},
    {8000, 1, {24, 16, 8}},
};

void FillFormatList(Encoder* e) {
  e->formats.count = 0;
  for (const MenuRow& row : kFormatMenu) {
    if (row.rate > e->inputRate || row.channels > e->inputChannels) continue;
    for (int16_t kbps : row.kbps) {
      if (kbps == 0 || e->formats.count == kEncoderMaxFormats) break;
      e->formats.entries[e->formats.count++] = {row.rate, row.channels, kbps * 1000};
    }
  }
}

}  // namespace

namespace {

// Input is passed to a segment's instance in pieces of this many samples,
// with a look at the save's state between them.
constexpr int kSegmentPieceSamples = 4 * kChunkSamples;

// Moves the frames in w's stash to job->output, counting them in *frame:
// those from outputFrom on are kept. False when the stash holds something
// that is not a frame.
bool KeepFrames(Encoder* w, SegmentJob* job, int64_t* frame) {
  size_t at = w->stashStart;
  const size_t end = w->stash.size();
  while (at < end) {
    if (w->flushed && static_cast<uint64_t>(*frame) >= w->framesNeeded) {
      at = end;  // wholly past input and delay
      break;
    }
    FrameHeader h{};
    if (ParseFrameHeader(w->stash.data() + at, end - at, &h) != ParseResult::Ok || h.frameLength < kFrameHeaderSize)
      return false;
    if (h.frameLength > end - at) break;
    if (*frame >= job->outputFrom) {
      // Reserved for the most a segment can yield: no allocation here.
      if (job->output.size() + h.frameLength > job->output.capacity()) return false;
      job->output.insert(job->output.end(), w->stash.data() + at, w->stash.data() + at + h.frameLength);
    }
    at += h.frameLength;
    ++*frame;
  }
  w->stash.erase(w->stash.begin(), w->stash.begin() + static_cast<std::ptrdiff_t>(at));
  w->stashStart = 0;
  return true;
}

bool Finished(Encoder* w, bool ok) {
  if (w->lame != nullptr) lame_close(w->lame);
  delete w;
  return ok;
}

// A segment's own instance: the save's configuration, taken on afresh, told
// where its stream was cut and where the cuts of its reservoir lie.
bool EncodeSegment(const void* context, SegmentJob* job) {
  const Encoder* model = static_cast<const Encoder*>(context);
  Encoder* w = new (std::nothrow) Encoder{};
  if (w == nullptr) return false;
  bool ok = true;
  w->inputRate = model->inputRate;
  w->inputChannels = model->inputChannels;
  w->codecMode = model->codecMode;
  try {
    w->stash.reserve(kStashReserve);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  ok = ok && Apply(w, model->requested, model->target) == Outcome::Taken;
  if (ok) {
    const FloatEnvironment libraryFloats;
    ok = lame_set_frame_offset(w->lame, static_cast<int>(job->firstFrame)) == 0 &&
         lame_set_empty_reservoir_frame(w->lame, job->emptyReservoirFrame) == 0;
    const int frameBytes = w->inputChannels * (w->applied.inputFormat == 0 ? 2 : 4);
    const uint8_t* pcm = job->input.data();
    int64_t samples = static_cast<int64_t>(job->input.size()) / frameBytes;
    int64_t frame = 0;
    while (ok && samples > 0) {
      if (job->stopFrame > 0 && frame >= job->stopFrame) return Finished(w, true);
      if (job->cancel != nullptr && job->cancel->load(std::memory_order_relaxed)) ok = false;
      const int n = static_cast<int>(std::min<int64_t>(samples, kSegmentPieceSamples));
      ok = ok && EncodeSamples(w, pcm, n) && KeepFrames(w, job, &frame);
      pcm += static_cast<size_t>(n) * frameBytes;
      samples -= n;
    }
    ok = ok && Flush(w) && KeepFrames(w, job, &frame);
  }
  return Finished(w, ok);
}

}  // namespace

EncoderStatus EncoderUseSegments(Encoder* encoder, uint64_t announcedBytes, int32_t threads, int32_t* workers) {
  if (workers != nullptr) *workers = 0;
  Encoder* e = Checked(encoder);
  if (e == nullptr || e->lame == nullptr) return kEncoderInvalidInstance;
  if (threads < 1 || threads > kMaxSegmentThreads) return kEncoderFailure;
  if (e->samplesIn != 0 || e->flushed || e->carryCount != 0 || e->splitter != nullptr) return kEncoderOk;
  // A resampler's state and delay do not follow the cuts.
  if (e->outputRate != e->inputRate) return kEncoderOk;
  const int32_t bytesPerSample = e->inputChannels * (e->applied.inputFormat == 0 ? 2 : 4);
  if (announcedBytes / static_cast<uint64_t>(bytesPerSample) < static_cast<uint64_t>(kMinimumSegmentedSamples))
    return kEncoderOk;
  const SegmentPlan plan = SegmentPlanFor(Layer3SamplesPerFrameAtRate(e->outputRate), e->vbr);
  const size_t inputBytes = static_cast<size_t>(plan.framesPerSegment + plan.preRoll + plan.postRoll) *
                            static_cast<size_t>(plan.samplesPerFrame) * static_cast<size_t>(bytesPerSample);
  // The largest frame the save can have: its bitrate, or with VBR the
  // version's highest, padded.
  const MpegVersion version = e->outputRate >= 32000 ? MpegVersion::Mpeg1 : MpegVersion::Mpeg2;
  const int32_t topBitrate = e->vbr ? Layer3Bitrate(version, 14) : e->target.bitrate;
  const size_t frameBytes = static_cast<size_t>(plan.samplesPerFrame / 8) * static_cast<size_t>(topBitrate) /
                                static_cast<size_t>(e->outputRate) + 1;
  const size_t outputBytes =
      static_cast<size_t>(plan.framesPerSegment + plan.postRoll + kJoinLookBackFrames + 8) * frameBytes;
  SegmentPipeline* pipeline =
      SegmentPipeline::Create(threads, SegmentSlots(threads), inputBytes, outputBytes, &EncodeSegment, e);
  if (pipeline == nullptr) return kEncoderOk;  // one instance, as for a short save
  SegmentSplitter* splitter = new (std::nothrow) SegmentSplitter(pipeline, plan, bytesPerSample);
  bool reserved = splitter != nullptr && splitter->Reserve(frameBytes);
  try {
    // A segment's frames come into the stash at once; the close must not
    // fail for want of room for them.
    if (reserved) e->stash.reserve(outputBytes + kStashReserve);
  } catch (const std::bad_alloc&) {
    reserved = false;
  }
  if (!reserved) {
    delete splitter;
    delete pipeline;
    return kEncoderOk;
  }
  e->pipeline = pipeline;
  e->splitter = splitter;
  if (workers != nullptr) *workers = pipeline->Threads();
  return kEncoderOk;
}
