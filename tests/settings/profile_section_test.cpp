// Numbered and named keys found in a section as the private-profile
// functions hand it out, and the values that read as plain numbers. What wine's functions really give is compared in store_test.cpp; here
// also the forms they never produce but another system might (untrimmed
// names and values).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/profile_section.h"

namespace {

constexpr int32_t kCount = 5;

// "name=value\0...\0\0" from its items.
std::wstring Section(const std::vector<std::wstring>& items) {
  std::wstring text;
  for (const std::wstring& item : items) text += item + L'\0';
  return text + L'\0';
}

// One number's result: "-" absent, "?" ask the system, "=text" the value.
std::wstring Shown(const std::wstring& section, const SectionValue& value) {
  if (value.kind == SectionValue::kAbsent) return L"-";
  if (value.kind == SectionValue::kAskSystem) return L"?";
  return L"=" + section.substr(value.offset, value.length);
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
  return out;
}

TEST(FindNumberedValues, Cases) {
  struct Case {
    const char* what;
    std::vector<std::wstring> items;
    std::vector<std::wstring> expected;  // Key1 .. Key5
  } cases[] = {
      {"empty section", {}, {L"-", L"-", L"-", L"-", L"-"}},
      {"plain entries in any order", {L"Key3=ccc", L"Key1=a", L"Other=x"}, {L"=a", L"-", L"=ccc", L"-", L"-"}},
      {"the first of duplicates", {L"Key2=first", L"KEY2=second", L"key2=third"}, {L"-", L"=first", L"-", L"-", L"-"}},
      {"names in any case", {L"kEY4=x", L"KEY5=y"}, {L"-", L"-", L"-", L"=x", L"=y"}},
      {"empty value and an equals sign inside", {L"Key1=", L"Key2=a=b", L"Key3==", L"=v"},
       {L"=", L"=a=b", L"==", L"-", L"-"}},
      // A line without '=' hides a later entry of its name.
      {"no equals sign", {L"Key1", L"Key1=after", L"Key2=b"}, {L"?", L"=b", L"-", L"-", L"-"}},
      {"quotes", {L"Key1=\"q\"", L"Key2='q'", L"Key3=a\"b\"", L"Key4=\"open", L"Key5=\""},
       {L"?", L"?", L"=a\"b\"", L"?", L"?"}},
      {"untrimmed names and values", {L" Key1=a", L"Key2\t=a", L"Key3= a", L"Key4=a\x1A", L"Key5=a\r"},
       {L"?", L"?", L"?", L"?", L"?"}},
      // An untrimmed name still takes its number's first place.
      {"untrimmed name before a plain one", {L"Key1 =a", L"Key1=b"}, {L"?", L"-", L"-", L"-", L"-"}},
      {"blanks inside and a no-break space", {L"Key1=a b", L"Key2=\x00A0x\x00A0"},
       {L"=a b", L"=\x00A0x\x00A0", L"-", L"-", L"-"}},
      {"bytes beyond ASCII in values", {L"Key1=1\x00A7name\x00A7text\x00B7N"},
       {L"=1\x00A7name\x00A7text\x00B7N", L"-", L"-", L"-", L"-"}},
      {"names that are not ours",
       {L"Key01=x", L"Key0=x", L"Key6=x", L"Key-1=x", L"Key+1=x", L"Key1x=x", L"Key=x", L"Ke y1=x", L"xKey1=x",
        L"Key 1=x", L";Key1=x", L"Key99999999999999999999=x", L"Item1=x"},
       {L"-", L"-", L"-", L"-", L"-"}},
  };
  for (const Case& c : cases) {
    const std::wstring section = Section(c.items);
    SectionValue values[kCount];
    ASSERT_TRUE(FindNumberedValues(section.c_str(), "Key", values, kCount)) << c.what;
    for (int32_t n = 0; n < kCount; ++n)
      EXPECT_EQ(Narrow(Shown(section, values[n])), Narrow(c.expected[n])) << c.what << ", Key" << n + 1;
  }
}

TEST(FindNumberedValues, NamesBeyondAsciiAreLeftToTheSystem) {
  // The Kelvin sign, a dotted capital I, a fullwidth K: whether they fold
  // onto "k" or "i" is the system's own rule.
  const std::vector<std::wstring> names = {L"\x212A" L"ey1=x", L"\x0130tem1=x", L"\xFF2B" L"ey1=x", L"K\x00E9y=x"};
  for (const std::wstring& name : names) {
    const std::wstring section = Section({L"Key1=a", name, L"Key2=b"});
    SectionValue values[kCount];
    EXPECT_FALSE(FindNumberedValues(section.c_str(), "Key", values, kCount)) << Narrow(name);
  }
}

TEST(FindNumberedValues, NumbersUpToTheCount) {
  std::wstring section;
  for (int n = 998; n >= 1; --n) section += L"Key" + std::to_wstring(n) + L"=" + std::to_wstring(n) + L'\0';
  section += L"Key999=no";
  section += L'\0';
  section += L'\0';
  std::vector<SectionValue> values(998);
  ASSERT_TRUE(FindNumberedValues(section.c_str(), "Key", values.data(), 998));
  for (int n = 1; n <= 998; ++n)
    EXPECT_EQ(Narrow(Shown(section, values[n - 1])), "=" + std::to_string(n)) << "Key" << n;
  SectionValue one;
  ASSERT_TRUE(FindNumberedValues(section.c_str(), "Key", &one, 1));
  EXPECT_EQ(Narrow(Shown(section, one)), "=1");
}

TEST(FindNamedValues, Cases) {
  const char* const names[] = {"Padding", "AllowMidSide", "CBRQuality"};
  struct Case {
    const char* what;
    std::vector<std::wstring> items;
    std::vector<std::wstring> expected;  // one per name
  } cases[] = {
      {"empty section", {}, {L"-", L"-", L"-"}},
      {"in any order and case", {L"cbrquality=2", L"Other=x", L"PADDING=1"}, {L"=1", L"-", L"=2"}},
      {"the first of duplicates", {L"Padding=1", L"padding=2", L"AllowMidSide=0"}, {L"=1", L"=0", L"-"}},
      {"a line without an equals sign hides a later one", {L"Padding", L"Padding=2"}, {L"?", L"-", L"-"}},
      {"untrimmed and quoted", {L" Padding=1", L"AllowMidSide='1'", L"CBRQuality=1 "}, {L"?", L"?", L"?"}},
      {"names that are not ours", {L"Padding1=x", L"Paddin=x", L"AllowMidSides=x", L"Padding x=1", L";Padding=1"},
       {L"-", L"-", L"-"}},
  };
  for (const Case& c : cases) {
    const std::wstring section = Section(c.items);
    SectionValue values[3];
    ASSERT_TRUE(FindNamedValues(section.c_str(), names, values, 3)) << c.what;
    for (int32_t n = 0; n < 3; ++n)
      EXPECT_EQ(Narrow(Shown(section, values[n])), Narrow(c.expected[n])) << c.what << ", " << names[n];
  }
  // With no names it only tells whether the section can be read this way.
  EXPECT_TRUE(FindNamedValues(Section({L"Padding=1", L"x"}).c_str(), nullptr, nullptr, 0));
  EXPECT_FALSE(FindNamedValues(Section({L"Padding=1", L"\x212A" L"dv=1"}).c_str(), nullptr, nullptr, 0));
}

TEST(PlainDecimal, Cases) {
  struct Case {
    std::wstring text;
    bool plain;
    int32_t number;
  } cases[] = {
      {L"0", true, 0},           {L"7", true, 7},           {L"-1", true, -1},         {L"007", true, 7},
      {L"-0", true, 0},          {L"123456789", true, 123456789}, {L"-999999999", true, -999999999},
      {L"1234567890", false, 0}, {L"", false, 0},           {L"-", false, 0},          {L"+1", false, 0},
      {L"--1", false, 0},        {L"1-", false, 0},         {L"1 ", false, 0},         {L"1a", false, 0},
      {L"0x10", false, 0},       {L"\xFF11", false, 0},    {L"\x0661", false, 0},
  };
  for (const Case& c : cases) {
    int32_t number = 12345;
    EXPECT_EQ(PlainDecimal(c.text.data(), c.text.size(), &number), c.plain) << Narrow(c.text);
    if (c.plain) {
      EXPECT_EQ(number, c.number) << Narrow(c.text);
    }
  }
}

}  // namespace
