// Our 32-bit engine builds as whole programs, so that scripts/bench.py can time
// them against the distribution's native command-line tools on the same files.
//
//   engine_tool encode <in.wav> <out.mp3> <kbit/s> <quality 0..9>
//   engine_tool decode <in.mp3> <out.pcm>
//   engine_tool nop            (the process start alone)
//   engine_tool info           (the synthesis the decoding library chose on this CPU)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <lame/lame.h>
#include <mpg123.h>

#include "bench/bench_util.h"

namespace {

int Encode(const char* in, const char* out, int kbps, int quality) {
  zebbench::WavData wav;
  if (!zebbench::ReadWav(zebbench::WindowsPath(in).c_str(), &wav)) return 1;
  zebbench::LameSettings s{};
  s.inputRate = wav.sampleRate;
  s.inputChannels = wav.channels;
  s.outputRate = wav.sampleRate;
  s.outputChannels = wav.channels;
  s.bitrate = kbps * 1000;
  s.quality = quality;
  s.jointStereo = true;
  s.originalBit = true;  // the command-line tool's default
  constexpr int32_t kBlock = 16384;
  return zebbench::EncodeWithLibrary(s, wav.pcm.data(), wav.pcm.size(), kBlock, zebbench::WindowsPath(out).c_str()) ? 0 : 1;
}

int Decode(const char* in, const char* out) {
  constexpr int32_t kBlock = 32768;
  return zebbench::DecodeWithLibrary(zebbench::WindowsPath(in).c_str(), kBlock, nullptr, zebbench::WindowsPath(out).c_str()) ? 0 : 1;
}

int Info() {
  mpg123_init();
  mpg123_handle* handle = mpg123_new(nullptr, nullptr);
  std::printf("mpg123 decoder %s; lame %s\n",
              handle != nullptr ? mpg123_current_decoder(handle) : "none", get_lame_version());
  if (handle != nullptr) mpg123_delete(handle);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "nop") return 0;
  if (command == "info") return Info();
  if (command == "encode" && argc == 6) return Encode(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  if (command == "decode" && argc == 4) return Decode(argv[2], argv[3]);
  std::fprintf(stderr, "usage: engine_tool encode <in.wav> <out.mp3> <kbit/s> <quality> | decode <in.mp3> <out.pcm> | nop | info\n");
  return 2;
}
