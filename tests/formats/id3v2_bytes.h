// Byte strings for the ID3v2 tests, built piece by piece.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace id3v2test {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

inline Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes BigEndian(uint32_t v, int bytes) {
  Bytes out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

inline Bytes Syncsafe(uint32_t v) {
  return {static_cast<uint8_t>((v >> 21) & 0x7F), static_cast<uint8_t>((v >> 14) & 0x7F),
          static_cast<uint8_t>((v >> 7) & 0x7F), static_cast<uint8_t>(v & 0x7F)};
}

// A frame of a version: 2.2 with its 3-byte header, 2.3 with a plain size,
// 2.4 with a syncsafe one; then the format and status flag bytes.
inline Bytes Frame(int major, const std::string& id, const Bytes& body, uint8_t format = 0, uint8_t status = 0) {
  const uint32_t n = static_cast<uint32_t>(body.size());
  if (major == 2) return Cat({Of(id), BigEndian(n, 3), body});
  return Cat({Of(id), major == 3 ? BigEndian(n, 4) : Syncsafe(n), Bytes{status, format}, body});
}

inline Bytes Tag(int major, const Bytes& frames, uint8_t flags = 0, size_t padding = 0) {
  Bytes body = frames;
  body.resize(body.size() + padding, 0);
  return Cat({Bytes{'I', 'D', '3', static_cast<uint8_t>(major), 0, flags}, Syncsafe(static_cast<uint32_t>(body.size())),
              body});
}

// Text frame bodies: the encoding byte, then the string's bytes.
inline Bytes Latin1(const std::string& s) { return Cat({Bytes{0}, Of(s)}); }
// Comment bodies: encoding, language, description and text.
inline Bytes Comment(const std::string& description, const std::string& text, const std::string& language = "eng") {
  return Cat({Bytes{0}, Of(language), Of(description), Bytes{0}, Of(text)});
}

}  // namespace id3v2test
