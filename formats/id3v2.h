// The structure of an ID3v2 tag (versions 2.2 to 2.4): the 10-byte header
// ("ID3", version, flags, syncsafe size) at its start and the footer ("3DI",
// the same fields) that may close a version 4 tag; the extended header's
// size; the frame headers (2.2: a 3-byte id and size; 2.3 and 2.4: a 4-byte
// id, a 4-byte size and two flag bytes, status then format); and
// unsynchronisation. Every reader and writer of those fields goes through
// these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/byteorder.h"

constexpr char kId3v2Id[] = {'I', 'D', '3'};
constexpr char kId3v2FooterId[] = {'3', 'D', 'I'};
constexpr size_t kId3v2HeaderSize = 10;
constexpr size_t kId3v2FooterSize = 10;
constexpr uint8_t kId3v2UnsyncFlag = 0x80;        // 2.2, 2.3: the whole tag; 2.4: every frame
constexpr uint8_t kId3v2ExtendedFlag = 0x40;      // 2.3, 2.4; in 2.2 a compression no one defined
constexpr uint8_t kId3v2ExperimentalFlag = 0x20;  // 2.3, 2.4
constexpr uint8_t kId3v2FooterFlag = 0x10;        // 2.4: a copy of the header ends the tag
constexpr int kId3v2FooterMajor = 4;
// The versions whose frames are read and edited.
constexpr int kId3v2FirstMajor = 2;
constexpr int kId3v2LastMajor = 4;
constexpr uint32_t kId3v2SyncsafeMax = 0x0FFFFFFF;

// The fields of a header or footer.
struct Id3v2Header {
  int major;          // 2, 3, 4 ... as written
  int revision;
  uint8_t flags;
  uint32_t bodySize;  // the syncsafe size: the bytes between header and footer
  uint64_t tagSize;   // header, body and, with a footer, the footer
  bool footer;        // a version 4 tag with the footer flag
};

// A syncsafe 32-bit number (seven bits a byte, as ID3v2 sizes are written);
// false when a byte has its top bit set, which a syncsafe number never has.
bool ReadSyncsafe32(const uint8_t* p, uint32_t* value);
// value (at most kId3v2SyncsafeMax) as a syncsafe number.
void WriteSyncsafe32(uint8_t* p, uint32_t value);

// The header at data. Absent: the bytes do not begin with "ID3" (or as much of
// it as they reach). Malformed: "ID3" with a version byte of 0xFF or a size byte
// with its top bit set, or fewer than 10 bytes. Ok: out (may be null) is filled.
ParseResult ParseId3v2Header(const uint8_t* data, size_t length, Id3v2Header* out);
// The footer at data ("3DI"), by the same rules; Ok only for a version 4 footer
// with the footer flag, since no other version has one.
ParseResult ParseId3v2Footer(const uint8_t* data, size_t length, Id3v2Header* out);
// The header, or the footer, of major, revision, flags and bodySize (at most
// kId3v2SyncsafeMax): what the parsers read back.
void WriteId3v2Header(const Id3v2Header& header, uint8_t out[kId3v2HeaderSize]);
void WriteId3v2Footer(const Id3v2Header& header, uint8_t out[kId3v2FooterSize]);

// One tag header at data. Ok: *tagSize = header + body (+ footer) bytes.
// Absent and Malformed as ParseId3v2Header.
ParseResult ReadId3v2Header(const uint8_t* data, size_t length, uint64_t* tagSize);

// The tags that stand one after another at data, the start of a stream.
// *total: bytes of tags found (0 with Absent). *needed: 0 when the answer is
// final; otherwise the buffer ended before the next header could be seen, and
// the stream up to *needed bytes from data decides. A caller with a file reads
// again at data + *total and adds the next call's total; at the end of the file
// the tags end at *total. Malformed: a bad header at *total.
ParseResult Id3v2TotalSize(const uint8_t* data, size_t length, uint64_t* total, uint64_t* needed);

// The extended header begins with its size: in 2.3 a plain number that
// leaves those four bytes out, in 2.4 a syncsafe one that counts them and
// its flag bytes. *rest: the bytes behind the size field; false for a size
// no extended header of the version has.
constexpr size_t kId3v2ExtendedSizeBytes = 4;
constexpr size_t kId3v2V24ExtendedMinimum = 6;
bool ReadId3v2ExtendedSize(const uint8_t sizeBytes[kId3v2ExtendedSizeBytes], int major, uint32_t* rest);

