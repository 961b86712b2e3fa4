// The encode path as the output open and the writing exports drive it: a
// host format and a settings record of the fuzzer's choosing (every field,
// values a hand-edited settings file can hold included), or an engine
// configuration edited directly, then PCM in blocks of chosen sizes at odd
// addresses, 16-bit or float with NaN, infinities, denormals and huge
// values, into output buffers from one byte up, the flush and the header
// frame. Linked against a libmp3lame with its assertions on, so that any
// assertion input can reach ends the run.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "engines/encoder.h"
#include "export/mapping.h"
#include "formats/frame_header.h"
#include "settings/config.h"

namespace {

constexpr size_t kMaxPcmBytes = 6 * 1152 * 2 * 4;  // a few frames: each run stays quick
constexpr int kMaxCalls = 4096;
constexpr int32_t kMaxOutput = kOutputBufferSize + 1;

const int32_t kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000,
                          0,    -1,    7999,  44101, 96000, 192000, 192001, 1 << 30};

int32_t Field(FuzzedDataProvider& in, std::initializer_list<int32_t> usual) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return *(usual.begin() + in.ConsumeIntegralInRange<size_t>(0, usual.size() - 1));
    case 1: return in.ConsumeIntegralInRange<int32_t>(-2, 3);
    default: return in.ConsumeIntegral<int32_t>();
  }
}

// Listed rates, any rate around the range the engine takes, or any number at all.
int32_t Rate(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return in.ConsumeIntegral<int32_t>();
    case 1: return in.ConsumeIntegralInRange<int32_t>(7990, 192010);
    default: return kRates[in.ConsumeIntegralInRange<size_t>(0, sizeof kRates / sizeof kRates[0] - 1)];
  }
}

EncoderSettings Settings(FuzzedDataProvider& in) {
  EncoderSettings s{};
  s.inputRate = Rate(in);
  s.inputChannels = Field(in, {1, 2});
  s.bandwidth = Field(in, {0, 8000, 15500, 16000, 20000, 22050, 24000, 30000});
  s.vbr = Field(in, {0, 1});
  s.vbrQuality = Field(in, {0, 1, 50, 70, 100, 101});
  s.bitrate = Field(in, {8000, 32000, 64000, 128000, 160000, 256000, 320000, 384000});
  s.codec = Field(in, {0, 1, 2, 3});
  s.allowMidSide = Field(in, {0, 1});
  s.allowIntensity = Field(in, {0, 1});
  s.monoConversion = Field(in, {0, 1});
  s.crc = Field(in, {0, 1});
  s.originalBit = Field(in, {0, 1});
  s.copyrightBit = Field(in, {0, 1});
  s.privateBit = Field(in, {0, 1});
  s.padding = Field(in, {0, 1, 2});
  s.reserved = Field(in, {0});
  s.outputRate = Rate(in);
  s.outputChannels = Field(in, {1, 2});
  return s;
}

// The configuration fields as a caller may leave them, bandwidth included.
void EditConfiguration(FuzzedDataProvider& in, EncoderConfig* c) {
  c->inputFormat = Field(in, {0, 1});
  c->padding = Field(in, {0, 1, 2});
  c->allowIntensity = Field(in, {0, 1});
  c->allowMidSide = Field(in, {0, 1});
  c->allowMono = Field(in, {0, 1});
  c->crc = Field(in, {0, 1});
  c->vbrQuality = Field(in, {0, 1, 50, 100, 101});
  c->privateBit = Field(in, {0, 1});
  c->copyrightBit = Field(in, {0, 1});
  c->originalBit = Field(in, {0, 1});
  const float bandwidths[] = {0.0f, 1.0f, 4000.0f, 11025.0f, 16000.0f, 24000.0f, 1e30f, -1.0f,
                              std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::denorm_min()};
  c->bandwidth = in.ConsumeBool() ? bandwidths[in.ConsumeIntegralInRange<size_t>(0, 10)]
                                  : in.ConsumeFloatingPoint<float>();
  c->delay = in.ConsumeIntegral<int32_t>();
}

// A sample as the host may hand it over: mostly ordinary, often extreme.
void PutSample(FuzzedDataProvider& in, bool isFloat, uint8_t* at) {
  if (!isFloat) {
    const int16_t v = in.ConsumeIntegral<int16_t>();
    std::memcpy(at, &v, 2);
    return;
  }
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::denorm_min(),
                            -std::numeric_limits<float>::denorm_min(),
                            1e30f, -1e30f, std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                            32767.0f, -32768.0f, 32768.0f, 65536.0f, 0.0f, -0.0f};
  float v;
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: v = specials[in.ConsumeIntegralInRange<size_t>(0, sizeof specials / sizeof specials[0] - 1)]; break;
    case 1: {
      const uint32_t bits = in.ConsumeIntegral<uint32_t>();
      std::memcpy(&v, &bits, 4);
      break;
    }
    default: v = static_cast<float>(in.ConsumeIntegral<int16_t>()); break;
  }
  std::memcpy(at, &v, 4);
}

