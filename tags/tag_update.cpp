// The tag-only update. The open holds the file for reading and writing with
// read sharing only, so nothing else changes it until the close; the close
// therefore reads the fields the host was shown (the tag block when there is
// one, else the ID3v2 fields) from the file as the open found it.
//
// The close writes the tag block first, in place or appended, and puts back
// what was there when that fails. Then the ID3v2 edit: in place when the new
// tag fits the old one's space, else in a new file beside the old one that
// takes its name only when whole. A failure there leaves the file with the
// new tag block and everything else as it was.
#include "tags/tag_update.h"

#include <cstring>
#include <new>
#include <vector>

#include "export/replace_file.h"
#include "filter/export_guard.h"
#include "filter/exports.h"
#include "formats/id3v2_edit.h"
#include "import/win_tags.h"

namespace {

constexpr size_t kCopyChunk = 65536;

bool SeekTo(HANDLE file, uint64_t at) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(at);
  return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) != 0;
}

bool SizeOf(HANDLE file, uint64_t* size) {
  LARGE_INTEGER s;
  if (!GetFileSizeEx(file, &s) || s.QuadPart < 0) return false;
  *size = static_cast<uint64_t>(s.QuadPart);
  return true;
}

size_t ReadAt(void* context, uint64_t offset, uint8_t* buffer, size_t count) {
  HANDLE file = static_cast<HANDLE>(context);
  DWORD got = 0;
  if (!SeekTo(file, offset) || !ReadFile(file, buffer, static_cast<DWORD>(count), &got, nullptr)) return 0;
  return got;
}

bool WriteAll(HANDLE file, const uint8_t* bytes, size_t count) {
  DWORD written = 0;
  return WriteFile(file, bytes, static_cast<DWORD>(count), &written, nullptr) && written == count;
}

bool WriteToFile(void* context, const uint8_t* bytes, size_t count) {
  return WriteAll(static_cast<HANDLE>(context), bytes, count);
}

bool WriteToMemory(void* context, const uint8_t* bytes, size_t count) {
  static_cast<std::vector<uint8_t>*>(context)->insert(static_cast<std::vector<uint8_t>*>(context)->end(), bytes,
                                                      bytes + count);
  return true;
}

size_t Utf16OfCodePage(const char* text, size_t length, uint16_t* out, size_t capacity) {
  static_assert(sizeof(wchar_t) == sizeof(uint16_t), "UTF-16 units");
  const int n = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), reinterpret_cast<wchar_t*>(out),
                                    static_cast<int>(capacity));
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// The tag block where the update puts it. On a failed write the bytes that
// were there come back and the file its old length: nothing appended stays.
bool PutTagBlock(OutputHandleRecord* record, uint64_t at) {
  HANDLE file = record->file;
  uint64_t size = 0;
  if (!SizeOf(file, &size)) return false;
  uint8_t old[kTagBlockSize];
  const size_t oldCount = at < size ? ReadAt(file, at, old, sizeof old) : 0;
  uint8_t block[kTagBlockSize];
  WriteTagBlock(record->tag, block);
  if (SeekTo(file, at) && WriteOutputBytes(record, block, sizeof block)) return true;
  if (SeekTo(file, at)) WriteAll(file, old, oldCount);
  if (SeekTo(file, size)) SetEndOfFile(file);
  return false;
}

// The new tag over the old one, which it exactly replaces; the old bytes
// go back when the write fails.
void EditInPlace(HANDLE file, const Id3v2Tag& tag, const Id3v2Placement& placement) {
  std::vector<uint8_t> now, old(static_cast<size_t>(tag.size));
  now.reserve(static_cast<size_t>(placement.size));
  const Id3v2Source source = {file, ReadAt};
  if (!WriteId3v2Tag(tag, source, placement, Id3v2Sink{&now, WriteToMemory}) || now.size() != tag.size) return;
  if (ReadAt(file, 0, old.data(), old.size()) != old.size()) return;
  if (SeekTo(file, 0) && WriteAll(file, now.data(), now.size())) return;
  if (SeekTo(file, 0)) WriteAll(file, old.data(), old.size());
}

