// ID3v2 tag headers: the 10-byte header ("ID3", version, flags, syncsafe size)
// at the start of a tag and the footer ("3DI", the same fields) that may close
// a version 4 tag. Every reader of the header's fields goes through these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/byteorder.h"

constexpr char kId3v2Id[] = {'I', 'D', '3'};
constexpr char kId3v2FooterId[] = {'3', 'D', 'I'};
constexpr size_t kId3v2HeaderSize = 10;
constexpr size_t kId3v2FooterSize = 10;
constexpr uint8_t kId3v2UnsyncFlag = 0x80;      // 2.2, 2.3: the whole tag; 2.4: every frame
constexpr uint8_t kId3v2ExtendedFlag = 0x40;    // 2.3, 2.4; in 2.2 a compression no one defined
constexpr uint8_t kId3v2FooterFlag = 0x10;      // 2.4: a copy of the header ends the tag
constexpr int kId3v2FooterMajor = 4;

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

// The header at data. Absent: the bytes do not begin with "ID3" (or as much of
// it as they reach). Malformed: "ID3" with a version byte of 0xFF or a size byte
// with its top bit set, or fewer than 10 bytes. Ok: out (may be null) is filled.
ParseResult ParseId3v2Header(const uint8_t* data, size_t length, Id3v2Header* out);
// The footer at data ("3DI"), by the same rules; Ok only for a version 4 footer
// with the footer flag, since no other version has one.
ParseResult ParseId3v2Footer(const uint8_t* data, size_t length, Id3v2Header* out);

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