// Output of one call: whole frames only, within the room given.
void CheckFrames(const uint8_t* out, int32_t written, int32_t capacity) {
  if (written < 0 || written > capacity) std::abort();
  int32_t at = 0;
  while (at < written) {
    FrameHeader h{};
    if (ParseFrameHeader(out + at, static_cast<size_t>(written - at), &h) != ParseResult::Ok) std::abort();
    if (h.frameLength == 0 || static_cast<int32_t>(h.frameLength) > written - at) std::abort();
    at += static_cast<int32_t>(h.frameLength);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int32_t hostRate = Rate(in);
  const int32_t hostChannels = Field(in, {1, 2});
  const int32_t bits = in.ConsumeBool() ? 16 : 32;
  const EncoderSettings settings = Settings(in);
  const bool direct = in.ConsumeBool();

  Encoder* e = nullptr;
  const int32_t mode = in.ConsumeBool() ? CodecModeFor(settings) : Field(in, {0, 1, 2});
  if (EncoderCreate(&e, hostRate, hostChannels, mode) != kEncoderOk) {
    if (e != nullptr) std::abort();
    return 0;
  }
  EncoderTargetFormat target = TargetFormatFor(settings, hostRate, hostChannels);
  if (direct && in.ConsumeBool()) target = {Rate(in), Field(in, {1, 2}), Field(in, {32000, 64000, 128000, 320000})};
  EncoderSetFormat(e, &target);  // refused: the format in effect stays, and the run goes on with it
  EncoderConfig* config = EncoderConfiguration(e);
  if (config == nullptr) std::abort();
  if (direct)
    EditConfiguration(in, config);
  else
    ApplySettings(settings, bits, target.sampleRate, config);
  EncoderSetConfiguration(e, config);
  config = EncoderConfiguration(e);
  if (config == nullptr) std::abort();

  // The PCM in the format now in effect.
  const bool isFloat = config->inputFormat == 1;
  const size_t sampleBytes = isFloat ? 4 : 2;
  const size_t frameBytes = sampleBytes * static_cast<size_t>(hostChannels);
  const size_t pcmBytes = std::min(kMaxPcmBytes, in.ConsumeIntegralInRange<size_t>(0, kMaxPcmBytes) / frameBytes *
                                                     frameBytes + in.ConsumeIntegralInRange<size_t>(0, 3));
  std::vector<uint8_t> pcm(pcmBytes + 4);
  const size_t shift = in.ConsumeIntegralInRange<size_t>(0, 3);  // odd addresses
  for (size_t at = 0; at + sampleBytes <= pcmBytes; at += sampleBytes) PutSample(in, isFloat, &pcm[shift + at]);

  std::vector<uint8_t> out(kMaxOutput);
  size_t done = 0;
  for (int call = 0; call < kMaxCalls && done < pcmBytes; ++call) {
    const int32_t block = static_cast<int32_t>(
        std::min<size_t>(pcmBytes - done, in.ConsumeIntegralInRange<size_t>(1, kOutputBlockSize * 2 + 1)));
    const int32_t capacity = in.ConsumeIntegralInRange<int32_t>(0, kMaxOutput);
    int32_t consumed = -1, written = -1;
    const EncoderStatus s = EncoderEncode(e, &pcm[shift + done], block, &consumed, out.data(), capacity, &written);
    if (consumed < 0 || consumed > block) std::abort();
    CheckFrames(out.data(), written, capacity);
    if (s != kEncoderOk) break;
    done += static_cast<size_t>(consumed);
  }
  for (int call = 0; call < kMaxCalls; ++call) {
    const int32_t capacity = in.ConsumeIntegralInRange<int32_t>(0, kMaxOutput);
    int32_t consumed = -1, written = -1;
    const EncoderStatus s = EncoderEncode(e, nullptr, 0, &consumed, out.data(), capacity, &written);
    if (consumed != 0) std::abort();
    CheckFrames(out.data(), written, capacity);
    if (s != kEncoderOk || (written == 0 && capacity >= kOutputBufferSize)) break;
  }
  const int32_t capacity = in.ConsumeIntegralInRange<int32_t>(0, kHeaderScratchSize);
  int32_t length = -1;
  if (EncoderVbrHeader(e, out.data(), capacity, &length) == kEncoderOk && length < 0) std::abort();
  EncoderFormatList(e);
  EncoderDestroy(e);
  return 0;
}
