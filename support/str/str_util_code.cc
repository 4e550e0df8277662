// StrUtil: hex and base64 coding, human-readable sizes and path helpers.
#include <cstring>

#include "support/str/number_text.h"
#include "support/str/str_util.h"

namespace {

const char base64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool IsHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

// An empty view passes, so the callers test the length as well, and do so first.
bool AllHex(const StrPtr &view) {
  for (uint32_t i = 0; i < view.Length(); ++i)
    if (!IsHexDigit(static_cast<unsigned char>(view.Text()[i]))) return false;
  return true;
}

void Hex(const void *bytes, uint32_t count, StrBuf &out, const char *digits) {
  const unsigned char *b = static_cast<const unsigned char *>(bytes);
  char *p = out.Stretch(2 * count);
  for (uint32_t i = 0; i < count; ++i) {
    *p++ = digits[b[i] >> 4];
    *p++ = digits[b[i] & 0xf];
  }
  out.Terminate();
}

// Nibble of a hex digit; other bytes give an arbitrary (but defined) value.
int Nibble(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Setting bit 0x20 folds upper case onto lower, so 'C' and 'c' both give 2 + 10 = 12; the mask
  // keeps the result of other bytes within 0 to 15.
  return ((c | 0x20) - 'a' + 10) & 0xf;
}

// A base64 character's value: its position, 64 for NUL, -1 outside.
int Base64Value(unsigned char c) {
  if (c == '\0') return 64;
  const char *at = std::strchr(base64Alphabet, c);
  return at == nullptr ? -1 : static_cast<int>(at - base64Alphabet);
}

// Writes the decimal digits of v in front of p; returns the first.
char *PrependDecimal(char *p, uint64_t v) {
  char digits[24];
  const char *d = DecimalText(static_cast<int64_t>(v), digits + sizeof(digits));
  const size_t len = std::strlen(d);
  p -= len;
  // Digits in front of text that follows: no terminator is wanted here.
  std::memcpy(p, d, len);  // NOLINT(bugprone-not-null-terminated-result)
  return p;
}

}  // namespace

void StrUtil::HexUpper(const void *bytes, uint32_t count, StrBuf &out) {
  Hex(bytes, count, out, "0123456789ABCDEF");
}

void StrUtil::HexLower(const void *bytes, uint32_t count, StrBuf &out) {
  Hex(bytes, count, out, "0123456789abcdef");
}

void StrUtil::HexDecode(const StrPtr &text, StrBuf &out) {
  const unsigned char *t = reinterpret_cast<const unsigned char *>(text.Text());
  // An odd last digit is dropped: "4D6" gives the single byte 0x4D.
  const uint32_t n = text.Length() / 2;
  char *p = out.Stretch(n);
  for (uint32_t i = 0; i < n; ++i)
    p[i] = static_cast<char>(Nibble(t[2 * i]) << 4 | Nibble(t[2 * i + 1]));
  out.Terminate();
}

bool StrUtil::IsDigestHex(const StrPtr &view) {
  return view.Length() == 32 && AllHex(view);
}

bool StrUtil::IsHexId(const StrPtr &view) {
  return view.Length() >= 6 && view.Length() <= 40 && AllHex(view);
}

uint32_t StrUtil::Base64Length(uint32_t n) {
  // One byte left over needs two characters and two bytes need three, as there is no padding: 5
  // bytes take 4 + 3 = 7. Base64Encode writes exactly this many.
  const uint32_t rest = n % 3;
  return 4 * (n / 3) + (rest == 1 ? 2 : rest == 2 ? 3 : 0);
}

void StrUtil::Base64Encode(const void *bytes, uint32_t count, StrBuf &out) {
  const unsigned char *b = static_cast<const unsigned char *>(bytes);
  char *p = out.Stretch(Base64Length(count));
  uint32_t i = 0;
  for (; i + 3 <= count; i += 3) {
    // Three bytes form a 24-bit group that is cut into four 6-bit indexes: 4D 61 6E gives 19, 22,
    // 5 and 46, written as "TWFu".
    const uint32_t g = b[i] << 16 | b[i + 1] << 8 | b[i + 2];
    *p++ = base64Alphabet[g >> 18];
    *p++ = base64Alphabet[(g >> 12) & 63];
    *p++ = base64Alphabet[(g >> 6) & 63];
    *p++ = base64Alphabet[g & 63];
  }
  // The leftover bytes stay at the top of the group and the absent low bits are zero, so a lone 4D
  // gives "TQ".
  if (count - i == 2) {
    const uint32_t g = b[i] << 16 | b[i + 1] << 8;
    *p++ = base64Alphabet[g >> 18];
    *p++ = base64Alphabet[(g >> 12) & 63];
    *p++ = base64Alphabet[(g >> 6) & 63];
  } else if (count - i == 1) {
    const uint32_t g = b[i] << 16;
    *p++ = base64Alphabet[g >> 18];
    *p++ = base64Alphabet[(g >> 12) & 63];
  }
  out.Terminate();
}

