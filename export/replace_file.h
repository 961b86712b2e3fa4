// A file written beside its target and put in its place only when whole.
//
// BeginReplacement creates a temporary file in the target's folder, named
// after the target, and opens it for reading and writing without sharing. When
// the target exists it is held open too, for reading and writing and without
// sharing, until the commit: no one else changes or replaces it meanwhile,
// the caller may read the old contents through `original`, and a target that
// cannot be written (read-only, in use by another handle) refuses the
// replacement at the start, before anything is written. A target that is no
// disk file (a device such as NUL) cannot be renamed over: `file` is then the
// target itself, written directly, and `original` stays empty.
//
// CommitReplacement flushes the temporary to disk, gives it what is kept of
// the old file (its attributes, the read-only one aside, and its creation
// time), closes both files and renames the temporary over the target with
// write-through, so the name always holds either the whole old file or the
// whole new one. When the target did not exist, an existing file of that
// name at the commit is never overwritten: the commit fails.
//
// AbandonReplacement closes both files and deletes the temporary; the target
// is left as it was (a device target keeps what was written to it). A commit
// that fails abandons by itself.
//
// A temporary left behind by a process that ended mid-write has the same
// name the next replacement of that target uses, which takes it over. It is
// `<target>.~zeb.tmp`, or, when that name would not fit MAX_PATH,
// `~zeb<8 hex digits>.tmp` in the same folder, the digits a hash of the
// target's full name.
//
// The record is plain (it lives inside a handle's global-memory block); a
// zero-filled record is empty, and abandoning an empty or finished record
// does nothing. One record serves one replacement at a time on one thread.
#pragma once

#include <windows.h>

struct ReplacementFile {
  HANDLE file;      // the temporary: write the new contents here
  HANDLE original;  // the target while it exists and is held; else empty
  // Both names; `temporary` is empty when `file` is a device target itself.
  DWORD keptAttributes;
  FILETIME created;
  char target[MAX_PATH];
  char temporary[MAX_PATH];
};

// ERROR_SUCCESS with `file` open at offset 0, or the system's error code with
// the record empty and nothing created.
DWORD BeginReplacement(const char* target, ReplacementFile* replacement);

// ERROR_SUCCESS once the new file holds the target's name, or the system's
// error code with the target as it was and the temporary gone. The record is
// empty afterwards either way.
DWORD CommitReplacement(ReplacementFile* replacement);

void AbandonReplacement(ReplacementFile* replacement);

// True between a successful begin and the commit or abandon.
bool ReplacementActive(const ReplacementFile* replacement);
