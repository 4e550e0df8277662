/*
 * Checks the decimal and hexadecimal renderers, which take the end of a caller's area and return
 * the first character of text placed against that end. StrInt is checked to give the same decimal
 * text.
 */
#include "support/str/number_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(NumberTextTest, DecimalText) {
  struct Case {
    int64_t value;
    const char *text;
  } cases[] = {
      {0, "0"},
      {-1, "-1"},
      {42, "42"},
      {INT64_MAX, "9223372036854775807"},
      {INT64_MIN, "-9223372036854775808"},
  };
  for (const Case &c : cases) {
    // The longest text here, INT64_MIN, takes 20 characters and a terminator.
    char area[24];
    char *first = DecimalText(c.value, area + sizeof(area));
    EXPECT_STREQ(first, c.text);
    // The terminator fills the last byte of the area, so the length is counted back from there.
    EXPECT_EQ(area + sizeof(area) - 1 - first,
              static_cast<ptrdiff_t>(strlen(c.text)));
    StrInt view(c.value);
    EXPECT_EQ(std::string(view.Text(), view.Length()), c.text);
  }
}

TEST(NumberTextTest, HexText) {
  char area[24];
  EXPECT_STREQ(HexText32(0, area + sizeof(area)), "0x0");
  EXPECT_STREQ(HexText32(255, area + sizeof(area)), "0xFF");
  EXPECT_STREQ(HexText32(0xffffffffu, area + sizeof(area)), "0xFFFFFFFF");
  EXPECT_STREQ(HexText64(0, area + sizeof(area)), "0x0");
  EXPECT_STREQ(HexText64(0xfedcba9876543210ull, area + sizeof(area)),
               "0xFEDCBA9876543210");
  EXPECT_STREQ(HexText64(UINT64_MAX, area + sizeof(area)),
               "0xFFFFFFFFFFFFFFFF");
}

}  // namespace
