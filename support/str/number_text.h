// Rendering of integers as text, written backwards into a caller's area, and
// StrInt, a view over the decimal text of a number held in its own area.
#ifndef SUPPORT_STR_NUMBER_TEXT_H_
#define SUPPORT_STR_NUMBER_TEXT_H_

#include <cstdint>

#include "support/str/str_ptr.h"

// Writes the NUL at end[-1] and the signed decimal digits in front of it;
// returns the first character. 24 bytes hold every value.
char *DecimalText(int64_t value, char *end);

// Writes the NUL at end[-1], then upper-case hex digits without leading zeros
// preceded by "0x"; returns the first character. 0 gives "0x0".
char *HexText32(uint32_t value, char *end);
char *HexText64(uint64_t value, char *end);

// The decimal text of a signed 64-bit value as a view. The view points into
// the object itself, so a StrInt is used where it is made and never copied.
class StrInt : public StrPtr {
 public:
  explicit StrInt(int64_t value) {
    buffer = DecimalText(value, area + sizeof(area));
    length = static_cast<uint32_t>(area + sizeof(area) - 1 - buffer);
  }
  StrInt(const StrInt &) = delete;
  StrInt &operator=(const StrInt &) = delete;

 private:
  char area[24];
};

#endif  // SUPPORT_STR_NUMBER_TEXT_H_
