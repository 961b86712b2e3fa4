// Text of preset entries: the separators and the escaping that keeps a
// multi-line description on one line of the settings file.
#pragma once

#include <string>

// Separates the configuration string, the preset name and the description.
constexpr char kSectionSign = '\xA7';
// Escape byte of the description escaping.
constexpr char kMiddleDot = '\xB7';
// Added to a control byte (below 0x20) after its middle dot.
constexpr unsigned char kEscapeOffset = 0x41;

// A middle dot becomes two; a byte below 0x20 becomes a middle dot and the
// byte plus 0x41 (carriage return: "\xB7N", line feed: "\xB7K"); every other
// byte, the section sign included, stays as it is.
std::string EscapeDescription(const std::string& text);

// Reverses EscapeDescription from left to right: two middle dots give one, a
// middle dot and any other byte c give c minus 0x41 (modulo 256). A middle
// dot that ends the text decodes to nothing.
std::string DecodeDescription(const std::string& text);

// Splits a preset entry at its first two section signs. The name is the text
// between them, the description the text after the second, both as stored
// (not decoded). False, with both left empty, when the entry lacks either sign.
bool SplitPresetEntry(const std::string& entry, std::string* name, std::string* description);
