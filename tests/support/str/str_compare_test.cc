/*
 * Checks the text comparisons and number parsers against tables of inputs and results. Exact and
 * folded comparisons return the difference of the first unequal bytes, which is why rows spell
 * results as 'c' - 'd', while CompareNatural is held to -1, 0 or 1. Several functions obey a
 * process-wide mode set through SetCaseMode, so the tests that change it run under CaseModeTest.
 */
#include "support/str/str_compare.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

#include "support/str/number_parse.h"
#include "support/str/str_ptr.h"

namespace {

// Restores the case mode after each test (it is process-wide).
class CaseModeTest : public ::testing::Test {
 protected:
  // gtest runs TearDown even after a fatal assertion, so a test that stops early cannot pass its
  // mode on to the next one.
  void TearDown() override { SetCaseMode(CaseExact); }
};

TEST(StrCompareTest, CompareFolded) {
  struct Case {
    const char *a, *b;
    int result;
  } cases[] = {
      {"abc", "ABC", 0},     {"abc", "abd", 'c' - 'd'},
      {"ab", "abc", -'c'},   {"abc", "ab", 'c'},
      {"", "", 0},           {"[", "a", '[' - 'a'},
      {"Z", "a", 'z' - 'a'}, {"\xe9", "\xc9", 0xe9 - 0xc9},
  };
  // The '[' row fixes the direction of folding: in lower case '[' - 'a' is -6, in upper case it
  // would be 26. The 0xe9 row shows that bytes outside ASCII are compared unfolded and unsigned. A
  // text that ends first counts as having a NUL there, hence -'c'.
  for (const Case &c : cases)
    EXPECT_EQ(CompareFolded(c.a, c.b), c.result) << c.a << " vs " << c.b;
  EXPECT_EQ(CompareFoldedN("abcX", "ABCy", 3), 0);
  EXPECT_EQ(CompareFoldedN("abcX", "ABCy", 4), 'x' - 'y');
  EXPECT_EQ(CompareFoldedN("a", "b", 0), 0);
  // The count may exceed both texts; the comparison ends at their NULs.
  EXPECT_EQ(CompareFoldedN("ab", "AB", 10), 0);
}

TEST_F(CaseModeTest, CompareByModeUnderEachMode) {
  struct Case {
    const char *a, *b;
    int exact, folded, hybrid;
  } cases[] = {
      {"ab", "AB", 32, 0, 32},
      {"Ab", "ab", -32, 0, -32},
      {"ab", "ABC", 32, -'c', -'c'},
      {"abc", "abc", 0, 0, 0},
      {"a", "B", 'a' - 'B', 'a' - 'b', 'a' - 'b'},
      {"", "a", -'a', -'a', -'a'},
  };
  // The hybrid column compares folded first and falls back to the exact bytes only on a tie. "ab"
  // and "AB" tie, so the result is 'a' - 'A' = 32; "ab" and "ABC" already differ when folded, so
  // it is -'c'.
  for (const Case &c : cases) {
    SetCaseMode(CaseExact);
    EXPECT_EQ(CompareByMode(c.a, c.b), c.exact) << c.a << " " << c.b;
    SetCaseMode(CaseFolded);
    EXPECT_EQ(CompareByMode(c.a, c.b), c.folded) << c.a << " " << c.b;
    SetCaseMode(CaseHybrid);
    EXPECT_EQ(CompareByMode(c.a, c.b), c.hybrid) << c.a << " " << c.b;
    SetCaseMode(7);  // any other value behaves as hybrid
    EXPECT_EQ(CompareByMode(c.a, c.b), c.hybrid) << c.a << " " << c.b;
  }
}

TEST_F(CaseModeTest, CharOrderAndCharEqual) {
  SetCaseMode(CaseExact);
  EXPECT_EQ(CharOrder('a', 'A'), 32);
  EXPECT_FALSE(CharEqual('a', 'A'));
  EXPECT_TRUE(CharEqual('a', 'a'));
  SetCaseMode(CaseFolded);
  EXPECT_EQ(CharOrder('a', 'A'), 0);
  EXPECT_TRUE(CharEqual('a', 'A'));
  SetCaseMode(CaseHybrid);
  // In hybrid mode the two functions disagree on purpose of the check: an order of 0 does not mean
  // that CharEqual holds.
  EXPECT_EQ(CharOrder('a', 'A'), 0);
  EXPECT_FALSE(CharEqual('a', 'A'));
  EXPECT_EQ(CharOrder('\xff', 'a'), 0xff - 'a');  // bytes are unsigned
}

TEST_F(CaseModeTest, ComparePrefix) {
  struct Case {
    const char *own;
    uint32_t n;
    const char *other;
    int exact, folded, hybrid;
  } cases[] = {
      {"abc", 3, "abcdef", 0, 0, 0},  // own length reached
      {"abX", 3, "abc", 'X' - 'c', 'x' - 'c', 'x' - 'c'},
      {"ABC", 3, "abc", 'A' - 'a', 0, 0},        // limit reached, folded equal
      {"AB", 3, "ab", 'A' - 'a', 0, 'A' - 'a'},  // both end together
      {"ab", 3, "abc", -'c', -'c', -'c'},        // own text ends first
      {"", 0, "x", 0, 0, 0},
  };
  for (const Case &c : cases) {
    // The length comes from the table, not from the text. "AB" with 3 takes in the literal's NUL,
    // so both texts end together before the limit and hybrid mode breaks the tie exactly, giving
    // -32. "ABC" with 3 stops at the limit instead, and the folded tie stands as 0.
    StrPtr own(const_cast<char *>(c.own), c.n);
    StrLit other(c.other);
    SetCaseMode(CaseExact);
    EXPECT_EQ(own.ComparePrefix(other), c.exact) << c.own << " " << c.other;
    SetCaseMode(CaseFolded);
    EXPECT_EQ(own.ComparePrefix(other), c.folded) << c.own << " " << c.other;
    SetCaseMode(CaseHybrid);
    EXPECT_EQ(own.ComparePrefix(other), c.hybrid) << c.own << " " << c.other;
  }
}

TEST(StrCompareTest, CompareNatural) {
  struct Case {
    const char *a, *b;
    int sign;
  } cases[] = {
      {"file9", "file10", -1}, {"file10", "file9", 1},
      {"x 1", "x1", 0},        {"  abc", "abc  ", 0},
      {"a01", "a1", -1},       {"a1", "a01", 1},
      {"a007", "a007", 0},     {"ABC", "abc", 0},
      {"abc", "abd", -1},      {"", "", 0},
      {"", "a", -1},           {"a", "", 1},
      {"a1", "a", 1},  // continues with a digit where the other has ended
      {"1", "B", -1},  // digit against upper case
      {"1", "b", -1},          {"1", "!", 1},
      {"v2.10", "v2.9", 1},    {"12a", "12b", -1},
  };
  // Digit runs compare by value, which puts file9 before file10 and v2.10 after v2.9. Blanks are
  // skipped and case is folded. When the values tie, the leading zero decides: a01 comes before
  // a1.
  for (const Case &c : cases)
    EXPECT_EQ(CompareNatural(c.a, c.b), c.sign)
        << '"' << c.a << "\" vs \"" << c.b << '"';
}

TEST(StrCompareTest, IsNumeric) {
  struct Case {
    const char *text;
    bool plain, withFraction;
  } cases[] = {
      {"-5", true, true},     {"  7", true, true},     {"1.5", false, true},
      {"5.", false, true},    {"7 ", false, false},    {"-", false, false},
      {"", false, false},     {".", false, true},      {"+12", true, true},
      {"\xb5", false, false}, {"1.2.3", false, false}, {"0x1f", false, false},
  };
  for (const Case &c : cases) {
    StrLit text(c.text);
    // Leading blanks and a sign are accepted, a trailing blank is not. With fractions allowed a
    // lone "." passes, so a true result does not promise a digit.
    EXPECT_EQ(text.IsNumeric(false), c.plain) << '"' << c.text << '"';
    EXPECT_EQ(text.IsNumeric(true), c.withFraction) << '"' << c.text << '"';
  }
}

TEST(NumberParseTest, ParseAndScanInt64) {
  struct Case {
    const char *text;
    bool strictOk;
    bool scanOk;
    int64_t value;
  } cases[] = {
      {"", false, true, 0},
      {"12x", false, true, 12},
      {" 42", true, true, 42},
      {"42 ", false, true, 42},
      {"0x1f", true, true, 31},
      {"010", true, true, 8},
      {"-17", true, true, -17},
      {"abc", false, true, 0},
      {"12345678901234567890", false, false, INT64_MAX},
      {"-12345678901234567890", false, false, INT64_MIN},
      {"9223372036854775807", true, true, INT64_MAX},
      {"-9223372036854775808", true, true, INT64_MIN},
  };
  for (const Case &c : cases) {
    // A sentinel that shows the caller's errno surviving both calls, on overflow too.
    errno = 1234;
    // No row expects -99, so a match proves that the value is stored even when the call returns
    // false.
    int64_t value = -99;
    // Strict parsing wants a number and nothing after it. The prefix sets the base, so "0x1f" is
    // 31 and "010" is 8.
    EXPECT_EQ(ParseInt64(c.text, value), c.strictOk) << '"' << c.text << '"';
    EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    EXPECT_EQ(errno, 1234);
    value = -99;
    // Scanning accepts trailing text, or no number at all, and fails only on overflow, where the
    // value is clamped to the nearest int64_t limit.
    EXPECT_EQ(ScanInt64(c.text, value), c.scanOk) << '"' << c.text << '"';
    EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    EXPECT_EQ(errno, 1234);
  }
}

TEST(NumberParseTest, DigitsToInt64) {
  struct Case {
    const char *text;
    int64_t value;
  } cases[] = {
      {"123", 123},
      {"  -45x", -45},
      {"+7", 7},
      {"- 7", 0},
      {"x12", 0},
      {"", 0},
      {"\xe9"
       "1",
       0},
      {"007", 7},
      {"18446744073709551617", 1},  // wraps, no overflow check
  };
  // Reads base ten only, so "007" is 7, and a blank after the sign ends the number at 0. The last
  // row is 2^64 + 1, which wraps to 1. The 0xe9 literal is split because the hex escape would
  // otherwise swallow the digit 1.
  for (const Case &c : cases)
    EXPECT_EQ(DigitsToInt64(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
