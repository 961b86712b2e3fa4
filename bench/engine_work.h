// The engine libraries driven directly, as the benchmark programs drive them
// on Windows and natively alike; where the bytes go is the caller's.
#pragma once

#include <lame/lame.h>
#include <mpg123.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zebbench {

// A 16-bit PCM WAV file held in memory.
struct WavData {
  int32_t sampleRate = 0;
  int16_t channels = 0;
  std::vector<uint8_t> pcm;
};
// False (with a message on stderr) when the file is not 16-bit PCM WAV.
bool ReadWav(const char* path, WavData* wav);

// The encoding library's settings for one save, as the engine adapter sets them.
struct LameSettings {
  int32_t inputRate;
  int32_t inputChannels;
  int32_t outputRate;
  int32_t outputChannels;
  int32_t bitrate;  // bit/s; constant bitrate when vbrQuality is 0
  int32_t vbrQuality;
  int32_t quality;  // the library's algorithm quality, 0 best .. 9 fastest
  int32_t lowpass;  // Hz, 0 = library's choice
  bool jointStereo;
  bool crc;
  bool copyrightBit;
  bool originalBit;
  bool privateBit;
};

// Receives each piece of output; false stops the work.
using OutputSink = bool (*)(void* context, const uint8_t* data, size_t count);

// The engine tools' work, the same in our 32-bit build and in the
// distribution's: constant bitrate, joint stereo, the command-line tool's
// original bit, in these block sizes.
constexpr int32_t kToolEncodeBlock = 16384;
constexpr int32_t kToolDecodeBlock = 32768;
LameSettings ToolEncodeSettings(int32_t rate, int32_t channels, int32_t kbps, int32_t quality);

// False when the library refuses the settings.
bool ConfigureLame(lame_t lame, const LameSettings& settings);
// Encodes pcm (16-bit interleaved) in blocks of blockSize bytes, loops times
// over, then flushes. The library must be configured for these channels.
bool EncodeBlocks(lame_t lame, int32_t channels, const uint8_t* pcm, size_t bytes, int32_t blockSize, int loops,
                  OutputSink sink, void* context);
// Reads an opened stream to its end in blocks of blockSize bytes of PCM.
bool DecodeBlocks(mpg123_handle* handle, int32_t blockSize, OutputSink sink, void* context);

// The commands of both engine tools, each tool with its own files:
//   <name> encode <in.wav> <out.mp3> <kbit/s> <quality 0..9>
//   <name> decode <in.mp3> <out.pcm>
//   <name> nop            (the process start alone)
//   <name> info           (the synthesis the decoding library chose on this CPU)
struct EngineTool {
  const char* name;
  int (*encode)(const char* in, const char* out, int kbps, int quality);
  int (*decode)(const char* in, const char* out);
};
int RunEngineTool(const EngineTool& tool, int argc, char** argv);

}  // namespace zebbench
