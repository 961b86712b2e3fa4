/*
 * Escapes control bytes in preset text, reverses that, and splits a stored entry into name and
 * description. Section signs pass through the escaping unchanged, so an escaped entry can still be
 * split; the two parts then stay escaped until DecodeDescription is applied to them.
 */
#include "settings/escape.h"

std::string EscapeDescription(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == kMiddleDot) {
      escaped += kMiddleDot;
      escaped += kMiddleDot;
    } else if (byte < 0x20) {
      escaped += kMiddleDot;
      // The result lies between 0x41 and 0x60, so it cannot be mistaken for a second middle dot.
      escaped += static_cast<char>(byte + kEscapeOffset);
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string DecodeDescription(const std::string& text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != kMiddleDot) {
      decoded += text[i];
      continue;
    }
    // The escaping never ends on a lone dot; a hand-edited one stands for nothing.
    if (i + 1 == text.size()) break;
    // Taking both bytes in one step keeps the second dot of a pair from starting another escape.
    const char next = text[++i];
    if (next == kMiddleDot)
      decoded += kMiddleDot;
    else
      decoded += static_cast<char>(static_cast<unsigned char>(next) - kEscapeOffset);
  }
  return decoded;
}

bool SplitPresetEntry(const std::string& entry, std::string* name, std::string* description) {
  name->clear();
  description->clear();
  const size_t first = entry.find(kSectionSign);
  if (first == std::string::npos) return false;
  const size_t second = entry.find(kSectionSign, first + 1);
  if (second == std::string::npos) return false;
  *name = entry.substr(first + 1, second - first - 1);
  *description = entry.substr(second + 1);
  return true;
}
