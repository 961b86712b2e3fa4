/*
 * Reads and writes the fixed-layout parts of an ID3v2 tag. Header and footer share one parser and
 * one writer that differ only in the id, and the walk over consecutive tags builds on that parser.
 * The frame functions take the major version as an argument, because id length, size coding and
 * flag bits depend on it. They check an id and a size but leave it to the caller to compare the
 * size with the bytes left. The cursor is the one part with state: its position and a window of
 * bytes read ahead from the source.
 */
#include "formats/id3v2.h"

#include <cstring>

namespace {

// The header's fields follow its id byte by byte, the footer's alike
// behind its own id; the size ends the header.
constexpr size_t kIdSize = sizeof kId3v2Id;
// ParseFields and WriteFields use offsets derived from the header's id for the footer too, which
// holds only while both ids have the same length.
static_assert(sizeof kId3v2FooterId == kIdSize, "the footer's id is as long as the header's");
// The offsets come out as id 0 to 2, major 3, revision 4, flags 5 and size 6 to 9.
constexpr size_t kMajorOffset = kIdSize;
constexpr size_t kRevisionOffset = kMajorOffset + 1;
constexpr size_t kFlagsOffset = kRevisionOffset + 1;
constexpr size_t kSizeOffset = kFlagsOffset + 1;
constexpr size_t kSizeBytes = 4;
static_assert(kSizeOffset + kSizeBytes == kId3v2HeaderSize, "the size ends the header");

// Frame headers: the size behind the id, in 2.3 and 2.4 then status and format.
constexpr size_t kV22FrameSizeBytes = 3;
// With a 4-byte id the size is at 4 to 7, the status at 8 and the format at 9.
constexpr size_t kFrameSizeOffset = Id3v2FrameIdSize(3);
constexpr size_t kFrameStatusOffset = kFrameSizeOffset + 4;
constexpr size_t kFrameFormatOffset = kFrameStatusOffset + 1;
static_assert(kFrameFormatOffset + 1 == kId3v2FrameHeaderMax, "the format flags end the header");
static_assert(Id3v2FrameIdSize(2) + kV22FrameSizeBytes == Id3v2FrameHeaderSize(2), "the size ends a 2.2 header");
// The flags each version defines.
constexpr uint8_t kV23StatusFlags = 0xE0;  // tag alter, file alter, read only
constexpr uint8_t kV23FormatFlags = kId3v2V23Compressed | kId3v2V23Encrypted | kId3v2V23Grouped;
constexpr uint8_t kV24StatusFlags = 0x70;  // tag alter, file alter, read only
constexpr uint8_t kV24FormatFlags =
    kId3v2V24Grouped | kId3v2V24Compressed | kId3v2V24Encrypted | kId3v2V24Unsync | kId3v2V24DataLength;

// The bytes given are the id, or as much of it as they reach.
bool StartsWith(const uint8_t* data, size_t length, const char* id) {
  // A shorter buffer is compared only as far as it goes, so "ID" alone matches and can be told
  // from bytes that are no tag. Zero bytes would match too; both callers rule that out first.
  size_t n = length < kIdSize ? length : kIdSize;
  return std::memcmp(data, id, n) == 0;
}

ParseResult ParseFields(const uint8_t* data, size_t length, const char* id, Id3v2Header* out) {
  if (data == nullptr || length == 0 || !StartsWith(data, length, id)) return ParseResult::Absent;
  if (length < kId3v2HeaderSize) return ParseResult::Malformed;
  if (data[kMajorOffset] == 0xFF || data[kRevisionOffset] == 0xFF) return ParseResult::Malformed;
  Id3v2Header h{};
  if (!ReadSyncsafe32(data + kSizeOffset, &h.bodySize)) return ParseResult::Malformed;
  h.major = data[kMajorOffset];
  h.revision = data[kRevisionOffset];
  h.flags = data[kFlagsOffset];
  // Only version 4 has a footer; read into an older tag, the flag would swallow the start of the next frame.
  h.footer = h.major == kId3v2FooterMajor && (h.flags & kId3v2FooterFlag) != 0;
  // A body of 257 bytes gives 267, or 277 with a footer.
  h.tagSize = kId3v2HeaderSize + uint64_t{h.bodySize} + (h.footer ? kId3v2FooterSize : 0);
  // Filled only on success; on any other result the caller's struct keeps what it held.
  if (out != nullptr) *out = h;
  return ParseResult::Ok;
}

void WriteFields(const Id3v2Header& header, const char* id, uint8_t* out) {
  std::memcpy(out, id, kIdSize);
  out[kMajorOffset] = static_cast<uint8_t>(header.major);
  out[kRevisionOffset] = static_cast<uint8_t>(header.revision);
  out[kFlagsOffset] = header.flags;
  WriteSyncsafe32(out + kSizeOffset, header.bodySize);
}

}  // namespace

