// Our 32-bit engine builds as whole programs, so that scripts/bench_measure.py can time
// them against the distribution's native command-line tools on the same files.
// Commands: bench/engine_work.h.
#include <windows.h>

#include "bench/bench_util.h"

namespace {

int Encode(const char* in, const char* out, int kbps, int quality) {
  zebbench::WavData wav;
  if (!zebbench::ReadWav(zebbench::WindowsPath(in).c_str(), &wav)) return 1;
  const zebbench::LameSettings s = zebbench::ToolEncodeSettings(wav.sampleRate, wav.channels, kbps, quality);
  return zebbench::EncodeWithLibrary(s, wav.pcm.data(), wav.pcm.size(), zebbench::kToolEncodeBlock,
                                     zebbench::WindowsPath(out).c_str())
             ? 0
             : 1;
}

int Decode(const char* in, const char* out) {
  return zebbench::DecodeWithLibrary(zebbench::WindowsPath(in).c_str(), zebbench::kToolDecodeBlock, nullptr,
                                     zebbench::WindowsPath(out).c_str())
             ? 0
             : 1;
}

// Stays until its standard input ends: a wine program that lives through a
// whole benchmark run keeps wine's own background programs running, so that
// every timed program starts alike rather than some paying for their start.
int WaitForInputEnd() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[64];
  DWORD got = 0;
  while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got != 0) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && lstrcmpA(argv[1], "wait") == 0) return WaitForInputEnd();
  return zebbench::RunEngineTool({"engine_tool", Encode, Decode}, argc, argv);
}
