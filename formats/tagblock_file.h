// The tag block over an open file: the reader at the end of the file, the
// writer at the file position, and the place a tag-only update writes to;
// the fields of an ID3v2 tag at the start of the file; and the fields the
// host is shown for the file. The end of the file is read by LocateEndTags
// (formats/file_tags.h). Windows only (file handles, the ANSI code page).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "formats/tagblock.h"

// Reads the tag block in the last 128 bytes of the file. Returns true when the
// file ends in one ("TAG" at size - 128 that no other tag at the end holds);
// fields are always overwritten (zero-filled when there is no block). A block
// that cannot be read whole keeps what was read. audioEnd (may be null) gets
// the size without every tag at the end. The file pointer is left where it was.
bool ReadTagBlockFromFile(HANDLE file, TagFields* fields, uint64_t* audioEnd);

// Writes the 128-byte block at the current file position; true when all of it
// was written.
bool WriteTagBlockToFile(HANDLE file, const TagFields& fields);

// Puts the file pointer where a tag-only update writes its block: over the
// block the file ends in, else at the end of the file, behind every other tag
// there. offset (may be null) gets that position. False when the file cannot
// be measured or positioned.
bool SeekTagBlockForUpdate(HANDLE file, uint64_t* offset);

// Reads the ID3v2 tag at the start of the file into fields, its text in the
// ANSI code page. True when it yields at least one field; fields are always
// overwritten. The file pointer is left where it was.
bool ReadId3v2FieldsFromFile(HANDLE file, TagFields* fields);

// What the host is shown for the file (ReadShownTag): the tag block nearest
// its end, else the fields of the ID3v2 tag at its start, else those of one at
// its end. True
// when there is such a tag with a field; fields are always overwritten. The
// file pointer is left where it was.
bool ReadShownTagFromFile(HANDLE file, TagFields* fields);

// One character, its UTF-16 code units given, in the ANSI code page
// (WideCharToMultiByte with CP_ACP): the ID3v2 reader's converter.
size_t AnsiCharOfUtf16(const uint16_t* units, size_t count, char* out, size_t capacity);
