// engine_tool's work done natively by the distribution's own 32-bit builds
// of the engine libraries (Debian's i386 libmpg123 and libmp3lame): the fair
// anchor for our 32-bit builds, which run the same work under wine. Built
// with i686-linux-gnu-g++ against the i386 packages, not by the cross build.
// Commands: bench/engine_work.h.
#include <cstdio>

#include "bench/engine_work.h"

namespace {

bool WriteTo(void* file, const uint8_t* data, size_t count) {
  return std::fwrite(data, 1, count, static_cast<std::FILE*>(file)) == count;
}

int Encode(const char* in, const char* out, int kbps, int quality) {
  zebbench::WavData wav;
  if (!zebbench::ReadWav(in, &wav)) return 1;
  std::FILE* file = std::fopen(out, "wb");
  lame_t lame = lame_init();
  bool ok = file != nullptr && lame != nullptr &&
            zebbench::ConfigureLame(lame, zebbench::ToolEncodeSettings(wav.sampleRate, wav.channels, kbps, quality)) &&
            zebbench::EncodeBlocks(lame, wav.channels, wav.pcm.data(), wav.pcm.size(), zebbench::kToolEncodeBlock, 1,
                                   WriteTo, file);
  if (lame != nullptr) lame_close(lame);
  if (file != nullptr && std::fclose(file) != 0) ok = false;
  return ok ? 0 : 1;
}

int Decode(const char* in, const char* out) {
  std::FILE* file = std::fopen(out, "wb");
  mpg123_handle* handle = mpg123_new(nullptr, nullptr);
  if (handle != nullptr) mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  bool ok = file != nullptr && handle != nullptr && mpg123_open(handle, in) == MPG123_OK &&
            zebbench::DecodeBlocks(handle, zebbench::kToolDecodeBlock, WriteTo, file);
  if (handle != nullptr) {
    mpg123_close(handle);
    mpg123_delete(handle);
  }
  if (file != nullptr && std::fclose(file) != 0) ok = false;
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return zebbench::RunEngineTool({"engine_tool_i386", Encode, Decode}, argc, argv); }
