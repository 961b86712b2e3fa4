#include "export/replace_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kTemporarySuffix[] = ".~zeb.tmp";
constexpr char kShortTemporaryFormat[] = "~zeb%08lx.tmp";
constexpr size_t kShortTemporaryLength = 16;  // "~zeb" + 8 hex digits + ".tmp"

// What a replacement carries over from the old file. Read-only never: such a
// target is refused at the start.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

bool IsOpen(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

void CloseIfOpen(HANDLE* h) {
  if (IsOpen(*h)) CloseHandle(*h);
  *h = INVALID_HANDLE_VALUE;
}

// Windows names ignore ASCII case, so the hash does too.
uint32_t NameHash(const char* name) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (const char* p = name; *p != '\0'; ++p) {
    char c = *p;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '/') c = '\\';
    hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  }
  return hash;
}

// Length of the folder part, separator included; 0 for a bare name.
size_t FolderLength(const char* name) {
  size_t folder = 0;
  for (size_t i = 0; name[i] != '\0'; ++i)
    if (name[i] == '\\' || name[i] == '/' || name[i] == ':') folder = i + 1;
  return folder;
}

bool TemporaryNameFor(const char* target, char (&temporary)[MAX_PATH]) {
  const size_t length = std::strlen(target);
  if (length + sizeof kTemporarySuffix <= MAX_PATH) {
    std::memcpy(temporary, target, length);
    std::memcpy(temporary + length, kTemporarySuffix, sizeof kTemporarySuffix);
    return true;
  }
  const size_t folder = FolderLength(target);
  if (folder + kShortTemporaryLength + 1 > MAX_PATH) return false;
  std::memcpy(temporary, target, folder);
  std::snprintf(temporary + folder, MAX_PATH - folder, kShortTemporaryFormat,
                static_cast<unsigned long>(NameHash(target)));
  return true;
}

void Clear(ReplacementFile* r) {
  std::memset(r, 0, sizeof *r);
  r->file = INVALID_HANDLE_VALUE;
  r->original = INVALID_HANDLE_VALUE;
}

// The existing target, held for the length of the replacement. Its absence is
// not an error: the replacement then creates the name.
DWORD HoldOriginal(ReplacementFile* r) {
  const HANDLE original = CreateFileA(r->target, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (original == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
  }
  if (GetFileType(original) != FILE_TYPE_DISK) {
    r->file = original;
    r->temporary[0] = '\0';
    return ERROR_SUCCESS;
  }
  r->original = original;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(original, &info)) return GetLastError();
  // wine run as root would let this through; Windows refuses it at the open.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) return ERROR_ACCESS_DENIED;
  r->keptAttributes = info.dwFileAttributes & kKeptAttributes;
  r->created = info.ftCreationTime;
  return ERROR_SUCCESS;
}

}  // namespace

bool ReplacementActive(const ReplacementFile* replacement) { return IsOpen(replacement->file); }

DWORD BeginReplacement(const char* target, ReplacementFile* replacement) {
  Clear(replacement);
  if (target == nullptr || target[0] == '\0') return ERROR_INVALID_NAME;
  if (std::strlen(target) >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  std::strcpy(replacement->target, target);
  if (!TemporaryNameFor(target, replacement->temporary)) {
    Clear(replacement);
    return ERROR_FILENAME_EXCED_RANGE;
  }
  DWORD error = HoldOriginal(replacement);
  if (error == ERROR_SUCCESS && !ReplacementActive(replacement)) {
    // CREATE_ALWAYS takes over a temporary a dead process left; one in use by
    // a live replacement of the same target refuses this one.
    replacement->file = CreateFileA(replacement->temporary, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (replacement->file == INVALID_HANDLE_VALUE) error = GetLastError();
  }
  if (error != ERROR_SUCCESS) {
    CloseIfOpen(&replacement->original);
    CloseIfOpen(&replacement->file);
    Clear(replacement);
  }
  return error;
}

DWORD CommitReplacement(ReplacementFile* replacement) {
  if (!ReplacementActive(replacement)) return ERROR_INVALID_HANDLE;
  if (replacement->temporary[0] == '\0') {
    // A device: nothing to rename, and a flush of a pipe would wait for its reader.
    CloseIfOpen(&replacement->file);
    Clear(replacement);
    return ERROR_SUCCESS;
  }
  const bool replacing = IsOpen(replacement->original);
  if (replacing && !SetFileTime(replacement->file, &replacement->created, nullptr, nullptr)) {
    const DWORD error = GetLastError();
    AbandonReplacement(replacement);
    return error;
  }
  if (!FlushFileBuffers(replacement->file)) {
    const DWORD error = GetLastError();
    AbandonReplacement(replacement);
    return error;
  }
  CloseIfOpen(&replacement->file);
  if (replacement->keptAttributes != 0 && !SetFileAttributesA(replacement->temporary, replacement->keptAttributes)) {
    const DWORD error = GetLastError();
    AbandonReplacement(replacement);
    return error;
  }
  // The old file stays held until the last moment; the rename needs it closed.
  CloseIfOpen(&replacement->original);
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replacing ? MOVEFILE_REPLACE_EXISTING : 0);
  DWORD error = ERROR_SUCCESS;
  if (!MoveFileExA(replacement->temporary, replacement->target, flags)) {
    error = GetLastError();
    DeleteFileA(replacement->temporary);
  }
  Clear(replacement);
  return error;
}

void AbandonReplacement(ReplacementFile* replacement) {
  const bool created = replacement->temporary[0] != '\0';
  CloseIfOpen(&replacement->file);
  CloseIfOpen(&replacement->original);
  if (created) DeleteFileA(replacement->temporary);
  Clear(replacement);
}
