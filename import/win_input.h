// Windows side of the input handle: the file functions over a file handle and
// the movable blocks the handle and its buffers live in.
#pragma once

#include <windows.h>

#include "filter/memory_blocks.h"
#include "import/input_record.h"
#include "import/stream.h"

// ReadFile and SetFilePointer on the HANDLE kept in InputRecord::file.
extern const InputFileOps kWindowsFileOps;

// Locks a host's input handle for the length of a call.
using InputLock = HandleLock<InputRecord>;

// Destroys the engine, frees both buffers and closes the file, all the record
// owns, then frees the block itself. The handle must be unlocked; one that
// cannot be locked is left as it is.
void FreeInputHandle(HGLOBAL handle);
