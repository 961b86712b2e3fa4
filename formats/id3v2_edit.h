// An ID3v2 tag (2.2, 2.3, 2.4) taken apart into its frames, so that the
// fields the host edits can be rewritten while every other frame keeps its
// bytes. Only a tag that can be read whole is taken apart: a compressed or
// encrypted frame, a flag of no known meaning, a checksum, bytes after the
// padding or any other damage, and the tag is refused. Frames of the source
// are kept as positions in it, so a picture of any size costs no memory;
// writing the tag copies them from the source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/byteorder.h"
#include "formats/id3v2_fields.h"
#include "formats/tagblock.h"

enum class Id3v2Field { Title, Artist, Album, Year, Comment, Track, Genre };

struct Id3v2Frame {
  char id[5];  // three letters in 2.2, four later; NUL-terminated
  // A frame of the source: where its stored bytes (header included) are.
  uint64_t offset;
  uint64_t storedSize;
  // A new frame: its stored bytes; empty for a frame of the source.
  std::vector<uint8_t> bytes;
  // COMM (2.2: COM): how the fields reader takes it, and its language.
  Id3v2CommentKind comment;
  uint8_t language[3];
};

struct Id3v2Tag {
  int major;
  uint8_t revision;
  uint8_t flags;
  // 2.4: the extended header's bytes, kept as they are. 2.3: present or not;
  // it is written anew, since it states the padding's size.
  std::vector<uint8_t> extended;
  bool hasExtended;
  std::vector<Id3v2Frame> frames;
  uint64_t bodySize;  // in the source: bytes between the header and the footer
  uint64_t size;      // in the source: header, body and footer
};

// Absent: no ID3v2 tag at the start of the source. Malformed: a tag that
// cannot be read whole, to be left as it is. Ok: *tag holds every frame.
ParseResult ParseId3v2Tag(const Id3v2Source& source, Id3v2Tag* tag);

// Text in the host's code page as UTF-16: the units written to out, at most
// capacity; the caller gives a converter for its code page.
using Utf16OfAnsi = size_t (*)(const char* text, size_t length, uint16_t* out, size_t capacity);

// Sets a field's frames to the text (ISO-8859-1 where it fits, else UTF-16
// with a byte-order mark in 2.2 and 2.3, UTF-8 in 2.4); an empty text removes
// them. The first frame of each id that carries the field takes the text in
// its place, later frames of that id go, and a field without a frame of the
// tag's own version (TYER in 2.3, TDRC in 2.4) gets one at the end. The
// comment is the one the fields reader shows when that one has no
// description; one with a description is never touched, and a new comment
// comes beside it. A cleared comment takes every one without a description.
void SetId3v2Field(Id3v2Tag* tag, Id3v2Field field, const std::u16string& text);

// The text a tag of this version holds for a genre of the table.
std::u16string Id3v2GenreText(int major, int32_t genre);

// Applies what the host sent to the tag, field by field against the
// baseline, the fields the host was shown: a field sent as shown keeps its
// frames, a changed one takes the new text, one shown but not sent goes.
// Returns true when a frame changed.
bool ApplyHostFields(Id3v2Tag* tag, const TagFields& baseline, const TagFields& sent, Utf16OfAnsi toUtf16);

// Where the written tag goes: inPlace when it fits the source tag's space,
// which its padding then fills; otherwise it is larger, with padding for
// later edits. False when the tag would pass the largest size a tag has.
struct Id3v2Placement {
  bool inPlace;
  uint64_t padding;
  uint64_t size;  // bytes of the whole tag written
};
constexpr uint64_t kId3v2GrowPadding = 1024;
bool PlaceId3v2Tag(const Id3v2Tag& tag, Id3v2Placement* placement);

struct Id3v2Sink {
  void* context;
  bool (*write)(void* context, const uint8_t* bytes, size_t count);
};

// Writes the tag with the placement's padding: header, extended header,
// frames (those of the source copied from it), padding, footer. False when
// the source ends early or the sink fails.
bool WriteId3v2Tag(const Id3v2Tag& tag, const Id3v2Source& source, const Id3v2Placement& placement,
                   const Id3v2Sink& sink);
