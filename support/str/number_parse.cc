/*
 * Converts text to 64-bit integers with differing strictness and tests whether text looks numeric.
 * ParseInt64 and ScanInt64 share Convert and differ in what they reject; DigitsToInt64 and
 * IsNumeric walk the bytes themselves.
 */
#include "support/str/number_parse.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "support/str/str_ptr.h"

namespace {

bool IsWhite(unsigned char c) {
  return c < 0x80 && std::isspace(c);
}
bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// Converts and reports what happened; errno is restored on return.
struct Conversion {
  int64_t value;
  bool consumedAny;
  bool trailing;
  bool rangeError;
};

Conversion Convert(const char *text) {
  const int saved = errno;
  errno = 0;
  char *end = nullptr;
  // Base 0 lets the prefix choose the radix: "0x1F" gives 31 and "010" gives 8.
  const long long value = std::strtoll(text, &end, 0);
  Conversion c{value, end != text, *end != '\0',
               errno == ERANGE && (value == INT64_MAX || value == INT64_MIN)};
  errno = saved;
  return c;
}

}  // namespace

bool ParseInt64(const char *text, int64_t &out) {
  const Conversion c = Convert(text);
  // Set even on failure: "12x" stores 12 and returns false.
  out = c.value;
  return c.consumedAny && !c.trailing && !c.rangeError;
}

bool ScanInt64(const char *text, int64_t &out) {
  const Conversion c = Convert(text);
  out = c.value;
  // Only overflow fails; "12x" gives 12 and text without digits gives 0, both with true.
  return !c.rangeError;
}

int64_t DigitsToInt64(const char *text) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  while (IsWhite(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  // Decimal only, so "010" gives 10 here.
  if (!IsDigit(*p)) return 0;
  uint64_t value = 0;  // unsigned, so digits past the range wrap
  while (IsDigit(*p)) value = value * 10 + (*p++ - '0');
  // Negating while unsigned avoids signed overflow for the lowest int64_t value.
  return static_cast<int64_t>(negative ? 0 - value : value);
}

bool StrPtr::IsNumeric(bool allowFraction) const {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(buffer);
  if (*p >= 0x80) return false;
  while (IsWhite(*p)) ++p;
  if (*p == '+' || *p == '-') ++p;
  const unsigned char *start = p;
  while (IsDigit(*p)) ++p;
  if (*p == '.' && allowFraction) {
    ++p;
    while (IsDigit(*p)) ++p;
  }
  // Trailing white space makes the text non-numeric.
  return *p == '\0' && p > start;
}