// The caller must supply Base64Length(n) characters, since n counts output bytes and the input is
// not searched for its end. No NUL is written after the bytes.
void StrUtil::Base64Decode(const char *characters, unsigned char *destination,
                           uint32_t n) {
  const unsigned char *c = reinterpret_cast<const unsigned char *>(characters);
  // An invalid character (-1) sets every bit of its own and the higher
  // positions of the 24-bit group, as a signed shift gives.
  auto group = [&c](int k) {
    int g = 0;
    for (int i = 0; i < k; ++i)
      g |= static_cast<int>(static_cast<unsigned>(Base64Value(c[i]))
                            << (18 - 6 * i));
    return g;
  };
  while (n >= 3) {
    const int g = group(4);
    *destination++ = static_cast<unsigned char>(g >> 16);
    *destination++ = static_cast<unsigned char>(g >> 8);
    *destination++ = static_cast<unsigned char>(g);
    c += 4;
    n -= 3;
  }
  if (n == 2) {
    const int g = group(3);
    *destination++ = static_cast<unsigned char>(g >> 16);
    *destination++ = static_cast<unsigned char>(g >> 8);
  } else if (n == 1) {
    *destination++ = static_cast<unsigned char>(group(2) >> 16);
  }
}

char *StrUtil::HumanSize(int64_t value, char *end, int unit) {
  static const char letters[] = "BKMGTP";
  uint64_t v = value < 0 ? 0 : static_cast<uint64_t>(value);
  // A unit below 2 falls back to 1024, since the loop below could not divide by 0 or shrink v by
  // 1.
  const uint64_t u = unit > 1 ? static_cast<uint64_t>(unit) : 1024;
  char *p = end - 1;
  *p = '\0';
  if (v < u) {
    *--p = 'B';
    return PrependDecimal(p, v);
  }
  int letter = 0;
  uint64_t previous = v;
  // previous keeps the value from before the last division for the tenths: 1536 gives v = 1 and
  // previous = 1536, hence 50 hundredths and "1.5K". Stopping at 5 keeps the index on a letter, so
  // 2^60 reads "1024P".
  while (v >= u && letter < 5) {
    previous = v;
    v /= u;
    ++letter;
  }
  // Tenths, rounded with halves away from zero.
  uint64_t tenth = ((previous * 100 / u) % 100 + 5) / 10;
  // Rounding can carry into the whole part: 2047 has 99 hundredths, which round to 10 tenths, so
  // it prints as "2K".
  if (tenth == 10) {
    ++v;
    tenth = 0;
  }
  *--p = letters[letter];
  if (tenth != 0) {
    *--p = static_cast<char>('0' + tenth);
    *--p = '.';
  }
  return PrependDecimal(p, v);
}

void StrUtil::Extension(const StrPtr &view, StrBuf &out) {
  const char *t = view.Text();
  for (uint32_t i = view.Length(); i > 0; --i) {
    // A slash met first means that the last path component has no dot, as in "a.b/c".
    if (t[i - 1] == '/') return;
    if (t[i - 1] == '.') {
      out.Set(t + i, view.Length() - i);
      return;
    }
  }
}

void StrUtil::PathHost(const char *text, StrBuf &out) {
  if (text[0] != '/' || text[1] != '/') return;
  const char *slash = std::strchr(text + 2, '/');
  if (slash != nullptr)
    out.Append(text + 2, static_cast<uint32_t>(slash - text - 2));
}

int StrUtil::PathPrefix(const char *text, int n, StrBuf &out) {
  // The search starts at the third byte, so text shorter than two bytes has to be refused first.
  if (n < 0 || text[0] == '\0' || text[1] == '\0') return 0;
  const char *p = text + 2;
  // Stepping p past each slash lets the search find the next one. For n = 1, "//a/b/c" passes the
  // slash after a and stops at the one after b, giving "//a/b".
  for (int found = 0;; ++p) {
    p = std::strchr(p, '/');
    if (p == nullptr) return 0;
    if (found++ == n) break;
  }
  out.Set(text, static_cast<uint32_t>(p - text));
  return n;
}
