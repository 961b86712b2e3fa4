#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "filter/version_number.h"

namespace {

struct VersionCase {
  const char* text;
  double number;
};

TEST(ReadVersionNumber, ReadsTheLeadingDecimalNumber) {
  const VersionCase cases[] = {
      {"1.0", 1.0},      {"1.05", 1.05},    {"1.1", 1.1},       {"1.10", 1.1},       {"2.0", 2.0},
      {"", 0.0},         {"abc", 0.0},      {"  1.5", 1.5},     {"\t2", 2.0},        {"+1.2", 1.2},
      {"-3", -3.0},      {"1.2.3", 1.2},    {"1.1b", 1.1},      {"v1.1", 0.0},       {".5", 0.5},
      {"5.", 5.0},       {".", 0.0},        {"-", 0.0},         {"+.", 0.0},         {"1e1", 10.0},
      {"1.5E-1", 0.15},  {"2e", 2.0},       {"2e+", 2.0},       {"3 4", 3.0},        {"0011", 11.0},
      {"1e99999", 1e300 * 1e300},  // overflows to infinity rather than looping or trapping
  };
  for (const VersionCase& c : cases)
    EXPECT_DOUBLE_EQ(ReadVersionNumber(c.text), c.number) << "text \"" << c.text << "\"";
}

TEST(ReadVersionNumber, OldHostsReadBelowOnePointOne) {
  // The query compares the number with 1.1; the texts around that line must fall on the right side.
  for (const char* text : {"1.0", "1.05", "1.09", "1.099", "0", "", "abc"})
    EXPECT_LT(ReadVersionNumber(text), 1.1) << text;
  for (const char* text : {"1.1", "1.10", "1.100", "1.2", "2.0", "10"})
    EXPECT_GE(ReadVersionNumber(text), 1.1) << text;
}

// A host running under a locale with a decimal comma still reads "1.05" as 1.05.
TEST(ReadVersionNumber, IgnoresTheProcessLocale) {
  std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  bool switched = false;
  for (const char* name : {"de_DE.UTF-8", "de_DE", "German_Germany.1252", "fr_FR.UTF-8"})
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      switched = std::localeconv()->decimal_point[0] == ',';
      if (switched) break;
    }
  double got = ReadVersionNumber("1.05");
  double tenth = ReadVersionNumber("1.1");
  std::setlocale(LC_NUMERIC, saved.c_str());
  if (!switched) GTEST_SKIP() << "no locale with a decimal comma here";
  EXPECT_DOUBLE_EQ(got, 1.05);
  EXPECT_DOUBLE_EQ(tenth, 1.1);
}

}  // namespace
