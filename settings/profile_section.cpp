#include "settings/profile_section.h"

#include <cwchar>

namespace {

// The blanks the private-profile functions trim around names and values;
// Ctrl-Z counts, a no-break space does not.
bool IsProfileBlank(wchar_t c) { return (c >= 0x09 && c <= 0x0D) || c == 0x1A || c == 0x20; }

// A value in quotes reads back without them, and a cut one differently again.
bool IsQuote(wchar_t c) { return c == L'"' || c == L'\''; }

bool IsAscii(wchar_t c) { return static_cast<uint32_t>(c) <= 0x7F; }

wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// n when name is prefix followed by n as "%d" writes it (no sign, no leading
// zero), with 1 <= n <= count; else 0.
int32_t NumberOfName(const wchar_t* name, size_t length, const char* prefix, int32_t count) {
  size_t at = 0;
  for (; prefix[at] != '\0'; ++at) {
    if (at == length || AsciiLower(name[at]) != AsciiLower(static_cast<wchar_t>(prefix[at]))) return 0;
  }
  if (at == length || name[at] < L'1' || name[at] > L'9') return 0;
  int32_t number = 0;
  for (; at < length; ++at) {
    if (name[at] < L'0' || name[at] > L'9') return 0;
    number = number * 10 + static_cast<int32_t>(name[at] - L'0');
    if (number > count) return 0;
  }
  return number;
}

}  // namespace

bool FindNumberedValues(const wchar_t* section, const char* prefix, SectionValue* values, int32_t count) {
  for (int32_t i = 0; i < count; ++i) values[i] = {SectionValue::kAbsent, 0, 0};
  size_t itemLength = 0;
  for (const wchar_t* item = section; *item != L'\0'; item += itemLength + 1) {
    itemLength = std::wcslen(item);
    const wchar_t* equals = std::wmemchr(item, L'=', itemLength);
    const size_t nameEnd = equals != nullptr ? static_cast<size_t>(equals - item) : itemLength;
    for (size_t i = 0; i < nameEnd; ++i) {
      if (!IsAscii(item[i])) return false;
    }
    size_t first = 0;
    size_t last = nameEnd;
    while (first < last && IsProfileBlank(item[first])) ++first;
    while (last > first && IsProfileBlank(item[last - 1])) --last;
    const int32_t number = NumberOfName(item + first, last - first, prefix, count);
    // The first entry of a name is the one a single-key read finds.
    if (number == 0 || values[number - 1].kind != SectionValue::kAbsent) continue;

    bool plain = equals != nullptr && first == 0 && last == nameEnd;
    const size_t valueLength = equals != nullptr ? itemLength - nameEnd - 1 : 0;
    if (plain && valueLength != 0) {
      const wchar_t* value = equals + 1;
      plain = !IsQuote(value[0]) && !IsProfileBlank(value[0]) && !IsProfileBlank(value[valueLength - 1]);
    }
    const size_t offset = static_cast<size_t>(item - section) + nameEnd + 1;
    values[number - 1] = plain ? SectionValue{SectionValue::kText, offset, valueLength}
                               : SectionValue{SectionValue::kAskSystem, 0, 0};
  }
  return true;
}
