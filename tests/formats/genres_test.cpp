#include "formats/genres.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>

namespace {

TEST(GenreName, Cases) {
  struct Case {
    int32_t genre;
    const char* name;
  };
  const Case cases[] = {
      {0, "Blues"},         {12, "Other"},      {17, "Rock"},          {67, "Psychadelic"},
      {79, "Hard Rock"},    {80, "Folk"},       {93, "Psychedelic Rock"}, {123, "A capella"},
      {125, "Dance Hall"},  {126, "Unknown"},   {127, "Unknown"},      {255, "Unknown"},
      {-1, "Unknown"},      {1 << 30, "Unknown"},
  };
  for (const Case& c : cases) EXPECT_STREQ(GenreName(c.genre), c.name) << "genre " << c.genre;
}

TEST(GenreName, TableHasDistinctNamesOfAtMost17Characters) {
  std::set<std::string> seen;
  size_t letters = 0;
  for (int32_t i = 0; i < kGenreCount; ++i) {
    const char* n = GenreName(i);
    ASSERT_NE(n, nullptr) << i;
    EXPECT_LE(std::strlen(n), 17u) << i << " " << n;
    EXPECT_TRUE(seen.insert(n).second) << "duplicate " << n;
    letters += std::strlen(n);
  }
  // All 127 names together; catches a dropped or doubled letter anywhere.
  EXPECT_EQ(letters, 988u);
}

TEST(GenreIndex, Cases) {
  struct Case {
    const char* text;
    int32_t genre;
  };
  const Case cases[] = {
      {"rock", 17},                  // equal ignoring case
      {"ROCK", 17},
      {"Blues", 0},
      {"Classic Rock (live)", 1},    // name within text; "Classic Rock" comes before "Rock"
      {"Hop", 7},                    // text within name: "Hip-Hop"
      {"Unknown", 12},               // entry 126 never matches
      {"unknown", 12},
      {"", 12},                      // empty text names no genre
      {"zzz", 12},
      {"psychadelic", 67},
      {"psychedelic", 12},           // not 67's spelling, and pass 3 is case-sensitive
      {"Psychedelic", 93},           // within "Psychedelic Rock"
      {"r&b", 14},
      {"Dance Hall", 125},
      {"dance", 3},
      {"Dance Hall party", 3},       // pass 2 finds "Dance" (3) before "Dance Hall" (125)
      {"Top", 60},                   // pass 3 "Top 40"
      {"top", 12},                   // pass 3 is case-sensitive; no name holds "top"
      {"\xE9t\xE9", 12},
  };
  for (const Case& c : cases) EXPECT_EQ(GenreIndex(c.text), c.genre) << "text \"" << c.text << "\"";
  EXPECT_EQ(GenreIndex(nullptr), 12);
}

TEST(GenreIndex, EveryNameFindsItsOwnEntry) {
  for (int32_t i = 0; i < kGenreUnknown; ++i) {
    std::string upper = GenreName(i);
    for (char& ch : upper)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    EXPECT_EQ(GenreIndex(GenreName(i)), i) << GenreName(i);
    EXPECT_EQ(GenreIndex(upper.c_str()), i) << upper;
    EXPECT_EQ(GenreNamed(upper.c_str()), i) << upper;
  }
}

// Only a whole name names a genre; "Unknown" stands for no genre at all.
TEST(GenreNamed, WholeNamesOnly) {
  const std::pair<const char*, int32_t> cases[] = {{"rock", 17}, {"Rock ", -1}, {"Hop", -1}, {"Unknown", -1},
                                                   {"", -1},     {"Other", 12}, {"Dance Hall", 125}};
  for (const auto& c : cases) EXPECT_EQ(GenreNamed(c.first), c.second) << "text \"" << c.first << "\"";
  EXPECT_EQ(GenreNamed(nullptr), -1);
}

}  // namespace