bool ReadSyncsafe32(const uint8_t* p, uint32_t* value) {
  uint32_t v = 0;
  for (size_t i = 0; i < kSizeBytes; ++i) {
    if (p[i] & 0x80) return false;
    // The bytes 00 00 02 01 give (2 << 7) | 1 = 257. On failure *value is left alone, which
    // ReadId3v2FrameHeader relies on to keep its size at 0.
    v = (v << 7) | p[i];
  }
  *value = v;
  return true;
}

void WriteSyncsafe32(uint8_t* p, uint32_t value) {
  // Filled from the last byte back, seven bits at a time; bits above the 28th are dropped, hence
  // the limit on value.
  for (size_t i = kSizeBytes; i-- > 0;) {
    p[i] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  }
}

ParseResult ParseId3v2Header(const uint8_t* data, size_t length, Id3v2Header* out) {
  return ParseFields(data, length, kId3v2Id, out);
}

ParseResult ParseId3v2Footer(const uint8_t* data, size_t length, Id3v2Header* out) {
  Id3v2Header h{};
  // Parsed into a local first, so that a "3DI" block without the footer flag or of another version
  // does not reach out.
  const ParseResult r = ParseFields(data, length, kId3v2FooterId, &h);
  if (r != ParseResult::Ok) return r;
  if (!h.footer) return ParseResult::Malformed;
  if (out != nullptr) *out = h;
  return ParseResult::Ok;
}

void WriteId3v2Header(const Id3v2Header& header, uint8_t out[kId3v2HeaderSize]) {
  WriteFields(header, kId3v2Id, out);
}

void WriteId3v2Footer(const Id3v2Header& header, uint8_t out[kId3v2FooterSize]) {
  WriteFields(header, kId3v2FooterId, out);
}

ParseResult ReadId3v2Header(const uint8_t* data, size_t length, uint64_t* tagSize) {
  *tagSize = 0;
  Id3v2Header h{};
  const ParseResult r = ParseId3v2Header(data, length, &h);
  if (r == ParseResult::Ok) *tagSize = h.tagSize;
  return r;
}

ParseResult Id3v2TotalSize(const uint8_t* data, size_t length, uint64_t* total, uint64_t* needed) {
  *total = 0;
  *needed = 0;
  // With no data the loop stops before it forms a pointer: the answer is Absent with *needed at
  // 10.
  if (data == nullptr) length = 0;
  uint64_t at = 0;
  for (;;) {
    // With 100 bytes given and a first tag of 300, *total is 300 and *needed 310, and the result
    // is Ok.
    if (at >= length) {
      // The buffer ends at or inside a tag: only the bytes behind it decide.
      *needed = at + kId3v2HeaderSize;
      break;
    }
    const uint8_t* p = data + at;
    size_t left = length - static_cast<size_t>(at);
    // Other bytes end the run, and *needed stays 0 since more data would not change that. A
    // partial id at the buffer's end passes and asks for more below.
    if (!StartsWith(p, left, kId3v2Id)) break;
    if (left < kId3v2HeaderSize) {
      *needed = at + kId3v2HeaderSize;
      break;
    }
    uint64_t size = 0;
    if (ReadId3v2Header(p, left, &size) != ParseResult::Ok) {
      *total = at;
      return ParseResult::Malformed;
    }
    at += size;  // size >= 10, so every pass moves on
  }
  *total = at;
  return at == 0 ? ParseResult::Absent : ParseResult::Ok;
}

