// How the encoder settings of a settings key become the engine's target
// format and configuration, and which sample type the host is asked
// to convert to. Pure computations, free of the Windows API.
#pragma once

#include <cstdint>

#include "engines/encoder.h"
#include "formats/vbri.h"
#include "settings/config.h"

constexpr int32_t kOutputBlockSize = 16384;      // PCM bytes per write the host is asked for
constexpr int32_t kOutputBufferSize = 32768;     // frames one block yields always fit
constexpr int32_t kHeaderScratchSize = 8192;     // room for the VBR header frame

// The nominal bitrate handed to the engine with VBR, from rate x channels;
// the record's own bitrate field (RecordedVbrBitrate) is not used for coding.
int32_t EngineVbrBitrate(int32_t sampleRate, int32_t channels);
// With VBR the host's own format; with constant bitrate the stored output format.
EncoderTargetFormat TargetFormatFor(const EncoderSettings& settings, int32_t hostRate, int32_t hostChannels);
// Fills the engine configuration from the settings; the delay stays as the engine set it.
void ApplySettings(const EncoderSettings& settings, int32_t bitsPerSample, int32_t targetRate,
                   EncoderConfig* config);

// What the VBR header frame says besides its table, from the configuration in
// effect. VBR codes at the host's rate and channel count.
VbriFrameParams HeaderFrameParams(const EncoderConfig& applied, int32_t hostRate, int32_t hostChannels);

// The rate the host should convert to: the stored output rate snapped onto
// the supported rates, or the highest of them for a key without stored settings.
int32_t SuggestedRate(bool stored, const EncoderSettings& settings);
// 16 for a width below 16, else 0 (keep what you have).
int16_t SuggestedBits(int16_t bitsPerSample);
// The PCM widths the engine takes: 16-bit integer and 32-bit float.
bool IsAcceptedSampleWidth(int32_t bitsPerSample);
