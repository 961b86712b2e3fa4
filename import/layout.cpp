#include "import/layout.h"

#include "formats/file_tags.h"
#include "formats/id3v2.h"
#include "formats/id3v2_fields.h"

namespace {

static_assert(kSearchOverlap >= kConfirmingFrames * kFreeFormatFrameMax + kFrameHeaderSize,
              "the confirming frames in the overlap");
static_assert(kSampleWindow <= kSearchWindow && kSearchOverlap < kFirstSearchWindow, "windows");

struct FileReader {
  void* file;
  const InputFileOps& ops;
  uint64_t size;
};

uint32_t ReadAt(const FileReader& r, uint64_t offset, uint8_t* buffer, uint32_t count) {
  if (offset >= r.size) return 0;
  if (r.size - offset < count) count = static_cast<uint32_t>(r.size - offset);
  r.ops.seek(r.file, offset);
  return r.ops.read(r.file, buffer, count);
}

// The tag reader's view of the file: offsets from the tag's first byte.
struct TagAt {
  const FileReader* reader;
  uint64_t start;
};

size_t ReadTagBytes(void* context, uint64_t offset, uint8_t* buffer, size_t count) {
  const TagAt* t = static_cast<const TagAt*>(context);
  const uint32_t n = count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count);
  return ReadAt(*t->reader, t->start + offset, buffer, n);
}

// The first offset in [from, to] where a run of frames begins (FindFrameBetween),
// read in windows that overlap, so that every candidate is judged with the
// frames that confirm it in hand; only at the end of the file may they reach
// past the bytes. The first window is small: most files start with a frame.
bool SearchFrame(const FileReader& r, uint8_t* window, uint64_t from, uint64_t to, uint64_t* found) {
  uint32_t size = kFirstSearchWindow;
  for (uint64_t at = from; at <= to && at < r.size; size = kSearchWindow) {
    const uint32_t n = ReadAt(r, at, window, size);
    if (n == 0) return false;
    // A short read is the end of what can be had, whatever the size said.
    const bool last = at + n >= r.size || n < size;
    const uint32_t judged = last ? n : n - kSearchOverlap;
    const uint64_t span = to - at + 1;
    const size_t limit = span < judged ? static_cast<size_t>(span) : judged;
    size_t offset = 0;
    if (FindFrameBetween(window, n, 0, limit, &offset)) {
      *found = at + offset;
      return true;
    }
    if (last) return false;
    at += judged;
  }
  return false;
}

// A frame right where the stream is to begin, confirmed by the header behind
// it, as libmpg123 confirms the first frame of a stream.
bool FrameAt(const FileReader& r, uint8_t* window, uint64_t at) {
  const uint32_t n = ReadAt(r, at, window, kSearchOverlap);
  return n > 0 && FrameConfirmedAt(window, n, 0, kConfirmingFramesAtStart);
}

bool TagHeaderAt(const FileReader& r, uint64_t at, Id3v2Header* header) {
  uint8_t head[kId3v2HeaderSize];
  const uint32_t n = ReadAt(r, at, head, sizeof head);
  return ParseId3v2Header(head, n, header) == ParseResult::Ok;
}

// Where the frames of the tag at start end, its header's size aside.
uint64_t FramesEnd(const FileReader& r, uint64_t start) {
  TagAt tag = {&r, start};
  const Id3v2Source source = {&tag, ReadTagBytes};
  uint64_t end = 0;
  if (FindId3v2FramesEnd(source, r.size - start, &end) != ParseResult::Ok) end = kId3v2HeaderSize;
  return start + end;
}

// A frame of the stream whose first header is given.
bool SameStream(const FrameHeader& a, const FrameHeader& b) {
  return a.version == b.version && a.sampleRate == b.sampleRate && a.channels == b.channels;
}

