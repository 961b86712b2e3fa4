// The tags of a whole file, read through a byte source: the ones that stand
// at its end, found backwards from its last byte (ID3v1 blocks, APE tags,
// Lyrics3 blocks, ID3v2 tags closed by a footer, in any order), and the
// fields the host is shown for the file.
//
// Each tag at the end is known by what closes it: an ID3v2 footer "3DI", an
// APE footer "APETAGEX", Lyrics3's "LYRICS200" or "LYRICSEND", and only when
// none of those closes the file, the "TAG" 128 bytes before the end. So the
// letters "TAG" inside another program's tag ("APETAGEX" is one) are never
// taken for an ID3v1 block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/id3v2_fields.h"
#include "formats/tagblock.h"

enum class EndTagKind { Id3v1, Ape, Lyrics3v1, Lyrics3v2, Id3v2 };

struct EndTag {
  EndTagKind kind;
  uint64_t offset;  // of its first byte
  uint64_t length;  // bytes, header and footer included
};

constexpr int kEndTagsMax = 8;  // tags stepped over at most; real files end in one to three

struct EndTags {
  uint64_t audioEnd;  // where the tags at the end begin; the file's size without any
  int count;
  EndTag tags[kEndTagsMax];  // from the last one in the file backwards
  bool id3v1;         // the last 128 bytes are an ID3v1 block: tags[0]
  int block;          // index in tags of the ID3v1 block nearest the end, -1 for none
  int id3v2;          // index in tags of the ID3v2 tag nearest the end, -1 for none
};

// The bytes a Lyrics3 v1 block holds at most, its marks not counted.
constexpr uint64_t kLyrics3v1TextMax = 5100;

// The tags at the end of a file of size bytes, whose bytes source gives from
// its first byte on (offsets are the file's). A tag whose closing mark is
// there but whose own start is not where the mark says is no tag: the walk
// stops before it and its bytes count as the file's.
EndTags LocateEndTags(const Id3v2Source& file, uint64_t size);

// The ID3v1 block at offset that LocateEndTags found. A block that cannot be
// read whole keeps what was read.
bool ReadId3v1Block(const Id3v2Source& file, uint64_t offset, TagFields* fields);

// What the host is shown for a file: the ID3v1 block nearest its end (the one
// that closes it, or one that another program's tag was appended behind, as
// mutagen appends an APE tag), else the fields of the ID3v2 tag at its start,
// else those of the ID3v2 tag at its end, text in the host's code page through
// toAnsi. True when the file has a block or one of the tags gave a field;
// fields are always overwritten.
bool ReadShownTag(const Id3v2Source& file, const EndTags& tags, AnsiCharConverter toAnsi, TagFields* fields);
