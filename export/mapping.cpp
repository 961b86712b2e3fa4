/*
 * Turns stored encoder settings and the host's sample format into the values the engine is set up
 * with, and into the format suggested to the host. The target format is chosen first, because its
 * sample rate then limits the bandwidth in ApplySettings.
 */
#include "export/mapping.h"

#include "formats/frame_header.h"
#include "formats/sample_rates.h"

// 44100 Hz stereo gives 88200 and so 256000; 22050 Hz stereo and 44100 Hz mono both give 44100 and
// so 128000. The 64-bit product cannot overflow.
int32_t EngineVbrBitrate(int32_t sampleRate, int32_t channels) {
  const int64_t load = static_cast<int64_t>(sampleRate) * channels;
  if (load >= 88200) return 256000;
  if (load >= 44100) return 128000;
  if (load >= 22050) return 64000;
  if (load >= 11025) return 32000;
  return 24000;
}

EncoderTargetFormat TargetFormatFor(const EncoderSettings& settings, int32_t hostRate, int32_t hostChannels) {
  if (settings.vbr != 0) return {hostRate, hostChannels, EngineVbrBitrate(hostRate, hostChannels)};
  return {settings.outputRate, settings.outputChannels, settings.bitrate};
}

void ApplySettings(const EncoderSettings& settings, int32_t bitsPerSample, int32_t targetRate,
                   EncoderConfig* config) {
  // Any other width leaves the engine's input format as it was, so callers check
  // IsAcceptedSampleWidth beforehand.
  if (bitsPerSample == 16) config->inputFormat = 0;
  if (bitsPerSample == 32) config->inputFormat = 1;
  config->padding = ValidPadding(settings.padding);
  config->allowIntensity = settings.allowIntensity;
  config->allowMidSide = settings.allowMidSide;
  config->allowMono = settings.monoConversion;
  config->crc = settings.crc;
  // 0 means constant bitrate here, so a stored quality below 1 is raised to 1 to keep VBR on.
  config->vbrQuality = settings.vbr != 0 ? (settings.vbrQuality < 1 ? 1 : settings.vbrQuality) : 0;
  config->privateBit = settings.privateBit;
  config->copyrightBit = settings.copyrightBit;
  config->originalBit = settings.originalBit;
  // No signal exists above half the sample rate: at 22050 Hz the bandwidth is capped at 11025.
  const int32_t half = targetRate / 2;
  config->bandwidth = static_cast<float>(settings.bandwidth > half ? half : settings.bandwidth);
}

VbriFrameParams HeaderFrameParams(const EncoderConfig& applied, int32_t hostRate, int32_t hostChannels) {
  return EncoderHeaderFrameParams(applied, hostRate, hostChannels);
}

int32_t SuggestedRate(bool stored, const EncoderSettings& settings) {
  if (!stored) return kHighestSupportedRate;
  // Snapping lowers anything above the highest rate to it and also puts the
  // rate of a damaged entry onto the list: the host would convert to 7999 Hz
  // in vain.
  return SnapRate(settings.outputRate);
}

int16_t SuggestedBits(int16_t bitsPerSample) { return bitsPerSample < 16 ? 16 : 0; }

bool IsAcceptedSampleWidth(int32_t bitsPerSample) { return bitsPerSample == 16 || bitsPerSample == 32; }
