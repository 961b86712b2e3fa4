// A host that ends while the module still has work in hand. It loads the
// module named by ZEB_FILTER, then, as its argument says:
//   open     saves a short file, opens it as an input and opens an output
//            beside it, and ends without closing either handle
//   busy     ends while a second thread is inside WriteFilterOutput
//   long     ends while a save announced long enough for segments has its
//            workers coding, its handle open
//   longbusy ends while a second thread is inside WriteFilterOutput of such a save
// The second argument is the file, the third the settings folder.
// It prints "ending" just before ExitProcess; a crash or a hang at the
// module's detach shows as a missing status 0.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/filter_binding.h"
#include "tests/common/test_signal.h"

namespace {

filterhost::FilterExports g_exports;
HANDLE g_working;
int32_t g_announced = 0;
constexpr int32_t kLongSave = 1 << 30;

DWORD WINAPI EncodeForever(void* path) {
  int32_t block = 0;
  HGLOBAL out = g_exports.openOutput(static_cast<const char*>(path), 44100, 16, 2, g_announced, &block, 0);
  if (out == nullptr) return 1;
  const std::vector<uint8_t> pcm = zebtest::TestPcm(44100, 2, 16, block / 4);
  for (;;) {
    g_exports.writeOutput(out, pcm.data(), static_cast<int32_t>(pcm.size()));
    SetEvent(g_working);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* filter = std::getenv("ZEB_FILTER");
  if (argc < 4 || filter == nullptr) {
    std::printf("usage: exit_host open|busy FILE.mp3 SETTINGS-FOLDER (ZEB_FILTER set)\n");
    return 2;
  }
  const std::string path = argv[2];
  HMODULE module = filterhost::LoadFilterModule(filter, argv[3]);
  if (module == nullptr || filterhost::BindExports(module, &g_exports) != nullptr) {
    std::printf("cannot load %s\n", filter);
    return 2;
  }
  if (std::strcmp(argv[1], "open") == 0) {
    int32_t outBlock = 0;
    HGLOBAL saved = g_exports.openOutput(path.c_str(), 44100, 16, 2, 0, &outBlock, 0);
    if (saved == nullptr) {
      std::printf("cannot save %s\n", path.c_str());
      return 2;
    }
    const std::vector<uint8_t> tone = zebtest::TestPcm(44100, 2, 16, 11025);
    g_exports.writeOutput(saved, tone.data(), static_cast<int32_t>(tone.size()));
    g_exports.closeOutput(saved);
    int32_t rate = 0, block = 16384;
    int16_t bits = 0, channels = 0;
    HGLOBAL in = g_exports.openInput(path.c_str(), &rate, &bits, &channels, 0, &block);
    HGLOBAL out = g_exports.openOutput((path + ".out.mp3").c_str(), 44100, 16, 2, 0, &outBlock, 0);
    if (in == nullptr || out == nullptr) {
      std::printf("cannot open the handles\n");
      return 2;
    }
    std::vector<uint8_t> pcm(4096);
    g_exports.readInput(in, pcm.data(), static_cast<int32_t>(pcm.size()));
  } else if (std::strcmp(argv[1], "long") == 0) {
    int32_t block = 0;
    HGLOBAL out = g_exports.openOutput(path.c_str(), 44100, 16, 2, kLongSave, &block, 0);
    if (out == nullptr || block <= 0) {
      std::printf("cannot open the long save\n");
      return 2;
    }
    // Three segments' worth: the workers are busy with them as the process ends.
    const std::vector<uint8_t> pcm = zebtest::TestPcm(44100, 2, 16, block / 4);
    for (int i = 0; i < 3 * 30 * 44100 / (block / 4); ++i) g_exports.writeOutput(out, pcm.data(), block);
  } else if (std::strcmp(argv[1], "busy") == 0 || std::strcmp(argv[1], "longbusy") == 0) {
    if (std::strcmp(argv[1], "longbusy") == 0) g_announced = kLongSave;
    g_working = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, &EncodeForever, argv[2], 0, nullptr);
    // Two blocks done: the thread is in its loop, most of the time inside the export.
    if (thread == nullptr || WaitForSingleObject(g_working, 20000) != WAIT_OBJECT_0 ||
        WaitForSingleObject(g_working, 20000) != WAIT_OBJECT_0) {
      std::printf("the encoding thread did not start\n");
      return 2;
    }
  } else {
    std::printf("unknown mode %s\n", argv[1]);
    return 2;
  }
  std::printf("ending\n");
  std::fflush(stdout);
  ExitProcess(0);
}
