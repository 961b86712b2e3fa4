// Numbered keys found in a section as the private-profile functions hand it
// out. What wine's functions really give is compared in store_test.cpp; here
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

}  // namespace
