/*
 * Renders integers as text from the last digit backwards, so no length is worked out first and the
 * result can start anywhere in the caller's area; use the returned pointer, not the area's start.
 */
#include "support/str/number_text.h"

char *DecimalText(int64_t value, char *end) {
  char *p = end - 1;
  *p = '\0';
  // The magnitude in unsigned arithmetic, so the most negative value works.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value)
                                 : static_cast<uint64_t>(value);
  // The body runs before the test, so 0 still yields one digit.
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  return p;
}

char *HexText64(uint64_t value, char *end) {
  static const char digits[] = "0123456789ABCDEF";
  char *p = end - 1;
  *p = '\0';
  do {
    *--p = digits[value & 0xf];
    value >>= 4;
  } while (value != 0);
  *--p = 'x';
  *--p = '0';
  return p;
}

char *HexText32(uint32_t value, char *end) {
  return HexText64(value, end);
}
