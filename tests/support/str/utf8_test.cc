// UTF-8 as a strict parser takes it: every kind of ill-formed sequence is
// refused at the byte where it starts, and well-formed ones of each length
// are taken whole.
#include "support/str/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8Test, WellFormedAndIllFormedSequences) {
  const struct {
    const char *what;
    std::string bytes;
    size_t length;  // of the sequence at the start; 0: ill-formed
  } cases[] = {
      {"ASCII", "a", 1},
      {"two bytes", "\xC3\xA9", 2},
      {"three bytes", "\xE2\x82\xAC", 3},
      {"four bytes", "\xF0\x9F\x98\x80", 4},
      {"the last code point", "\xF4\x8F\xBF\xBF", 4},
      {"a lone continuation byte", "\x80", 0},
      {"0xFF", "\xFF", 0},
      {"0xFE", "\xFE", 0},
      {"an overlong two-byte form", "\xC0\xAF", 0},
      {"an overlong three-byte form", "\xE0\x80\xAF", 0},
      {"an overlong four-byte form", "\xF0\x80\x80\xAF", 0},
      {"a surrogate", "\xED\xA0\x80", 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"cut short", "\xE2\x82", 0},
      {"a bad continuation", "\xE2\x28\xA1", 0},
      {"a bad last continuation", "\xF0\x9F\x98\x28", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Utf8SequenceLength(c.bytes.data(), c.bytes.size()), c.length);
    EXPECT_EQ(IsUtf8(c.bytes.data(), c.bytes.size()), c.length != 0);
  }
  const std::string mixed = "a\xC3\xA9\xE2\x82\xAC z";
  EXPECT_TRUE(IsUtf8(mixed.data(), mixed.size()));
  const std::string bad = mixed + "\xff";
  EXPECT_FALSE(IsUtf8(bad.data(), bad.size()));
  EXPECT_TRUE(IsUtf8("", 0));
}

}  // namespace
