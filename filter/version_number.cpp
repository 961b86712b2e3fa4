#include "filter/version_number.h"

#include <clocale>
#include <cstdlib>
#include <string>

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
const char* SkipDigits(const char* p) {
  while (IsDigit(*p)) ++p;
  return p;
}
}  // namespace

double ReadVersionNumber(const char* text) {
  const char* p = text;
  while (IsBlank(*p)) ++p;
  const char* start = p;
  if (*p == '+' || *p == '-') ++p;
  const char* mantissa = p;
  p = SkipDigits(p);
  bool digits = p != mantissa;
  if (*p == '.') {
    const char* fraction = p + 1;
    p = SkipDigits(fraction);
    digits = digits || p != fraction;
  }
  if (!digits) return 0.0;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    if (IsDigit(*q)) p = SkipDigits(q);
  }
  // strtod rounds the matched text correctly; summing digit by digit drifts
  // (on x87 "1.100" came out below 1.1 and an old-host answer followed).
  // Only the matched text goes in, so strtod's hex, "inf" and "nan" never apply.
  // The host may have set a locale whose decimal point is not '.'.
  std::string number(start, p);
  const char* point = std::localeconv()->decimal_point;
  if (point != nullptr && point[0] != '\0' && point[1] == '\0')
    for (char& c : number)
      if (c == '.') c = point[0];
  return std::strtod(number.c_str(), nullptr);
}
