// Reads the export and import directories of a 32-bit PE file from its bytes,
// so a test can check what the linker really put into the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/byteorder.h"

namespace zebtest {

struct PeExport {
  uint32_t ordinal = 0;
  uint32_t address = 0;  // RVA; 0 marks an unused ordinal
  std::string name;      // empty for an export without a name
};

struct PeImage {
  std::string moduleName;
  uint32_t ordinalBase = 0;
  std::vector<PeExport> exports;  // one per address-table slot, in ordinal order
  std::vector<std::string> imports;
  std::vector<std::string> importedFunctions;  // by name, of every library; ordinal imports left out
};

namespace pe {

constexpr size_t kDosLfanewOffset = 0x3C;
constexpr size_t kCoffHeaderSize = 20;
constexpr size_t kSectionHeaderSize = 40;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr size_t kDataDirectoriesOffset = 96;  // within the PE32 optional header
constexpr size_t kExportDirectorySize = 40;
constexpr size_t kImportDescriptorSize = 20;
constexpr uint32_t kImportByOrdinal = 0x80000000;  // in a 32-bit import thunk
constexpr uint32_t kImportHintSize = 2;            // before the name of an import by name
constexpr uint32_t kMaxEntries = 65536;  // far above any real table; stops runaway counts

class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

  bool Has(size_t offset, size_t length) const { return offset <= bytes_.size() && length <= bytes_.size() - offset; }
  bool U16(size_t offset, uint16_t* v) const {
    if (!Has(offset, 2)) return false;
    *v = ReadLE16(&bytes_[offset]);
    return true;
  }
  bool U32(size_t offset, uint32_t* v) const {
    if (!Has(offset, 4)) return false;
    *v = ReadLE32(&bytes_[offset]);
    return true;
  }

  struct Section {
    uint32_t virtualAddress, virtualSize, rawSize, rawOffset;
  };
  std::vector<Section> sections;

  // File offset of an RVA, or false when no section holds it in its raw data.
  bool Offset(uint32_t rva, size_t length, size_t* offset) const {
    for (const Section& s : sections) {
      uint32_t span = s.rawSize;
      if (rva >= s.virtualAddress && rva - s.virtualAddress < span) {
        size_t at = static_cast<size_t>(s.rawOffset) + (rva - s.virtualAddress);
        if (!Has(at, length)) return false;
        *offset = at;
        return true;
      }
    }
    return false;
  }
  // NUL-terminated text at an RVA; false when it runs off its section or the file.
  bool Text(uint32_t rva, std::string* text) const {
    size_t at = 0;
    if (!Offset(rva, 1, &at)) return false;
    text->clear();
    for (; at < bytes_.size(); ++at) {
      if (bytes_[at] == 0) return true;
      text->push_back(static_cast<char>(bytes_[at]));
    }
    return false;
  }

 private:
  const std::vector<uint8_t>& bytes_;
};

}  // namespace pe