bool ReadId3v2ExtendedSize(const uint8_t sizeBytes[kId3v2ExtendedSizeBytes], int major, uint32_t* rest) {
  *rest = 0;
  if (major == 3) {
    *rest = ReadBE32(sizeBytes);
    return true;
  }
  uint32_t size = 0;
  // The minimum also keeps the subtraction below from wrapping: the smallest size, 6, leaves 2
  // bytes.
  if (!ReadSyncsafe32(sizeBytes, &size) || size < kId3v2V24ExtendedMinimum) return false;
  *rest = size - kId3v2ExtendedSizeBytes;
  return true;
}

bool IsId3v2FrameId(const uint8_t* id, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const uint8_t c = id[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

bool ReadId3v2FrameHeader(const uint8_t* h, int major, Id3v2FrameHeader* out) {
  *out = Id3v2FrameHeader{};
  const size_t idSize = Id3v2FrameIdSize(major);
  // Zero bytes fail here, so padding is not taken for a frame. The reset above leaves the id's
  // last byte zero, which terminates it after three or four letters.
  if (!IsId3v2FrameId(h, idSize)) return false;
  std::memcpy(out->id, h, idSize);
  out->sizeSound = true;
  if (major == 2) {
    // The size is big-endian: 00 01 02 gives 258.
    for (size_t i = 0; i < kV22FrameSizeBytes; ++i) out->size = (out->size << 8) | h[idSize + i];
    return true;
  }
  out->plain = ReadBE32(h + kFrameSizeOffset);
  if (major == 3)
    out->size = out->plain;
  else
    out->sizeSound = ReadSyncsafe32(h + kFrameSizeOffset, &out->size);
  out->status = h[kFrameStatusOffset];
  out->format = h[kFrameFormatOffset];
  return true;
}

// The size must fit its field: 24 bits in 2.2, 28 in 2.4. Higher bits are cut off.
size_t WriteId3v2FrameHeader(int major, const char* id, uint32_t size, uint8_t format,
                             uint8_t out[kId3v2FrameHeaderMax]) {
  const size_t idSize = Id3v2FrameIdSize(major);
  std::memcpy(out, id, idSize);
  if (major == 2) {
    for (size_t i = 0; i < kV22FrameSizeBytes; ++i)
      out[idSize + i] = static_cast<uint8_t>(size >> (8 * (kV22FrameSizeBytes - 1 - i)));
    return Id3v2FrameHeaderSize(major);
  }
  if (major == 3)
    WriteBE32(out + kFrameSizeOffset, size);
  else
    WriteSyncsafe32(out + kFrameSizeOffset, size);
  out[kFrameStatusOffset] = 0;
  out[kFrameFormatOffset] = format;
  return Id3v2FrameHeaderSize(major);
}

bool Id3v2FrameFlagsDefined(const Id3v2FrameHeader& frame, int major) {
  if (major == 3) return (frame.status & ~kV23StatusFlags) == 0 && (frame.format & ~kV23FormatFlags) == 0;
  if (major == 4) return (frame.status & ~kV24StatusFlags) == 0 && (frame.format & ~kV24FormatFlags) == 0;
  return true;  // 2.2 frames have no flags
}

// The versions need separate masks: 0x40 means encrypted in 2.3 but grouped in 2.4.
bool Id3v2FrameReadable(const Id3v2FrameHeader& frame, int major) {
  if (major == 3) return (frame.format & (kId3v2V23Compressed | kId3v2V23Encrypted)) == 0;
  if (major == 4) return (frame.format & (kId3v2V24Compressed | kId3v2V24Encrypted)) == 0;
  return true;
}

bool TakeId3v2FrameContent(uint8_t* body, size_t n, int major, uint8_t tagFlags, uint8_t format,
                           const uint8_t** content, size_t* size) {
  // This comes before the prefix is counted, because the group id and data length are part of the
  // unsynchronised bytes. For 2.2 and 2.3 the cursor has already dropped the inserted zeros.
  if (major == 4 && ((tagFlags & kId3v2UnsyncFlag) || (format & kId3v2V24Unsync))) n = ResyncId3v2(body, n);
  size_t prefix = 0;
  if (major == 3 && (format & kId3v2V23Grouped)) prefix = kId3v2GroupIdSize;
  if (major == 4 && (format & kId3v2V24Grouped)) prefix += kId3v2GroupIdSize;
  // A 2.4 frame with both flags has a prefix of 5, so 20 bytes leave 15 of content.
  if (major == 4 && (format & kId3v2V24DataLength)) prefix += kId3v2DataLengthSize;
  *content = body + prefix;
  *size = prefix <= n ? n - prefix : 0;
  return prefix <= n;
}

std::vector<uint8_t> UnsynchroniseId3v2(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out;
  out.reserve(bytes.size() + 8);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // FF E0 becomes FF 00 E0 and FF 00 becomes FF 00 00, while FF 41 stays as it is.
    out.push_back(bytes[i]);
    // A zero goes behind a 0xFF at the end too: what follows is not known here.
    if (bytes[i] == 0xFF && (i + 1 == bytes.size() || bytes[i + 1] == 0x00 || bytes[i + 1] >= 0xE0))
      out.push_back(0x00);
  }
  return out;
}

size_t ResyncId3v2(uint8_t* data, size_t n) {
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    // The write position never passes i, so data[i - 1] still holds its original value. Of FF 00
    // 00 only the first zero goes, as the second follows a zero.
    if (i > 0 && data[i - 1] == 0xFF && data[i] == 0x00) continue;
    data[out++] = data[i];
  }
  return out;
}