// The whole frames of the stream back to back, from the first run of frames in
// the window whose first two are the stream's; false when there is none.
bool WalkWindow(const uint8_t* window, size_t n, const FrameHeader& first, uint32_t* frames, uint64_t* bytes,
                bool* oneBitrate) {
  size_t at = 0;
  FrameHeader h{};
  for (size_t from = 0;; from = at + 1) {
    if (!FindFrameBetween(window, n, from, n, &at)) return false;
    FrameHeader next{};
    if (ParseFrameHeader(window + at, n - at, &h) == ParseResult::Ok && SameStream(h, first) &&
        at + h.frameLength < n &&
        ParseFrameHeader(window + at + h.frameLength, n - at - h.frameLength, &next) == ParseResult::Ok &&
        SameStream(next, first))
      break;
  }
  *frames = 0;
  *bytes = 0;
  while (ParseFrameHeader(window + at, n - at, &h) == ParseResult::Ok && SameStream(h, first) &&
         h.frameLength <= n - at) {
    ++*frames;
    *bytes += h.frameLength;
    if (h.bitrateIndex != first.bitrateIndex) *oneBitrate = false;
    at += h.frameLength;
    if (at + kFrameHeaderSize > n) break;
  }
  return *frames > 0;
}

}  // namespace

bool LocateFirstFrame(void* file, const InputFileOps& ops, uint8_t* window, uint64_t* offset) {
  const FileReader r = {file, ops, ops.size(file)};
  *offset = 0;
  uint64_t at = 0;
  for (int tags = 0; tags < kLeadingTagsMax; ++tags) {
    Id3v2Header header{};
    if (!TagHeaderAt(r, at, &header)) break;
    const uint64_t declared = at + header.tagSize;
    Id3v2Header next{};
    if (declared < r.size && FrameAt(r, window, declared)) {
      *offset = declared;
      return true;
    }
    if (declared < r.size && TagHeaderAt(r, declared, &next)) {
      at = declared;
      continue;
    }
    // The size lands on no frame: past the end of the file, in the audio, or
    // short of the tag's own frames. Where those end, the audio begins.
    const uint64_t walked = FramesEnd(r, at);
    if (walked != declared && TagHeaderAt(r, walked, &next)) {
      at = walked;
      continue;
    }
    if (FrameAt(r, window, walked)) {
      *offset = walked;
      return true;
    }
    const uint64_t tagEnd = walked > declared ? walked : declared;
    return SearchFrame(r, window, walked, tagEnd + kLeadingJunkMax, offset);
  }
  if (FrameAt(r, window, at)) {
    *offset = at;
    return true;
  }
  return SearchFrame(r, window, at, at + kLeadingJunkMax, offset);
}

size_t ReadFileBytes(void* fileBytes, uint64_t offset, uint8_t* buffer, size_t count) {
  const FileBytes* f = static_cast<const FileBytes*>(fileBytes);
  const FileReader r = {f->file, *f->ops, f->size};
  TagAt whole = {&r, 0};
  return ReadTagBytes(&whole, offset, buffer, count);
}

BitrateSample SampleFrames(void* file, const InputFileOps& ops, uint8_t* window, const FrameHeader& first,
                           uint64_t audioStart, uint64_t audioEnd) {
  const FileReader r = {file, ops, audioEnd};
  BitrateSample sample{};
  sample.oneBitrate = true;
  if (audioEnd <= audioStart) return sample;
  const uint64_t span = audioEnd - audioStart;
  double perByte = 0;
  int counted = 0;
  for (int i = 0; i < kSamplePlaces; ++i) {
    // The middle of stretch i, in 64 bits up to far beyond any file; a window
    // that would reach past the audio ends where it ends.
    uint64_t at = audioStart + span / (2 * kSamplePlaces) * (2 * i + 1) +
                  span % (2 * kSamplePlaces) * (2 * i + 1) / (2 * kSamplePlaces);
    if (span >= kSampleWindow && audioEnd - at < kSampleWindow) at = audioEnd - kSampleWindow;
    const uint32_t n = ReadAt(r, at, window, kSampleWindow);
    uint32_t frames = 0;
    uint64_t bytes = 0;
    if (WalkWindow(window, n, first, &frames, &bytes, &sample.oneBitrate)) {
      ++sample.places;
      sample.frames += frames;
      perByte += static_cast<double>(frames) / static_cast<double>(bytes);
      ++counted;
    } else if (n == kSampleWindow) {
      // A whole window without a frame of the stream (zeros padding the file,
      // damage, another stream joined on) holds none of its frames.
      ++counted;
    }
  }
  if (sample.places > 0) sample.framesPerByte = perByte / counted;
  return sample;
}