// Ok when both directories were read completely; Malformed when any field runs
// off the file; Absent when the bytes are not a PE32 image.
inline ParseResult ReadPeImage(const std::vector<uint8_t>& bytes, PeImage* image) {
  using namespace pe;
  Reader r(bytes);
  *image = PeImage{};
  if (bytes.size() < 2 || bytes[0] != 'M' || bytes[1] != 'Z') return ParseResult::Absent;
  uint32_t peOffset = 0;
  if (!r.U32(kDosLfanewOffset, &peOffset)) return ParseResult::Malformed;
  if (!r.Has(peOffset, 4 + kCoffHeaderSize)) return ParseResult::Malformed;
  if (bytes[peOffset] != 'P' || bytes[peOffset + 1] != 'E' || bytes[peOffset + 2] != 0 || bytes[peOffset + 3] != 0)
    return ParseResult::Absent;
  const size_t coff = peOffset + 4;
  uint16_t sectionCount = 0, optionalSize = 0, magic = 0;
  r.U16(coff + 2, &sectionCount);
  r.U16(coff + 16, &optionalSize);
  const size_t optional = coff + kCoffHeaderSize;
  if (!r.U16(optional, &magic)) return ParseResult::Malformed;
  if (magic != kPe32Magic) return ParseResult::Absent;
  uint32_t exportRva = 0, importRva = 0;
  if (optionalSize < kDataDirectoriesOffset + 16 || !r.U32(optional + kDataDirectoriesOffset, &exportRva) ||
      !r.U32(optional + kDataDirectoriesOffset + 8, &importRva))
    return ParseResult::Malformed;
  const size_t sectionTable = optional + optionalSize;
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const size_t at = sectionTable + i * kSectionHeaderSize;
    Reader::Section s{};
    if (!r.U32(at + 8, &s.virtualSize) || !r.U32(at + 12, &s.virtualAddress) || !r.U32(at + 16, &s.rawSize) ||
        !r.U32(at + 20, &s.rawOffset))
      return ParseResult::Malformed;
    r.sections.push_back(s);
  }

  size_t dir = 0;
  uint32_t nameRva = 0, functionCount = 0, nameCount = 0, functionsRva = 0, namesRva = 0, ordinalsRva = 0;
  if (exportRva == 0 || !r.Offset(exportRva, kExportDirectorySize, &dir)) return ParseResult::Malformed;
  r.U32(dir + 12, &nameRva);
  r.U32(dir + 16, &image->ordinalBase);
  r.U32(dir + 20, &functionCount);
  r.U32(dir + 24, &nameCount);
  r.U32(dir + 28, &functionsRva);
  r.U32(dir + 32, &namesRva);
  r.U32(dir + 36, &ordinalsRva);
  if (functionCount > kMaxEntries || nameCount > kMaxEntries || !r.Text(nameRva, &image->moduleName))
    return ParseResult::Malformed;
  size_t functions = 0, names = 0, ordinals = 0;
  if (functionCount > 0 && !r.Offset(functionsRva, functionCount * 4, &functions)) return ParseResult::Malformed;
  if (nameCount > 0 && (!r.Offset(namesRva, nameCount * 4, &names) || !r.Offset(ordinalsRva, nameCount * 2, &ordinals)))
    return ParseResult::Malformed;
  for (uint32_t i = 0; i < functionCount; ++i) {
    PeExport e;
    e.ordinal = image->ordinalBase + i;
    r.U32(functions + i * 4, &e.address);
    image->exports.push_back(e);
  }
  for (uint32_t i = 0; i < nameCount; ++i) {
    uint32_t textRva = 0;
    uint16_t index = 0;
    r.U32(names + i * 4, &textRva);
    r.U16(ordinals + i * 2, &index);
    if (index >= functionCount || !r.Text(textRva, &image->exports[index].name)) return ParseResult::Malformed;
  }

  if (importRva != 0) {
    for (uint32_t i = 0;; ++i) {
      size_t desc = 0;
      if (i >= kMaxEntries || !r.Offset(importRva + i * kImportDescriptorSize, kImportDescriptorSize, &desc))
        return ParseResult::Malformed;
      uint32_t dllNameRva = 0, firstThunk = 0;
      r.U32(desc + 12, &dllNameRva);
      r.U32(desc + 16, &firstThunk);
      if (dllNameRva == 0 && firstThunk == 0) break;
      std::string dll;
      if (!r.Text(dllNameRva, &dll)) return ParseResult::Malformed;
      image->imports.push_back(dll);
      // The lookup table when the linker kept one, else the address table as it stands in the file.
      uint32_t lookupRva = 0;
      r.U32(desc, &lookupRva);
      const uint32_t thunks = lookupRva != 0 ? lookupRva : firstThunk;
      for (uint32_t j = 0;; ++j) {
        size_t thunk = 0;
        uint32_t value = 0;
        if (j >= kMaxEntries || !r.Offset(thunks + j * 4, 4, &thunk)) return ParseResult::Malformed;
        r.U32(thunk, &value);
        if (value == 0) break;
        if (value & kImportByOrdinal) continue;
        std::string function;
        if (!r.Text(value + kImportHintSize, &function)) return ParseResult::Malformed;
        image->importedFunctions.push_back(function);
      }
    }
  }
  return ParseResult::Ok;
}

}  // namespace zebtest
