// Description escaping and decoding of preset entries.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "settings/escape.h"

namespace {

// Checks how preset descriptions are escaped and decoded, and how an entry is split into name and
// description. Results and expectations both pass through a helper that spells bytes outside
// printable ASCII as hex, so a failure message stays readable whatever the text holds. The escape
// tables run in both directions, while damaged text is only decoded, since escaping would not
// produce it.
std::string Bytes(const std::string& s) {
  std::string out;
  char hex[8];
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// A control byte becomes a dot, 0xB7, followed by the byte plus 0x41: carriage return 0x0D gives
// 0x4E, the letter N. The dot itself is doubled, and bytes from 0x20 up otherwise stay as they
// are.
TEST(EscapeDescription, Cases) {
  struct Case {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"", ""},
      {"plain text 'quoted'!", "plain text 'quoted'!"},
      {"line one\r\nline two", "line one\xB7N\xB7Kline two"},
      {"\xB7", "\xB7\xB7"},
      {"a\xB7\xB7" "b", "a\xB7\xB7\xB7\xB7" "b"},
      {"\xA7name\xA7", "\xA7name\xA7"},
      {"\t", "\xB7J"},
      {std::string(1, '\x01'), "\xB7" "B"},
      {std::string(1, '\x1F'), "\xB7`"},
      {" ", " "},
      {"\xFF\x80\x7F", "\xFF\x80\x7F"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bytes(EscapeDescription(c.text)), Bytes(c.escaped)) << "text " << Bytes(c.text);
    EXPECT_EQ(Bytes(DecodeDescription(c.escaped)), Bytes(c.text)) << "escaped " << Bytes(c.escaped);
  }
}

TEST(EscapeDescription, EveryByteRoundTrips) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const std::string escaped = EscapeDescription(all);
  // The loop variable is unsigned because bytes from 0x80 up would be negative in a signed char
  // and fail the comparison.
  for (unsigned char c : escaped) EXPECT_GE(c, 0x20) << "escaped text holds a control byte";
  EXPECT_EQ(Bytes(DecodeDescription(escaped)), Bytes(all));
}

// Pairs are read from the left, so three dots are one escaped dot and a lone one that is dropped.
// For the digit 0, 0x30 minus 0x41 wraps round to 0xEF.
TEST(DecodeDescription, HandEditedText) {
  struct Case {
    std::string escaped;
    std::string decoded;
  } cases[] = {
      // A dot that ends the text stands for nothing.
      {"\xB7", ""},
      {"abc\xB7", "abc"},
      {"abc\xB7\xB7\xB7", "abc\xB7"},
      // Any other byte after a dot is taken minus 0x41, modulo 256.
      {"\xB7" "a", "\x20"},
      {"\xB7" "0", "\xEF"},
      {"\xB7\xA7", "\x66"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Bytes(DecodeDescription(c.escaped)), Bytes(c.decoded)) << "escaped " << Bytes(c.escaped);
}

// Two section signs are required, one after the numbers and one after the name. Later ones belong
// to the description, which is why escaping can leave that byte alone.
TEST(SplitPresetEntry, Cases) {
  struct Case {
    std::string entry;
    bool ok;
    std::string name;
    std::string description;
  } cases[] = {
      {"1,2,3\xA7Name\xA7" "Desc", true, "Name", "Desc"},
      {"1,2,3\xA7Name\xA7", true, "Name", ""},
      {"1,2,3\xA7\xA7", true, "", ""},
      // A section sign in the name ends the name there.
      {"1,2,3\xA7My\xA7Name\xA7" "Desc", true, "My", "Name\xA7" "Desc"},
      {"1,2,3\xA7Name only", false, "", ""},
      {"1,2,3", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    // Both strings start with old content to show that a failed split empties them too.
    std::string name = "stale", description = "stale";
    EXPECT_EQ(SplitPresetEntry(c.entry, &name, &description), c.ok) << "entry " << Bytes(c.entry);
    EXPECT_EQ(Bytes(name), Bytes(c.name)) << "entry " << Bytes(c.entry);
    EXPECT_EQ(Bytes(description), Bytes(c.description)) << "entry " << Bytes(c.entry);
  }
}

}  // namespace
