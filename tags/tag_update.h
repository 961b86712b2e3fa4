// The tag-only update's close, for CloseFilterOutput on a handle that
// OpenFilterUpdate opened.
#pragma once

#include "export/output_handle.h"

// Writes the host's fields into the file when it accepted a chunk: the tag
// block as a save writes it, and, when the file begins with an ID3v2 tag
// that can be read whole, the same edit into that tag. Whatever fails
// leaves the file as it was before that step. The file may be closed here.
void FinishTagUpdate(OutputHandleRecord* record);
