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

bool SameAsciiName(const wchar_t* name, size_t length, const char* wanted) {
  size_t at = 0;
  for (; wanted[at] != '\0'; ++at) {
    if (at == length || AsciiLower(name[at]) != AsciiLower(static_cast<wchar_t>(wanted[at]))) return false;
  }
  return at == length;
}

// Fills values[0 .. count-1] from the first entry of each name that
// indexOf(name, length) numbers 1..count (0 for a name that is not wanted).
template <typename IndexOf>
bool FindValues(const wchar_t* section, SectionValue* values, int32_t count, IndexOf indexOf) {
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
    const int32_t number = indexOf(item + first, last - first);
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

}  // namespace

bool FindNumberedValues(const wchar_t* section, const char* prefix, SectionValue* values, int32_t count) {
  return FindValues(section, values, count,
                    [&](const wchar_t* name, size_t length) { return NumberOfName(name, length, prefix, count); });
}

bool FindNamedValues(const wchar_t* section, const char* const* names, SectionValue* values, int32_t count) {
  return FindValues(section, values, count, [&](const wchar_t* name, size_t length) {
    for (int32_t i = 0; i < count; ++i) {
      if (SameAsciiName(name, length, names[i])) return i + 1;
    }
    return 0;
  });
}

bool PlainDecimal(const wchar_t* value, size_t length, int32_t* number) {
  constexpr size_t kMostDigits = 9;  // never past 32 bits, where systems may differ
  const bool negative = length != 0 && value[0] == L'-';
  const size_t digits = length - (negative ? 1 : 0);
  if (digits == 0 || digits > kMostDigits) return false;
  int32_t n = 0;
  for (size_t i = length - digits; i < length; ++i) {
    if (value[i] < L'0' || value[i] > L'9') return false;
    n = n * 10 + static_cast<int32_t>(value[i] - L'0');
  }
  *number = negative ? -n : n;
  return true;
}
