// The tags of a file open on a Windows handle, for the input open and the
// tag-only update: the fields the host is shown for the file, and where an
// update writes its tag block. Both read the file through LocateEndTags and
// ReadShownTag (formats/file_tags.h), text in the ANSI code page; the file
// pointer is left where it was.
#pragma once

#include <windows.h>

#include <cstdint>

#include "formats/tagblock.h"

// Puts the file pointer where a tag-only update writes its block: over the
// block the file ends in, else at the end of the file, behind every other tag
// there. offset (may be null) gets that position. False when the file cannot
// be measured or positioned.
bool SeekTagBlockForUpdate(HANDLE file, uint64_t* offset);

// What the host is shown for the file (ReadShownTag): the tag block nearest
// its end, else the fields of the ID3v2 tag at its start, else those of one at
// its end. True when there is such a tag with a field; fields are always
// overwritten. The file pointer is left where it was.
bool ReadShownTagFromFile(HANDLE file, TagFields* fields);
