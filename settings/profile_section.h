// Keys found in one section of the settings file as the private-profile
// functions hand it out whole: "name=value\0name=value\0\0", names and
// values already trimmed. Numbered keys (Key1..Key998, Item1..Item127) and
// named ones (the last-used choices).
#pragma once

#include <cstddef>
#include <cstdint>

// What a single-key read of one name would give, seen from the whole section.
struct SectionValue {
  enum Kind : uint8_t {
    kAbsent,     // no entry of that name: the read gives the empty text
    kText,       // the read gives these characters of the section
    kAskSystem,  // only the single-key read itself can tell (quotes, no '=', blanks)
  };
  Kind kind;
  size_t offset;  // kText: where the value begins in the section
  size_t length;
};

// Fills values[0 .. count-1] for the names prefix + "1" .. prefix + count
// ("%d" digits), each from the first entry of its name, names compared
// without regard to ASCII case. False when a name holds a character beyond
// ASCII: how the system folds its case is the system's own, so the caller
// then reads key by key.
bool FindNumberedValues(const wchar_t* section, const char* prefix, SectionValue* values, int32_t count);

// The same for the names names[0 .. count-1]: values[i] for names[i]. With
// count 0 it only tells whether the section can be read this way at all.
bool FindNamedValues(const wchar_t* section, const char* const* names, SectionValue* values, int32_t count);

// What GetPrivateProfileIntA gives for a value of length characters that is
// a plain decimal, as "%d" writes one: a '-' and one to nine digits. False
// for any other text, which only the system can answer.
bool PlainDecimal(const wchar_t* value, size_t length, int32_t* number);