// Makes the window cover at_, reading from at_ on when it does not. The caller must have checked
// that at_ is before end_. A short read is accepted; only one that yields nothing marks the source
// as cut.
bool Id3v2Cursor::Fill() {
  if (at_ >= windowStart_ && at_ < windowStart_ + windowCount_) return true;
  const size_t want = storedLeft() < sizeof window_ ? static_cast<size_t>(storedLeft()) : sizeof window_;
  windowStart_ = at_;
  windowCount_ = source_.readAt(source_.context, at_, window_, want);
  if (windowCount_ == 0) cut_ = true;
  return windowCount_ > 0;
}

bool Id3v2Cursor::Peek(uint8_t* b) {
  if (at_ >= end_ || !Fill()) return false;
  *b = window_[at_ - windowStart_];
  return true;
}

bool Id3v2Cursor::Take(uint8_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (!Peek(out + i)) return false;
    ++at_;
    uint8_t next = 0;
    // Stored FF 00 E0 comes out as FF E0 and moves at_ by three. The zero is taken at once, even
    // when the 0xFF is the last byte asked for, so position() is then the true end of the frame.
    if (unsync_ && out[i] == 0xFF && Peek(&next) && next == 0x00) ++at_;
  }
  return true;
}

// In an unsynchronised tag n counts bytes without the inserted zeros, so the stored distance is
// known only by reading. Otherwise at_ just jumps, and a source that ends early goes unnoticed
// here.
bool Id3v2Cursor::Skip(uint64_t n) {
  if (!unsync_) {
    if (n > storedLeft()) return false;
    at_ += n;
    return true;
  }
  uint8_t b;
  for (uint64_t i = 0; i < n; ++i)
    if (!Take(&b, 1)) return false;
  return true;
}

bool Id3v2Cursor::RestIsZero() {
  uint8_t b;
  // Steps over stored bytes directly, without Take's handling of 0xFF. It stops on the first byte
  // that is not zero; an empty rest counts as zero.
  while (at_ < end_) {
    if (!Peek(&b) || b != 0) return false;
    ++at_;
  }
  return true;
}
