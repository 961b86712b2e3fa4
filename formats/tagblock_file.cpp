/*
 * Locates, reads and writes the 128-byte block at the end of an open file, and feeds the ID3v2
 * reader from the same handle. HasBlockAt decides for both the reader and the updater whether a
 * block is there. The two readers note the file pointer, move it and put it back afterwards. The
 * writing calls leave it moved, so a tag-only update calls SeekTagBlockForUpdate first and
 * WriteTagBlockToFile right after it.
 */
#include "formats/tagblock_file.h"

#include <cstring>

#include "formats/id3v2_fields.h"

namespace {

constexpr DWORD kMarkerSize = sizeof kTagBlockId;

bool FileSize(HANDLE file, uint64_t* size) {
  LARGE_INTEGER s;
  if (!GetFileSizeEx(file, &s) || s.QuadPart < 0) return false;
  *size = static_cast<uint64_t>(s.QuadPart);
  return true;
}

bool Position(HANDLE file, uint64_t* at) {
  LARGE_INTEGER zero{}, now;
  // A move of zero bytes from the current position reports the pointer without changing it.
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
DWORD ReadAt(HANDLE file, uint64_t offset, uint8_t* bytes, DWORD count) {
  if (!SeekTo(file, offset)) return 0;
  DWORD got = 0;
  if (!ReadFile(file, bytes, count, &got, nullptr)) return 0;
  return got;
}

// A block begins at size - 128 when the file is longer than a block and "TAG" stands there.
bool HasBlockAt(HANDLE file, uint64_t size) {
  // Besides ruling out a file of exactly 128 bytes, this keeps the unsigned size - 128 from
  // wrapping around for shorter ones.
  if (size <= kTagBlockSize) return false;
  uint8_t marker[kMarkerSize];
  return ReadAt(file, size - kTagBlockSize, marker, kMarkerSize) == kMarkerSize &&
         std::memcmp(marker, kTagBlockId, kMarkerSize) == 0;
}

// Adapter through which the ID3v2 reader fetches bytes with ReadAt; the handle travels as the
// source's void pointer.
size_t ReadTagBytes(void* file, uint64_t offset, uint8_t* buffer, size_t count) {
  return ReadAt(static_cast<HANDLE>(file), offset, buffer, static_cast<DWORD>(count));
}

}  // namespace

bool ReadTagBlockFromFile(HANDLE file, TagFields* fields, uint64_t* audioEnd) {
  std::memset(fields, 0, sizeof *fields);
  uint64_t size = 0, resume = 0;
  if (audioEnd != nullptr) *audioEnd = 0;
  if (!FileSize(file, &size) || !Position(file, &resume)) return false;
  if (audioEnd != nullptr) *audioEnd = size;
  bool present = false;
  if (HasBlockAt(file, size)) {
    uint8_t block[kTagBlockSize] = {};
    DWORD got = ReadAt(file, size - kTagBlockSize, block, kTagBlockSize);
    // The marker was read a moment ago; a shorter read now keeps what came.
    if (got < kMarkerSize) {
      // Without the marker put back, ReadTagBlock would take the block for absent.
      std::memcpy(block, kTagBlockId, kMarkerSize);
      got = kMarkerSize;
    }
    present = ReadTagBlock(block, got, fields) == ParseResult::Ok;
    if (present && audioEnd != nullptr) *audioEnd = size - kTagBlockSize;
  }
  SeekTo(file, resume);
  return present;
}

bool WriteTagBlockToFile(HANDLE file, const TagFields& fields) {
  uint8_t block[kTagBlockSize];
  WriteTagBlock(fields, block);
  DWORD written = 0;
  // A write that stops short of 128 bytes counts as failed even when WriteFile itself reports
  // success.
  return WriteFile(file, block, static_cast<DWORD>(kTagBlockSize), &written, nullptr) && written == kTagBlockSize;
}

bool SeekTagBlockForUpdate(HANDLE file, uint64_t* offset) {
  uint64_t size = 0;
  if (!FileSize(file, &size)) return false;
  // With a block, a file of 5000 bytes gives 4872 and the block is overwritten; without one it
  // gives 5000 and the block is appended.
  const uint64_t at = HasBlockAt(file, size) ? size - kTagBlockSize : size;
  if (!SeekTo(file, at)) return false;
  if (offset != nullptr) *offset = at;
  return true;
}

size_t AnsiCharOfUtf16(const uint16_t* units, size_t count, char* out, size_t capacity) {
  // The cast below reads the units as wchar_t, which holds only where both are 16 bits wide.
  static_assert(sizeof(wchar_t) == sizeof(uint16_t), "UTF-16 units");
  const int n = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t*>(units), static_cast<int>(count), out,
                                    static_cast<int>(capacity), nullptr, nullptr);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

bool ReadId3v2FieldsFromFile(HANDLE file, TagFields* fields) {
  std::memset(fields, 0, sizeof *fields);
  uint64_t resume = 0;
  if (!Position(file, &resume)) return false;
  const Id3v2Source source = {file, ReadTagBytes};
  int found = 0;
  ReadId3v2Fields(source, AnsiCharOfUtf16, fields, &found);
  SeekTo(file, resume);
  return found > 0;
}
