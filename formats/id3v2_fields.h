// The text an ID3v2 tag (versions 2.2, 2.3 and 2.4) carries in the fields of
// the tag block: title, artist, album, year, comment, track and genre, from
// the seven frames that hold them. Sizes from the file are never trusted: the
// tag is read through bounded reads, frames of no interest are stepped over,
// and damage ends the reading with what was read before it. Text reaches the
// fields in the host's code page through a converter given by the caller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/byteorder.h"
#include "formats/id3v2.h"
#include "formats/tagblock.h"

// Text frames: an encoding byte, then the strings; a comment has its
// language between the two.
constexpr uint8_t kId3v2Latin1 = 0;
constexpr uint8_t kId3v2Utf16 = 1;  // with a byte-order mark, or guessed without one
constexpr uint8_t kId3v2Utf16Be = 2;
constexpr uint8_t kId3v2Utf8 = 3;
constexpr size_t kId3v2LanguageSize = 3;

// One character, given as its UTF-16 code units (one, or a surrogate pair),
// in the host's code page: the bytes written to out, at most capacity
// (kAnsiCharMax); 0 when it gives none. What the code page cannot hold
// becomes its default character.
using AnsiCharConverter = size_t (*)(const uint16_t* units, size_t count, char* out, size_t capacity);
constexpr size_t kAnsiCharMax = 4;

// The bytes of a frame's body that are looked at; the rest is stepped over.
// Far more than a field needs, even behind a long comment description.
constexpr size_t kId3v2FrameReadMax = 1024;
// Frames walked at most: real tags hold tens of them.
constexpr int kId3v2FramesMax = 4096;

// Reads the first tag at the start of the source into fields (zero-filled
// first; the genre is 12, "Other", unless a TCON entry names one of 0..125).
// *found (may be null) counts the fields that got a value, the genre among
// them only when an entry named it. Absent: no ID3v2 tag of a known version
// there, or a whole-tag compressed 2.2 tag. Malformed: damage ended the
// reading (a bad frame id or header, a size past the tag's end, the file
// ending early); fields hold what was read before it. Ok: read to its end.
ParseResult ReadId3v2Fields(const Id3v2Source& source, AnsiCharConverter toAnsi, TagFields* fields, int* found);

// How the reader takes a COMM (2.2: COM) frame, given the first
// kId3v2FrameReadMax bytes of its content (behind any group id and data
// length, resynchronised): Unread when it yields no comment, Plain without a
// description, Described with one. The comment the reader shows is the first
// Plain one, else the first Described one.
enum class Id3v2CommentKind { Unread, Plain, Described };
Id3v2CommentKind ClassifyId3v2Comment(const uint8_t* content, size_t n);

// Where the frames of the tag at the start of the source really end, whatever
// its header's size says (a writer's bug that is met in real files): behind
// the last frame whose header is sound and whose body ends within limit bytes
// of the source's start. Padding, a byte that starts no frame id (the audio),
// a frame reaching past limit or the end of the source stop the walk; *end is
// at least behind the header. Absent: no tag of a known version there;
// Malformed: limit does not hold the header.
ParseResult FindId3v2FramesEnd(const Id3v2Source& source, uint64_t limit, uint64_t* end);
