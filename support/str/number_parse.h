// Reading signed 64-bit numbers from text, and the numeric check.
#ifndef SUPPORT_STR_NUMBER_PARSE_H_
#define SUPPORT_STR_NUMBER_PARSE_H_

#include <cstdint>

// Strict: strtoll in base 0 (0x hex, leading 0 octal); fails when nothing
// was consumed, when anything follows the number, or on a range error at
// either limit. `out` receives the converted (possibly clamped) value in
// every case. errno is left as the caller had it.
bool ParseInt64(const char *text, int64_t &out);

// Lenient: as ParseInt64, but fails only on a range error; text without a
// number succeeds with 0.
bool ScanInt64(const char *text, int64_t &out);

// Optional whitespace, an optional sign directly followed by a digit, then
// decimal digits up to the first non-digit. 0 when no number starts there;
// no overflow check.
int64_t DigitsToInt64(const char *text);

#endif  // SUPPORT_STR_NUMBER_PARSE_H_
