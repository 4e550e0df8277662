// The value of one hex digit, shared by the string utilities.
#ifndef SUPPORT_STR_HEX_DIGIT_H_
#define SUPPORT_STR_HEX_DIGIT_H_

// 0-15 for 0-9, a-f and A-F; -1 for any other byte.
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

#endif  // SUPPORT_STR_HEX_DIGIT_H_