bool CopyRest(HANDLE from, uint64_t offset, HANDLE to) {
  std::vector<uint8_t> buffer(kCopyChunk);
  if (!SeekTo(from, offset)) return false;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return false;
    if (got == 0) return true;
    if (!WriteAll(to, buffer.data(), got)) return false;
  }
}

// The file anew: the new tag, then everything behind the old one. The
// update's own handle is closed first, since the replacement holds the file
// without sharing.
void EditByReplacing(OutputHandleRecord* record, const Id3v2Tag& tag, const Id3v2Placement& placement) {
  CloseHandle(record->file);
  record->file = INVALID_HANDLE_VALUE;
  ReplacementFile replacement;
  if (BeginReplacement(record->fileName, &replacement) != ERROR_SUCCESS) return;
  const Id3v2Source source = {replacement.original, ReadAt};
  bool whole = false;
  try {
    whole = WriteId3v2Tag(tag, source, placement, Id3v2Sink{replacement.file, WriteToFile}) &&
            CopyRest(replacement.original, tag.size, replacement.file);
  } catch (const std::bad_alloc&) {
    whole = false;
  }
  if (whole)
    CommitReplacement(&replacement);
  else
    AbandonReplacement(&replacement);
}

// The host's fields in the file's ID3v2 tag; false when there is none that
// can be read whole, or the edit changes nothing in it.
bool PlanId3v2Edit(HANDLE file, const TagFields& sent, Id3v2Tag* tag, Id3v2Placement* placement) {
  TagFields shown;
  ReadShownTagFromFile(file, &shown);
  try {
    return ParseId3v2Tag(Id3v2Source{file, ReadAt}, tag) == ParseResult::Ok &&
           ApplyHostFields(tag, shown, sent, Utf16OfCodePage) && PlaceId3v2Tag(*tag, placement);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

HGLOBAL OpenUpdate(const char* fileName) {
  if (fileName == nullptr) return nullptr;
  HGLOBAL handle = AllocateOutputHandle(fileName);
  if (handle == nullptr) return nullptr;
  // Every way out below but the last frees the handle and closes its file.
  PendingHandle pending(handle, FreeOutputHandle);
  OutputLock record(handle);
  if (record.get() == nullptr) return nullptr;
  record->file = CreateFileA(fileName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (record->file == INVALID_HANDLE_VALUE) return nullptr;
  // Windows refuses a read-only file at the open; wine run as root would not.
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(record->file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
    return nullptr;
  // A file that cannot be measured or positioned would take the block at a random place.
  if (!SeekTagBlockForUpdate(record->file, nullptr)) return nullptr;
  record->updateOnly = 1;
  record->size = static_cast<int32_t>(GetFileSize(record->file, nullptr));
  return pending.Keep();
}

}  // namespace

void FinishTagUpdate(OutputHandleRecord* record) {
  if (record->file == INVALID_HANDLE_VALUE || record->tagPresent != 1) return;
  Id3v2Tag tag;
  Id3v2Placement placement = {};
  bool edit = PlanId3v2Edit(record->file, record->tag, &tag, &placement);
  uint64_t blockAt = 0;
  if (!SeekTagBlockForUpdate(record->file, &blockAt)) return;
  // A block that stands inside the ID3v2 tag would be overwritten by the tag's own edit.
  if (blockAt < tag.size) edit = false;
  if (!PutTagBlock(record, blockAt) || !edit) return;
  if (placement.inPlace) {
    try {
      EditInPlace(record->file, tag, placement);
    } catch (const std::bad_alloc&) {
      return;  // nothing written yet
    }
  } else {
    EditByReplacing(record, tag, placement);
  }
}

FILTER_EXPORT(HGLOBAL) OpenFilterUpdate(const char* fileName) {
  return Guarded<HGLOBAL>(nullptr, [&] { return OpenUpdate(fileName); });
}
