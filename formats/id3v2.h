// ID3v2 tags at the start of a stream: only their extent matters here, so the
// reader looks at each 10-byte header ("ID3", version, flags, syncsafe size)
// and steps over the tag, its optional footer included, tag after tag.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/byteorder.h"

constexpr char kId3v2Id[] = {'I', 'D', '3'};
constexpr size_t kId3v2HeaderSize = 10;
constexpr size_t kId3v2FooterSize = 10;

// A syncsafe 32-bit number (seven bits a byte, as ID3v2 sizes are written);
// false when a byte has its top bit set, which a syncsafe number never has.
bool ReadSyncsafe32(const uint8_t* p, uint32_t* value);

// One tag header at data. Ok: *tagSize = header + body (+ footer) bytes.
// Absent: the bytes do not begin with "ID3". Malformed: "ID3" with a version
// byte of 0xFF or a size byte with its top bit set, or fewer than 10 bytes.
ParseResult ReadId3v2Header(const uint8_t* data, size_t length, uint64_t* tagSize);

// The tags that stand one after another at data, the start of a stream.
// *total: bytes of tags found (0 with Absent). *needed: 0 when the answer is
// final; otherwise the buffer ended before the next header could be seen, and
// the stream up to *needed bytes from data decides. A caller with a file reads
// again at data + *total and adds the next call's total; at the end of the file
// the tags end at *total. Malformed: a bad header at *total.
ParseResult Id3v2TotalSize(const uint8_t* data, size_t length, uint64_t* total, uint64_t* needed);
