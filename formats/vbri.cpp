#include "formats/vbri.h"

#include <cstring>

#include "formats/frame_header.h"

namespace {

// The VBRI header's fields follow its tag one after another, each at the
// offset of the one before it plus that one's size (16-bit fields, the byte
// and frame counts 32-bit), counted from the start of the frame.
constexpr uint8_t kTag[4] = {'V', 'B', 'R', 'I'};
constexpr size_t kVersionOffset = kVbriTagOffset + sizeof kTag;
constexpr size_t kDelayOffset = kVersionOffset + 2;
constexpr size_t kQualityOffset = kDelayOffset + 2;
constexpr size_t kBytesOffset = kQualityOffset + 2;
constexpr size_t kFramesOffset = kBytesOffset + 4;
constexpr size_t kEntryCountOffset = kFramesOffset + 4;
constexpr size_t kScaleOffset = kEntryCountOffset + 2;
constexpr size_t kEntrySizeOffset = kScaleOffset + 2;
constexpr size_t kFramesPerEntryOffset = kEntrySizeOffset + 2;
constexpr size_t kTableOffset = kFramesPerEntryOffset + 2;
static_assert(kTableOffset == kVbriMinimumSize, "the table follows the fields");

// The header frame must hold the fields and 200 table entries of 2 bytes.
constexpr uint32_t kHeaderFrameMinimumLength = 36 + 22 + 2 * 200;
// Slots kept before the step doubles, and where the table is compacted.
constexpr int kHalfSlots = 200;
// The largest value of a 16-bit field, and of a 32-bit one.
constexpr uint64_t kMaxEntry = 0xFFFF;
constexpr uint64_t kMaxCount = 0xFFFFFFFF;

// Takes the lowest bitrate whose unpadded frame is longer than 458 bytes. For MPEG-1 at 44100 Hz,
// 128 kbit/s gives 417 bytes, which is too short, so 160 kbit/s with 522 bytes is chosen.
bool HeaderFrameFormat(int32_t sampleRate, MpegVersion* version, int* bitrateIndex, uint32_t* length) {
  if (SampleRateIndex(sampleRate) < 0 || !MpegVersionForRate(sampleRate, version)) return false;
  for (int index = 0; index <= 14; ++index) {
    const uint32_t l = Layer3FrameLength(*version, Layer3Bitrate(*version, index), sampleRate, 0);
    if (l > kHeaderFrameMinimumLength) {
      *bitrateIndex = index;
      *length = l;
      return true;
    }
  }
  return false;
}

void RecordPosition(VbriPositionTable* t, uint64_t position) {
  t->lastPosition = position;
  if (t->frames % t->step == 0) {
    t->positions[t->count++] = position;
    if (t->count == kHalfSlots) {
      t->step *= 2;
    } else if (t->count == kVbriPositionSlots) {
      // Keep every second of the first half (their step is now too fine) and
      // the whole second half, which was stored at the coarser step already.
      for (int i = 0; i < kHalfSlots / 2; ++i) t->positions[i] = t->positions[2 * i];
      for (int i = 0; i < kVbriPositionSlots - kHalfSlots; ++i) t->positions[kHalfSlots / 2 + i] = t->positions[kHalfSlots + i];
      t->count = kHalfSlots;
      t->step *= 2;
    }
  }
  ++t->frames;
}

// The positions of frames 0, step, 2 x step, ... among the frames recorded,
// in order; returns how many.
int ListedPositions(const VbriPositionTable& t, uint64_t* listed) {
  if (t.count < kHalfSlots) {
    for (int i = 0; i < t.count; ++i) listed[i] = t.positions[i];
    return t.count;
  }
  int n = 0;
  for (int i = 0; i < kHalfSlots; i += 2) listed[n++] = t.positions[i];
  for (int i = kHalfSlots; i < t.count; ++i) listed[n++] = t.positions[i];
  return n;
}

bool EntriesFit(const uint64_t* listed, int n, uint64_t scale) {
  for (int k = 1; k < n; ++k)
    if (listed[k] / scale - listed[k - 1] / scale > kMaxEntry) return false;
  return true;
}

// The smallest scale whose entries all fit 16 bits, 0 when none does. An
// entry holds at most one unit more than span / scale, so the search starts
// at the bound the longest span sets and moves on at most a step or two.
uint64_t ScaleFor(const uint64_t* listed, int n) {
  uint64_t longest = 0;
  for (int k = 1; k < n; ++k)
    if (listed[k] - listed[k - 1] > longest) longest = listed[k] - listed[k - 1];
  for (uint64_t scale = longest <= kMaxEntry ? 1 : (longest + kMaxEntry - 1) / kMaxEntry; scale <= kMaxEntry; ++scale)
    if (EntriesFit(listed, n, scale)) return scale;
  return 0;
}

}  // namespace

uint32_t VbriHeaderFrameLength(int32_t sampleRate) {
  MpegVersion version;
  int index = 0;
  uint32_t length = 0;
  return HeaderFrameFormat(sampleRate, &version, &index, &length) ? length : 0;
}

void VbriTableReset(VbriPositionTable* table, uint32_t headerLength) {
  std::memset(table, 0, sizeof *table);
  // RecordPosition takes the frame number modulo the step, so the zero left by memset would divide
  // by zero.
  table->step = 1;
  table->headerLength = headerLength;
}

void VbriRecordAudioFrame(VbriPositionTable* table, uint32_t frameBytes) {
  // The first audio frame also brings in the header frame at offset 0, which is why the frame
  // count includes it.
  if (table->frames == 0) RecordPosition(table, 0);
  // The position is the frame's start, so its own size is added only afterwards. A 522-byte header
  // with audio frames of 417 and 626 bytes gives the positions 0, 522 and 939.
  RecordPosition(table, table->headerLength + table->runningOffset);
  table->runningOffset += frameBytes;
  table->lastSize = frameBytes;
}

