#include "support/str/utf8.h"

size_t Utf8SequenceLength(const char *text, size_t length) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(text);
  const unsigned char lead = bytes[0];
  if (lead < 0x80) return 1;
  // The lead byte gives the length and the range its first continuation
  // byte must lie in (which rules out overlong forms, surrogates and
  // code points past U+10FFFF): RFC 3629's table.
  size_t need;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (length < need) return 0;
  if (bytes[1] < low || bytes[1] > high) return 0;
  for (size_t i = 2; i < need; ++i)
    if (bytes[i] < 0x80 || bytes[i] > 0xBF) return 0;
  return need;
}

bool IsUtf8(const char *text, size_t length) {
  for (size_t at = 0; at < length;) {
    const size_t n = Utf8SequenceLength(text + at, length - at);
    if (n == 0) return false;
    at += n;
  }
  return true;
}