// Frame headers. The format flags of 2.3 and 2.4, and the bytes that a
// grouped frame, and a 2.4 frame with its data length, carry before the content.
constexpr size_t kId3v2FrameHeaderMax = 10;
constexpr uint8_t kId3v2V23Compressed = 0x80;
constexpr uint8_t kId3v2V23Encrypted = 0x40;
constexpr uint8_t kId3v2V23Grouped = 0x20;
constexpr uint8_t kId3v2V24Grouped = 0x40;
constexpr uint8_t kId3v2V24Compressed = 0x08;
constexpr uint8_t kId3v2V24Encrypted = 0x04;
constexpr uint8_t kId3v2V24Unsync = 0x02;
constexpr uint8_t kId3v2V24DataLength = 0x01;
constexpr size_t kId3v2GroupIdSize = 1;
constexpr size_t kId3v2DataLengthSize = 4;

constexpr size_t Id3v2FrameHeaderSize(int major) { return major == 2 ? 6 : kId3v2FrameHeaderMax; }
constexpr size_t Id3v2FrameIdSize(int major) { return major == 2 ? 3 : 4; }
// Frame ids are capital letters and digits.
bool IsId3v2FrameId(const uint8_t* id, size_t size);

struct Id3v2FrameHeader {
  char id[5];      // NUL-terminated
  uint32_t size;   // of the body, as the version writes it (2.4: syncsafe); 0 unless sizeSound
  bool sizeSound;  // false only for a 2.4 size with a byte's top bit set, which is no syncsafe number
  uint32_t plain;  // 2.3, 2.4: the size bytes read as a plain number, as some writers put a 2.4 size
  uint8_t status;  // 2.3, 2.4
  uint8_t format;  // 2.3, 2.4
};
// The header of a frame of version major at h (Id3v2FrameHeaderSize bytes);
// false when its id is none.
bool ReadId3v2FrameHeader(const uint8_t* h, int major, Id3v2FrameHeader* out);
// Writes the header of a frame of id (3 or 4 letters), body bytes and format
// flags, with no status flag; returns its length. ReadId3v2FrameHeader
// reads back what was written.
size_t WriteId3v2FrameHeader(int major, const char* id, uint32_t size, uint8_t format,
                             uint8_t out[kId3v2FrameHeaderMax]);
// The frame's flags are all ones its version defines.
bool Id3v2FrameFlagsDefined(const Id3v2FrameHeader& frame, int major);
// Its content can be read: neither compressed nor encrypted.
bool Id3v2FrameReadable(const Id3v2FrameHeader& frame, int major);
// Its body's first n bytes as a reader takes them, in place in body:
// resynchronised where the frame or the tag (2.4) says so, then behind the
// group id and data length. *content points at what is left of them, *size
// its bytes; false when those come to less than the prefix.
bool TakeId3v2FrameContent(uint8_t* body, size_t n, int major, uint8_t tagFlags, uint8_t format,
                           const uint8_t** content, size_t* size);

// Unsynchronisation: a zero follows every 0xFF that a zero, or a byte that
// could pass for a sync (0xE0 and up), follows, and a 0xFF at the end.
std::vector<uint8_t> UnsynchroniseId3v2(const std::vector<uint8_t>& bytes);
// Undoes it in place (a zero that follows 0xFF goes); the bytes left.
size_t ResyncId3v2(uint8_t* data, size_t n);

// The bytes of a file that begins with the tag: up to count bytes at offset
// from its first byte into buffer; the count read, fewer at the end of the file.
struct Id3v2Source {
  void* context;
  size_t (*readAt)(void* context, uint64_t offset, uint8_t* buffer, size_t count);
};

// The stored bytes of a tag's body, from at to end, read as its frames see
// them. In a tag unsynchronised whole (2.2, 2.3) a zero that follows 0xFF was
// inserted by the writer: it is taken together with the 0xFF, so that a
// frame's stored bytes end behind it.
class Id3v2Cursor {
 public:
  Id3v2Cursor(const Id3v2Source& source, uint64_t at, uint64_t end, bool unsync)
      : source_(source), at_(at), end_(end), unsync_(unsync) {}
  Id3v2Cursor(const Id3v2Cursor&) = delete;
  Id3v2Cursor& operator=(const Id3v2Cursor&) = delete;

  uint64_t position() const { return at_; }
  uint64_t end() const { return end_; }
  uint64_t storedLeft() const { return end_ - at_; }
  // The source ended before the tag did.
  bool cut() const { return cut_; }

  // The next stored byte without taking it; false at the tag's end.
  bool Peek(uint8_t* b);
  // n bytes into out; false when the tag or the source ends first.
  bool Take(uint8_t* out, size_t n);
  // Steps over n bytes; only an unsynchronised tag needs to read them.
  bool Skip(uint64_t n);
  // Every stored byte from here to the end is zero: padding and nothing else.
  bool RestIsZero();

 private:
  bool Fill();

  const Id3v2Source& source_;
  uint64_t at_;
  uint64_t end_;
  bool unsync_;
  bool cut_ = false;
  uint8_t window_[4096];  // stored bytes read ahead: an unsynchronised tag is read through, not stepped over
  uint64_t windowStart_ = 0;
  size_t windowCount_ = 0;
};
