// Tags as other programs write them, built byte by byte in the test: ID3v2
// tags with frames (leading, or appended with a footer), APE tags, Lyrics3
// blocks and ID3v1 blocks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "formats/tagblock.h"

namespace tagtest {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::vector<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes Syncsafe(uint32_t v) {
  return {static_cast<uint8_t>((v >> 21) & 0x7F), static_cast<uint8_t>((v >> 14) & 0x7F),
          static_cast<uint8_t>((v >> 7) & 0x7F), static_cast<uint8_t>(v & 0x7F)};
}

inline Bytes BigEndian32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

inline Bytes LittleEndian32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// A 2.3 or 2.4 frame: id, size (plain in 2.3, syncsafe in 2.4), no flags.
inline Bytes Id3v2Frame(int major, const char* id, const Bytes& body) {
  const uint32_t size = static_cast<uint32_t>(body.size());
  return Cat({Text(id), major == 4 ? Syncsafe(size) : BigEndian32(size), Bytes{0, 0}, body});
}

// A text frame in ISO-8859-1.
inline Bytes TextFrame(int major, const char* id, const std::string& text) {
  return Id3v2Frame(major, id, Cat({Bytes{0}, Text(text)}));
}

// A tag of frames and padding whose header declares body bytes (the true
// size unless declared is given), with a footer when asked (2.4 only).
struct Id3v2Options {
  int major = 3;
  size_t padding = 0;
  bool footer = false;
  int64_t declared = -1;  // body size the header states; -1: the true one
};

inline Bytes Id3v2Tag(const Bytes& frames, const Id3v2Options& o = {}) {
  const Bytes body = Cat({frames, Bytes(o.padding, 0)});
  const uint32_t size = o.declared >= 0 ? static_cast<uint32_t>(o.declared) : static_cast<uint32_t>(body.size());
  const uint8_t flags = o.footer ? 0x10 : 0;
  Bytes tag = Cat({Text("ID3"), Bytes{static_cast<uint8_t>(o.major), 0, flags}, Syncsafe(size), body});
  if (o.footer) tag = Cat({tag, Text("3DI"), Bytes{static_cast<uint8_t>(o.major), 0, flags}, Syncsafe(size)});
  return tag;
}

// The usual frames of a tagged song.
inline Bytes SongFrames(int major, const std::string& title = "Song title") {
  return Cat({TextFrame(major, "TIT2", title), TextFrame(major, "TPE1", "Artist"), TextFrame(major, "TALB", "Album"),
              TextFrame(major, "TRCK", "4")});
}

// An APE tag: header (version 2 only, when asked), items, footer.
struct ApeOptions {
  uint32_t version = 2000;
  bool header = true;
};

inline Bytes ApeBlock(uint32_t version, uint32_t size, uint32_t items, bool isHeader, bool hasHeader) {
  uint32_t flags = 0;
  if (version == 2000) flags = (hasHeader ? 1u << 31 : 0) | (isHeader ? 1u << 29 : 0);
  return Cat({Text("APETAGEX"), LittleEndian32(version), LittleEndian32(size), LittleEndian32(items),
              LittleEndian32(flags), Bytes(8, 0)});
}

inline Bytes ApeTag(const std::vector<std::pair<std::string, std::string>>& items, const ApeOptions& o = {}) {
  Bytes body;
  for (const auto& item : items)
    body = Cat({body, LittleEndian32(static_cast<uint32_t>(item.second.size())), LittleEndian32(0), Text(item.first),
                Bytes{0}, Text(item.second)});
  const uint32_t size = static_cast<uint32_t>(body.size() + 32);
  const uint32_t count = static_cast<uint32_t>(items.size());
  const bool header = o.header && o.version == 2000;
  return Cat({header ? ApeBlock(o.version, size, count, true, true) : Bytes{}, body,
              ApeBlock(o.version, size, count, false, header)});
}

// An APE tag of exactly total bytes (at least 32 + 32 + 11), with one title item.
inline Bytes ApeTagOfSize(size_t total, bool header = true) {
  const size_t fixed = (header ? 32 : 0) + 32 + 8 + 6;  // blocks, item head, "Title\0"
  return ApeTag({{"Title", std::string(total - fixed, 't')}}, ApeOptions{2000, header});
}

// Lyrics3 v1: "LYRICSBEGIN", the text, "LYRICSEND".
inline Bytes Lyrics3v1(const std::string& text) { return Text("LYRICSBEGIN" + text + "LYRICSEND"); }

// Lyrics3 v2: "LYRICSBEGIN", fields, their size in six digits, "LYRICS200".
inline Bytes Lyrics3v2(const std::string& lyrics) {
  char length[6];
  std::snprintf(length, sizeof length, "%05zu", lyrics.size());
  const std::string fields = "IND0000211LYR" + std::string(length) + lyrics;
  char size[8];
  std::snprintf(size, sizeof size, "%06zu", fields.size() + 11);
  return Text("LYRICSBEGIN" + fields + size + "LYRICS200");
}

inline Bytes Id3v1(const char* title, int genre = 17) {
  TagFields f{};
  std::strncpy(f.title, title, 30);
  f.genre = genre;
  Bytes b(kTagBlockSize);
  WriteTagBlock(f, b.data());
  return b;
}

}  // namespace tagtest