uint32_t VbriBuildHeaderFrame(const VbriPositionTable& table, const VbriFrameParams& params, uint8_t* buffer,
                              size_t capacity) {
  MpegVersion version;
  int bitrateIndex = 0;
  uint32_t length = 0;
  if (!HeaderFrameFormat(params.sampleRate, &version, &bitrateIndex, &length)) return 0;
  if (buffer == nullptr || capacity < length) return length;

  std::memset(buffer, 0, length);
  // Never a CRC here, nor padding, and no emphasis.
  FrameHeader header{};
  header.version = version;
  header.bitrateIndex = bitrateIndex;
  header.sampleRateIndex = SampleRateIndex(params.sampleRate);
  header.privateBit = params.privateBit;
  header.mode = params.channels == 1 ? kModeSingleChannel : kModeStereo;
  header.copyright = params.copyrightBit;
  header.original = params.originalBit;
  WriteFrameHeader(header, buffer);
  const uint64_t bytes = table.lastPosition + table.lastSize;
  // The placeholder; and for a stream the counts cannot hold, no claim at all.
  if (table.frames == 0 || table.frames > kMaxCount || bytes > kMaxCount) return length;

  uint64_t listed[kVbriPositionSlots];
  const int n = ListedPositions(table, listed);
  uint64_t scale = table.step <= kMaxEntry ? ScaleFor(listed, n) : 0;
  const int entries = scale != 0 && n > 0 ? n - 1 : 0;
  if (entries == 0) scale = 1;
  std::memcpy(buffer + kVbriTagOffset, kTag, sizeof kTag);
  WriteBE16(buffer + kVersionOffset, 1);
  WriteBE16(buffer + kDelayOffset, static_cast<uint16_t>(params.delay));
  WriteBE16(buffer + kQualityOffset, static_cast<uint16_t>(params.quality));
  WriteBE32(buffer + kBytesOffset, static_cast<uint32_t>(bytes));
  WriteBE32(buffer + kFramesOffset, static_cast<uint32_t>(table.frames));
  WriteBE16(buffer + kEntryCountOffset, static_cast<uint16_t>(entries));
  WriteBE16(buffer + kScaleOffset, static_cast<uint16_t>(scale));
  WriteBE16(buffer + kEntrySizeOffset, 2);
  WriteBE16(buffer + kFramesPerEntryOffset, static_cast<uint16_t>(entries > 0 ? table.step : 0));
  for (int k = 1; k <= entries; ++k) {
    const uint64_t entry = listed[k] / scale - listed[k - 1] / scale;
    WriteBE16(buffer + kTableOffset + 2 * (k - 1), static_cast<uint16_t>(entry));
  }
  return length;
}

ParseResult ReadVbriHeader(const uint8_t* frame, size_t length, VbriInfo* info) {
  if (frame == nullptr || length < kVbriTagOffset + sizeof kTag ||
      std::memcmp(frame + kVbriTagOffset, kTag, sizeof kTag) != 0) {
    return ParseResult::Absent;
  }
  if (length < kVbriMinimumSize) return ParseResult::Malformed;
  VbriInfo v{};
  v.version = ReadBE16(frame + kVersionOffset);
  v.delay = static_cast<int16_t>(ReadBE16(frame + kDelayOffset));
  v.quality = static_cast<int16_t>(ReadBE16(frame + kQualityOffset));
  v.bytes = ReadBE32(frame + kBytesOffset);
  v.frames = ReadBE32(frame + kFramesOffset);
  v.entryCount = ReadBE16(frame + kEntryCountOffset);
  v.scale = ReadBE16(frame + kScaleOffset);
  v.entrySize = ReadBE16(frame + kEntrySizeOffset);
  v.framesPerEntry = ReadBE16(frame + kFramesPerEntryOffset);
  // A frame header that does not parse leaves the length and rate at 0 without failing the read;
  // VbriCountsFit then rejects the result.
  FrameHeader header{};
  if (ParseFrameHeader(frame, length, &header) == ParseResult::Ok) {
    v.frameLength = header.frameLength;
    v.sampleRate = header.sampleRate;
  }
  // Written only on success, so info keeps its old contents after Absent or Malformed.
  if (info != nullptr) *info = v;
  return ParseResult::Ok;
}

bool VbriCountsFit(const VbriInfo& info, uint64_t streamBytes) {
  MpegVersion version;
  if (info.frameLength == 0 || !MpegVersionForRate(info.sampleRate, &version)) return false;
  const uint64_t slack = uint64_t{kVbriByteSlackFrames} * info.frameLength;
  const uint64_t bytes = info.bytes;
  // Slack is added on either side instead of subtracted, since an unsigned difference could wrap.
  // A 522-byte header frame allows 2088 bytes either way.
  if (bytes > streamBytes + slack || streamBytes > bytes + slack) return false;
  // Bounds for one frame: lowest bitrate unpadded, highest bitrate padded. For MPEG-1 at 44100 Hz
  // these are 104 and 1045 bytes, so 1000000 bytes hold at most 9615 frames, and 100 frames carry
  // at most 104500 bytes.
  const uint64_t shortest = Layer3FrameLength(version, Layer3Bitrate(version, 1), info.sampleRate, 0);
  const uint64_t longest = Layer3FrameLength(version, Layer3Bitrate(version, 14), info.sampleRate, 1);
  return info.frames > 0 && info.frames <= streamBytes / shortest && bytes <= info.frames * longest;
}
