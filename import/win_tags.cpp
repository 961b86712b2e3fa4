#include "import/win_tags.h"

#include <cstring>

#include "formats/file_tags.h"

namespace {

bool FileSize(HANDLE file, uint64_t* size) {
  LARGE_INTEGER s;
  if (!GetFileSizeEx(file, &s) || s.QuadPart < 0) return false;
  *size = static_cast<uint64_t>(s.QuadPart);
  return true;
}

bool Position(HANDLE file, uint64_t* at) {
  LARGE_INTEGER zero{}, now;
  if (!SetFilePointerEx(file, zero, &now, FILE_CURRENT)) return false;
  *at = static_cast<uint64_t>(now.QuadPart);
  return true;
}

bool SeekTo(HANDLE file, uint64_t at) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(at);
  return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) != 0;
}

// Reads up to count bytes at offset; the count read, 0 on any failure.
size_t ReadTagBytes(void* file, uint64_t offset, uint8_t* buffer, size_t count) {
  HANDLE h = static_cast<HANDLE>(file);
  if (!SeekTo(h, offset)) return 0;
  DWORD got = 0;
  if (!ReadFile(h, buffer, static_cast<DWORD>(count), &got, nullptr)) return 0;
  return got;
}

// One character, its UTF-16 code units given, in the ANSI code page: the
// ID3v2 reader's converter.
size_t AnsiCharOfUtf16(const uint16_t* units, size_t count, char* out, size_t capacity) {
  static_assert(sizeof(wchar_t) == sizeof(uint16_t), "UTF-16 units");
  const int n = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t*>(units), static_cast<int>(count), out,
                                    static_cast<int>(capacity), nullptr, nullptr);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// The file's size, where it was, and the tags at its end: false when it cannot be measured.
struct Located {
  uint64_t size = 0;
  uint64_t resume = 0;
  EndTags tags{};
};

bool Locate(HANDLE file, Located* out) {
  if (!FileSize(file, &out->size) || !Position(file, &out->resume)) return false;
  const Id3v2Source source = {file, ReadTagBytes};
  out->tags = LocateEndTags(source, out->size);
  return true;
}

}  // namespace

bool SeekTagBlockForUpdate(HANDLE file, uint64_t* offset) {
  Located at;
  if (!Locate(file, &at)) return false;
  const uint64_t to = at.tags.id3v1 ? at.size - kTagBlockSize : at.size;
  if (!SeekTo(file, to)) return false;
  if (offset != nullptr) *offset = to;
  return true;
}

bool ReadShownTagFromFile(HANDLE file, TagFields* fields) {
  std::memset(fields, 0, sizeof *fields);
  Located at;
  if (!Locate(file, &at)) return false;
  const Id3v2Source source = {file, ReadTagBytes};
  const bool shown = ReadShownTag(source, at.tags, AnsiCharOfUtf16, fields);
  SeekTo(file, at.resume);
  return shown;
}
