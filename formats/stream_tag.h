// Tags that stand in a stream where a frame header could: ID3v2 tags, APE
// tags and ID3v1 blocks, as files joined end to end carry them between their
// frames. Only which tag it is and how far it reaches matter here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/byteorder.h"

enum class StreamTagKind { Id3v2, Ape, Id3v1 };

struct StreamTag {
  StreamTagKind kind;
  uint64_t length;  // bytes from the tag's first one to its end
};

constexpr size_t kApeBlockSize = 32;  // an APE tag's header and its footer alike
constexpr char kApeId[] = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
constexpr uint32_t kApeVersion1 = 1000;
constexpr uint32_t kApeVersion2 = 2000;

// One 32-byte APE header or footer.
struct ApeBlock {
  uint32_t version;  // kApeVersion1 or kApeVersion2
  uint32_t size;     // the items and the footer, the header not counted
  bool isHeader;     // this block is the header (version 2 only)
  bool hasHeader;    // the tag has a header before its items (version 2 only)
};
// Absent: fewer than 32 bytes, or no "APETAGEX". Malformed: the id, but a
// version other than 1000 and 2000 or its reserved bytes set. Ok: out (may be
// null) is filled.
ParseResult ReadApeBlock(const uint8_t* block, size_t length, ApeBlock* out);
// The most bytes it takes to judge what starts at a position: an APE block.
constexpr size_t kStreamTagHeadMax = kApeBlockSize;

// The tag at data. Absent: no tag starts there; *needed is 0 then, unless the
// bytes given begin a tag's id or head and the first *needed bytes will decide. Malformed: a tag's id, but a head that breaks its rules (an
// ID3v2 header that ReadId3v2Header refuses; an APE block of a version other
// than 2000, or with its reserved bytes set). Ok: *tag says which and how far:
// an ID3v2 tag with its footer, an ID3v1 block of 128 bytes, an APE tag from
// its header through its footer, or an APE footer alone (its items stand
// before it).
ParseResult ReadStreamTag(const uint8_t* data, size_t length, StreamTag* tag, size_t* needed);
