/*
 * Covers the binary and text encodings that StrBuf appends and StrPtr reads back, and the StrUtil
 * functions that check identifiers and shorten paths against a reference. Reading works on a
 * StrPtr cursor: the Take calls move it forward and shorten it while the buffer stays as it was,
 * so the bytes left over show how much was consumed. Values must be taken in the order they were
 * put, since nothing in the data names their kinds. The compression tests expand with the same
 * reference they compressed against.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/error/error.h"
#include "support/str/str_buf.h"
#include "support/str/str_util.h"

namespace {

// Copies by length, so zero bytes inside the data take part in comparisons.
std::string S(const StrPtr &v) {
  return std::string(v.Text(), v.Length());
}

// PutInt63 uses 4 bytes for a value below 2^31, such as 5, and 8 bytes from 2^31 up. With the
// 4-byte integer and the 8-byte pointer that makes 40 bytes. Integers are stored low byte first.
TEST(PackedDataTest, IntegersRoundTrip) {
  StrBuf b;
  b.PutInt32(0x01020304);
  b.PutInt63(5);
  b.PutInt63(int64_t{1} << 31);
  b.PutInt63(0x123456789abcdefll);
  b.PutInt63(-1);  // the top bit is cleared first
  b.PutPointer(&b);
  ASSERT_EQ(b.Length(), 4u + 4 + 8 + 8 + 8 + 8);
  EXPECT_EQ(S(b).substr(0, 4), std::string("\x04\x03\x02\x01", 4));
  StrPtr cursor = b;
  EXPECT_EQ(cursor.TakeInt32(), 0x01020304u);
  EXPECT_EQ(cursor.TakeInt63(), 5);
  EXPECT_EQ(cursor.TakeInt63(), int64_t{1} << 31);
  EXPECT_EQ(cursor.TakeInt63(), 0x123456789abcdefll);
  EXPECT_EQ(cursor.TakeInt63(), INT64_MAX);
  EXPECT_EQ(cursor.TakePointer(), reinterpret_cast<uintptr_t>(&b));
  EXPECT_EQ(cursor.Length(), 0u);
}

TEST(PackedDataTest, ShortInputGivesZeroAndConsumesNothing) {
  StrBuf flagged;
  flagged.PutInt63(int64_t{1} << 40);
  // The value takes 8 bytes. With 4 to 7 of them present the start already tells that more must
  // follow, so the read gives 0 and leaves the cursor alone.
  for (uint32_t keep = 4; keep < 8; ++keep) {
    StrPtr cursor(flagged.Text(), keep);
    EXPECT_EQ(cursor.TakeInt63(), 0);
    EXPECT_EQ(cursor.Length(), keep);
  }
  StrPtr three(flagged.Text(), 3);
  EXPECT_EQ(three.TakeInt32(), 0u);
  EXPECT_EQ(three.TakePointer(), 0u);
  EXPECT_EQ(three.TakeInt63(), 0);
  EXPECT_EQ(three.Length(), 3u);
  StrPtr view;
  // Too few bytes for the count itself: the view comes back empty, placed at the cursor.
  three.TakeCountedView(view);
  EXPECT_EQ(view.Length(), 0u);
  EXPECT_EQ(view.Text(), three.Text());
  EXPECT_EQ(three.Length(), 3u);
}

TEST(PackedDataTest, Decimals) {
  StrBuf b;
  b.PutDecimal(-12);
  EXPECT_EQ(S(b), std::string("-12\0", 4));
  b.PutDecimal(0);
  b.PutDecimalCounted(StrLit("abc"));
  StrPtr cursor = b;
  EXPECT_EQ(cursor.TakeDecimal(), -12);
  // Three characters and the terminating zero byte were consumed.
  EXPECT_EQ(cursor.Length(), b.Length() - 4);
  EXPECT_EQ(cursor.TakeDecimal(), 0);
  StrBuf text;
  cursor.TakeDecimalCounted(text);
  EXPECT_EQ(S(text), "abc");
  EXPECT_EQ(cursor.Length(), 0u);

  struct Case {
    std::string bytes;
    int32_t value;
    uint32_t left;
  } cases[] = {
      {"", 0, 0},
      {"-", 0, 0},
      {std::string("7\0x", 3), 7, 1},
      {"42", 42, 0},
      {std::string("1a\0", 3), 10 + ('a' - '0'), 0},  // no digit check
  };
  // A number ends at a zero byte, which is consumed, or at the end of the input. For "7\0x" this
  // leaves the x. Characters are not checked: "1a" gives 10 + 49 = 59.
  for (const Case &c : cases) {
    StrPtr in(const_cast<char *>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(in.TakeDecimal(), c.value) << c.bytes;
    EXPECT_EQ(in.Length(), c.left) << c.bytes;
  }
}

TEST(PackedDataTest, CountedForms) {
  StrBuf b;
  b.PutCounted(StrLit("hello"));
  // Four bytes of count and five of text.
  EXPECT_EQ(b.Length(), 9u);
  EXPECT_EQ(b.Text()[9], '\0');  // written, not counted
  // Copying stops after the first zero byte or at the given length, so this adds three bytes and
  // the next call adds two without a terminator.
  b.PutUntilNul("ab\0cd", 5);
  b.PutUntilNul("xyz", 2);
  StrPtr cursor = b;
  StrPtr view;
  cursor.TakeCountedView(view);
  EXPECT_EQ(S(view), "hello");
  EXPECT_EQ(view.Text(), b.Text() + 4);  // points into the input
  char dest[8] = {};
  EXPECT_EQ(cursor.TakeUntilNul(dest, 8), 3u);
  EXPECT_EQ(std::string(dest, 3), std::string("ab\0", 3));
  char raw[8] = {};
  // Eight bytes are asked for, but only the two that remain are delivered.
  EXPECT_EQ(cursor.TakeRaw(StrPtr(raw, 8)), 2u);
  EXPECT_EQ(std::string(raw, 2), "xy");

  // A count larger than what is left is cut to it; a negative decimal
  // count (taken unsigned) takes the rest.
  StrBuf big;
  big.PutInt32(1000);
  big.Append("abc");
  StrPtr c1 = big;
  StrBuf out;
  c1.TakeCounted(out);
  EXPECT_EQ(S(out), "abc");
  StrBuf negative;
  negative.PutDecimal(-5);
  negative.Append("rest");
  StrPtr c2 = negative;
  // As an unsigned count, -5 is 4294967291, far above the four bytes left.
  c2.TakeDecimalCountedView(view);
  EXPECT_EQ(S(view), "rest");
}

// Flags named Allow lift a default rule and flags named Reject add one. Some results are easy to
// miss: a trailing slash counts as a null directory, "..." is a wildcard and not a relative path,
// and an empty name let through by IdAllowEmpty still fails as purely numeric, as it has no
// character that is not a digit.
TEST(PackedDataTest, ValidateIdentifier) {
  struct Case {
    const char *id;
    int flags;
    const char *message;  // "" when it passes
  } cases[] = {
      {"abc", 0, ""},
      {"123", 0, "Purely numeric name not allowed - '123'."},
      {"123", IdAllowNumeric, ""},
      {"-x", 0, "Initial dash character not allowed in '-x'."},
      {"-1", IdAllowDashNumeric, ""},
      {"a b", 0, ""},
      {"a b", IdRejectBlanks, "Whitespace characters not allowed in 'a b'."},
      {"a/b", 0, "Slashes (/) not allowed in 'a/b'."},
      {"//a/b", IdAllowSlashes, ""},
      {"//a//b", IdAllowSlashes,
       "Null directory (//) not allowed in '//a//b'."},
      {"a/", IdAllowSlashes, "Null directory (//) not allowed in 'a/'."},
      {"//a//b", IdAllowSlashes | IdNoPathRules, ""},
      {"//a/../b", IdAllowSlashes,
       "Relative paths (., ..) not allowed in '//a/../b'."},
      {"//a/.", IdAllowSlashes,
       "Relative paths (., ..) not allowed in '//a/.'."},
      {"//a/.x", IdAllowSlashes, ""},
      {"//a/...", IdAllowSlashes,
       "Wildcards (*, %%x, ...) not allowed in '//a/...'."},
      {"a*", 0, "Wildcards (*, %%x, ...) not allowed in 'a*'."},
      {"a*", IdAllowWildcards, ""},
      {"a@1", 0, "Revision chars (@, #) not allowed in 'a@1'."},
      {"a#1", IdAllowRevision, ""},
      {"a%b", 0, ""},
      {"a%b", IdRejectPercent, "Percent character not allowed in 'a%b'."},
      {"a%%b", IdPercentPairWildcard,
       "Wildcards (*, %%x, ...) not allowed in 'a%%b'."},
      {"a,b", IdRejectCommas, "Commas (,) not allowed in 'a,b'."},
      {"a=b", IdRejectEquals, "Equals character not allowed in 'a=b'."},
      {"a\tb", 0, "Non-printable characters not allowed in 'a\tb'."},
      {"caf\xc3\xa9", 0, ""},
      {"", 0, "Empty identifier not allowed."},
      {"", IdAllowEmpty, "Purely numeric name not allowed - ''."},
      {"", IdAllowEmpty | IdAllowNumeric, ""},
      {"-*", IdLengthOnly, ""},
  };
  for (const Case &c : cases) {
    StrBuf id;
    id.Set(c.id);
    // A new Error for each case keeps an earlier message out of the comparison.
    Error e;
    StrUtil::ValidateIdentifier(id, c.flags, e);
    StrBuf text;
    e.Format(text, 0);
    EXPECT_EQ(S(text), c.message) << c.id << " flags " << c.flags;
  }
}

TEST(PackedDataTest, ValidateIdentifierSpecialCases) {
  StrBuf blanks;
  blanks.Set("a b c");
  Error e;
  // The blanks are replaced in the caller's buffer, so this flag needs text that may be changed.
  StrUtil::ValidateIdentifier(blanks, IdReplaceBlanks, e);
  EXPECT_FALSE(e.HasProblem());
  EXPECT_STREQ(blanks.Text(), "a_b_c");

  Error nul;
  // The explicit length brings the zero byte into the identifier; without it the text would end at
  // "ab".
  StrUtil::ValidateIdentifier(StrLit("ab\0c", 4), 0, nul);
  ASSERT_EQ(nul.IdCount(), 1);
  EXPECT_EQ(nul.IdAt(0)->UniqueCode(), 6 * 1024 + 749);
  Error skipped;
  StrUtil::ValidateIdentifier(StrLit("ab\0c", 4), IdSkipNullCheck, skipped);
  EXPECT_FALSE(skipped.HasProblem());

  std::string longId(1025, 'x');
  Error tooLong;
  // IdLengthOnly turns off the character rules but still refuses this name of 1025 bytes.
  StrUtil::ValidateIdentifier(StrLit(longId.c_str()), IdLengthOnly, tooLong);
  ASSERT_EQ(tooLong.IdCount(), 1);
  EXPECT_EQ(tooLong.IdAt(0)->code, ErrorDef::MakeCode(3, 0, 1, 6, 3));
  Error white;
  StrUtil::ValidateIdentifier(StrLit("a b"), IdRejectBlanks, white);
  EXPECT_EQ(white.IdAt(0)->code, ErrorDef::MakeCode(3, 1, 1, 19, 44));
}

// The shared prefix is replaced by its length in two hex digits: "//depot/main/" has 13
// characters, hence "0D". Expanding needs the same previous text, because the prefix itself is not
// kept.
TEST(PackedDataTest, PrefixCompressionRoundTrips) {
  struct Case {
    const char *text, *previous, *compressed;
  } cases[] = {
      {"abcdef", "abcxyz", "03def"},
      {"abc", "abc", "03"},
      {"", "abc", "00"},
      {"xyz", "", "00xyz"},
      {"//depot/main/b.c", "//depot/main/a.c", "0Db.c"},
  };
  for (const Case &c : cases) {
    StrBuf b;
    b.Set(c.text);
    StrUtil::CompressPrefix(b, StrLit(c.previous));
    EXPECT_STREQ(b.Text(), c.compressed);
    EXPECT_EQ(b.Size(), b.Length() + 2);
    StrUtil::ExpandPrefix(b, StrLit(c.previous));
    EXPECT_STREQ(b.Text(), c.text);
  }
  std::string longText(5000, 'a');
  StrBuf b;
  b.Set(longText.c_str());
  StrUtil::CompressPrefix(b, StrLit(longText.c_str()));
  // Two hex digits reach no further than 255, so of the 5000 equal characters 255 are replaced and
  // the other 4745 stay as text.
  EXPECT_EQ(std::string(b.Text(), 2), "FF");
  EXPECT_EQ(b.Size(), b.Length() + 2);
  StrUtil::ExpandPrefix(b, StrLit(longText.c_str()));
  EXPECT_EQ(S(b), longText);
}

// The result is the offset in the reference where the shared ending starts. "/file" begins after
// the 11 characters of "//depot/dev", so the first case gives 11. Without a shared ending the
// result is 0.
TEST(PackedDataTest, SuffixCompressionRoundTrips) {
  struct Case {
    const char *text, *reference;
    int result;
  } cases[] = {
      {"//depot/main/file", "//depot/dev/file", 11},
      {"//a/x/tail.c", "//b/y/tail.c", 5},
      {"//depot/main/file", "//depot/dev/other", 0},
  };
  for (const Case &c : cases) {
    StrBuf b;
    b.Set(c.text);
    EXPECT_EQ(StrUtil::CompressSuffix(b, StrLit(c.reference), "//"), c.result)
        << c.text;
    // Nothing was compressed, so the text must be unchanged and there is nothing to expand.
    if (c.result <= 0) {
      EXPECT_STREQ(b.Text(), c.text);
      continue;
    }
    EXPECT_EQ(StrUtil::ExpandSuffix(b, StrLit(c.reference), "//"), c.result);
    EXPECT_STREQ(b.Text(), c.text);
  }
  StrBuf same;
  same.Set("//x/f");
  // Here the whole text is the tail of the reference, which gives -1 instead of an offset.
  EXPECT_EQ(StrUtil::CompressSuffix(same, StrLit("//y//x/f"), "//"), -1);
  StrBuf untagged;
  untagged.Set("xx/a/b");
  // Text that does not start with the tag is not compressed, even though "/a/b" is shared.
  EXPECT_EQ(StrUtil::CompressSuffix(untagged, StrLit("//q/a/b"), "//"), 0);
  StrBuf plain;
  plain.Set("//not/compressed");
  // A leading tag marks text that was not compressed, so expanding reports 0.
  EXPECT_EQ(StrUtil::ExpandSuffix(plain, StrLit("//ref"), "//"), 0);
  StrBuf bad;
  bad.Set("02xx");
  // Text without the tag that cannot be expanded against the reference gives -1, and so does an
  // empty reference.
  EXPECT_EQ(StrUtil::ExpandSuffix(bad, StrLit("//ref"), "//"), -1);
  EXPECT_EQ(StrUtil::ExpandSuffix(bad, StrLit(""), "//"), -1);
}

}  // namespace
