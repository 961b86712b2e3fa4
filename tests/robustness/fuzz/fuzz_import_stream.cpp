// The whole reading path over any bytes held in memory: probe, open (the
// first frame behind tags and junk, the tags at the end, VBRI and Xing
// checks, the frames sampled across the stream, opening scan, estimate) and
// delivery to the end; the probe and the open agree. Output must stay bounded: no Layer III frame yields
// more than about a hundred bytes of PCM per byte of input, and the scan's
// silence is at most four average chunks.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "import/stream.h"

namespace {

struct MemoryFile {
  const uint8_t* bytes;
  size_t size;
  size_t position;
};

uint32_t MemoryRead(void* file, uint8_t* buffer, uint32_t count) {
  MemoryFile* f = static_cast<MemoryFile*>(file);
  const size_t n = std::min<size_t>(count, f->size - f->position);
  if (n > 0) std::memcpy(buffer, f->bytes + f->position, n);
  f->position += n;
  return static_cast<uint32_t>(n);
}

void MemoryPutBack(void* file, uint32_t count) {
  MemoryFile* f = static_cast<MemoryFile*>(file);
  if (count > f->position) std::abort();  // put back more than was read
  f->position -= count;
}

void MemorySeek(void* file, uint64_t offset) {
  MemoryFile* f = static_cast<MemoryFile*>(file);
  f->position = offset < f->size ? static_cast<size_t>(offset) : f->size;
}

uint64_t MemorySize(void* file) { return static_cast<MemoryFile*>(file)->size; }

const InputFileOps kMemoryOps = {MemoryRead, MemoryPutBack, MemorySeek, MemorySize};
constexpr int32_t kBlock = 28672;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> readBuffer(kReadUnit), staging(kStagingSize), pcm(kStagingSize),
      out(kBlock);

  MemoryFile probeFile = {data, size, 0};
  const bool understood = ProbeStream(&probeFile, kMemoryOps, readBuffer.data(), pcm.data());

  MemoryFile file = {data, size, 0};
  InputRecord record{};
  record.file = &file;
  record.readBuffer = readBuffer.data();
  record.stagingBuffer = staging.data();
  if (!DecoderSucceeded(DecoderCreate(&record.decoder))) return 0;
  StreamStart start{};
  const bool opened = BeginStream(&record, kMemoryOps, &start) && RunOpeningScan(&record, kMemoryOps);
  if (opened != understood) std::abort();  // the probe and the open give one answer
  if (opened) {
    if (start.audioBytes > size) std::abort();
    FinishEstimate(&record, &start, start.audioBytes);
    if (record.channels != 1 && record.channels != 2) std::abort();
    const uint64_t bound = 100 * uint64_t{size} + 2 * uint64_t{kStagingSize};
    uint64_t delivered = 0;
    for (;;) {
      const int32_t n = DeliverPcm(&record, kMemoryOps, out.data(), kBlock);
      if (n < 0 || n > kBlock) std::abort();
      delivered += static_cast<uint64_t>(n);
      if (delivered > bound) std::abort();  // output out of all proportion to the input
      if (n < kBlock) break;
    }
  }
  DecoderDestroy(record.decoder);
  return 0;
}
