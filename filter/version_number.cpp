#include "filter/version_number.h"

#include <cmath>

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

double ReadVersionNumber(const char* text) {
  const char* p = text;
  while (IsBlank(*p)) ++p;
  double sign = 1.0;
  if (*p == '+' || *p == '-') {
    if (*p == '-') sign = -1.0;
    ++p;
  }
  double value = 0.0;
  bool digits = false;
  while (IsDigit(*p)) {
    value = value * 10.0 + (*p - '0');
    digits = true;
    ++p;
  }
  if (*p == '.') {
    ++p;
    double scale = 0.1;
    while (IsDigit(*p)) {
      value += (*p - '0') * scale;
      scale /= 10.0;
      digits = true;
      ++p;
    }
  }
  if (!digits) return 0.0;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    int expSign = 1;
    if (*q == '+' || *q == '-') {
      if (*q == '-') expSign = -1;
      ++q;
    }
    if (IsDigit(*q)) {
      int exponent = 0;
      while (IsDigit(*q)) {
        if (exponent < 10000) exponent = exponent * 10 + (*q - '0');
        ++q;
      }
      value *= std::pow(10.0, expSign * exponent);
    }
  }
  return sign * value;
}
