/*
 * Exercises StrBuf, a growable text buffer, together with the StrPtr and StrLit views it works
 * with. Three figures recur: Text() is the start of the bytes, Length() the bytes in use and
 * Size() the bytes allocated. A buffer without a block has size 0 and points at sharedEmptyBuffer,
 * so comparing addresses tells whether a block exists. Several tests hand the buffer pieces of its
 * own block, where the source may move or overlap the destination.
 */
#include "support/str/str_buf.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Built from pointer and length, so bytes after an embedded NUL still take part in the comparison.
std::string Str(const StrPtr &v) {
  return std::string(v.Text(), v.Length());
}

TEST(StrBufTest, FreshBufferIsUnallocatedEmptyText) {
  StrBuf b;
  EXPECT_EQ(b.Text(), sharedEmptyBuffer);
  EXPECT_EQ(b.Length(), 0u);
  EXPECT_EQ(b.Size(), 0u);
  EXPECT_STREQ(b.Text(), "");
}

TEST(StrBufTest, AppendingEmptyTextAllocatesTwoBytes) {
  StrBuf a, b, c;
  a.Append("");
  b.Append(emptyText);
  c.Append("xyz", 0);
  for (StrBuf *s : {&a, &b, &c}) {
    EXPECT_NE(s->Text(), sharedEmptyBuffer);
    // The terminating NUL alone requires 1 byte, and a first block of that size is rounded up to
    // 2.
    EXPECT_EQ(s->Size(), 2u);
    EXPECT_EQ(s->Length(), 0u);
    EXPECT_EQ(s->Text()[0], '\0');
  }
}

TEST(StrBufTest, GrowthFollowsTheSizeRule) {
  StrBuf b;
  b.Append("abc");
  // Three characters and the NUL require 4 bytes; a first block adds one spare byte.
  EXPECT_EQ(b.Size(), 5u);
  b.Append("de");
  // Now 6 bytes are required and 5 are there, so the block is replaced under the rule for later
  // growth: (6 + 30) * 3 / 2 = 54.
  EXPECT_EQ(b.Size(), 54u);
  EXPECT_STREQ(b.Text(), "abcde");

  StrBuf big;
  std::string text(5000, 'x');
  big.Append(text.c_str(), 5000);
  EXPECT_EQ(big.Size(), 5001u);
  EXPECT_EQ(Str(big), text);
}

TEST(StrBufTest, GrowthSizeTable) {
  struct Case {
    uint32_t required;
    bool first;
    uint32_t size;
  } cases[] = {
      {1, true, 2},
      {4, true, 5},
      {4095, true, 4096},
      {4096, true, 4096},
      {5001, true, 5001},
      {6, false, 54},
      {0x6fffffffu, false, 2818572331u},
      {0x70000000u, false, 0xffffffffu},
      {0xfffffff0u, false, 0xffffffffu},
  };
  // The rows fit two rules. A first block gets one spare byte up to a request of 4095 and exactly
  // the request from 4096 on. A later block gets (required + 30) * 3 / 2, rounded down, until
  // 0x70000000, from where the size is pinned to 0xffffffff.
  for (const Case &c : cases)
    EXPECT_EQ(StrBuf::GrowthSize(c.required, c.first), c.size)
        << c.required << (c.first ? " first" : " later");
}

TEST(StrBufTest, AppendFormsKeepTheTextTerminated) {
  StrBuf b;
  b.Append("ab");
  b.Append("c\0d", 3);  // embedded NUL is copied
  b.AppendDisjoint(StrLit("ef"));
  b.AppendDisjoint("g");
  // Only the "h" is taken, so the total is 2 + 3 + 2 + 1 + 1 = 9.
  b.AppendDisjoint("hij", 1);
  ASSERT_EQ(b.Length(), 9u);
  EXPECT_EQ(Str(b), std::string("abc\0defgh", 9));
  EXPECT_EQ(b.Text()[b.Length()], '\0');
  EXPECT_LT(b.Length(), b.Size());
}

TEST(StrBufTest, AppendOfItsOwnTextSurvivesGrowth) {
  // A source inside the buffer's own block stays readable while the buffer
  // moves to a larger block.
  StrBuf b;
  b.Append("abc");
  // Pins the size, so that the next append, which needs 7 bytes, is sure to move the block while
  // reading from it.
  ASSERT_EQ(b.Size(), 5u);
  b.Append(b.Text(), b.Length());
  EXPECT_STREQ(b.Text(), "abcabc");
  // The block now has (7 + 30) * 3 / 2 = 55 bytes, so this self-append happens in place.
  b.Append(static_cast<const StrPtr &>(b));
  EXPECT_STREQ(b.Text(), "abcabcabcabc");
}

TEST(StrBufTest, ClearKeepsBlockAndOldBytes) {
  StrBuf b;
  b.Append("hello");
  const char *block = b.Text();
  // Clear resets the length but writes no NUL, so Text() read as a C string still shows the old
  // bytes. Only Length() tells that the buffer is empty.
  b.Clear();
  EXPECT_EQ(b.Length(), 0u);
  EXPECT_EQ(b.Text(), block);
  EXPECT_STREQ(b.Text(), "hello");
}

TEST(StrBufTest, ExtendTerminateStretch) {
  StrBuf b;
  b.Extend('a');
  b.Extend('b');
  EXPECT_EQ(b.Length(), 2u);
  // Writes the NUL behind the last byte without counting it; it comes before each use of Text() as
  // a C string here.
  b.Terminate();
  EXPECT_EQ(b.Length(), 2u);
  EXPECT_STREQ(b.Text(), "ab");
  // Stretch counts the 3 new bytes at once and returns where they start, so the caller has to fill
  // them.
  char *p = b.Stretch(3);
  EXPECT_EQ(p, b.Text() + 2);
  memcpy(p, "cde", 3);
  EXPECT_EQ(b.Length(), 5u);
  b.Terminate();
  EXPECT_STREQ(b.Text(), "abcde");
}

TEST(StrBufTest, SetForms) {
  StrBuf b;
  b.Set("hello world");
  EXPECT_STREQ(b.Text(), "hello world");

  // Text written straight into the block is re-measured.
  strcpy(b.Text(), "hi");
  b.Set(b.Text());
  EXPECT_EQ(b.Length(), 2u);

  // Own block with an explicit count: only the length changes.
  b.Set(b.Text(), 1);
  EXPECT_EQ(b.Length(), 1u);
  EXPECT_EQ(b.Text()[1], 'i');  // nothing written, not even a NUL

  // A view starting at the own block changes nothing, even a shorter one.
  b.Set("abcdef");
  // To shorten the text, pass pointer and count as separate arguments, as above; the length 2
  // inside this view is ignored.
  b.Set(StrPtr(b.Text(), 2));
  EXPECT_EQ(Str(b), "abcdef");

  b.Set(StrLit("xyz"));
  EXPECT_STREQ(b.Text(), "xyz");
  b.Set("pq\0r", 4);
  EXPECT_EQ(Str(b), std::string("pq\0r", 4));
}

// A later part of the buffer's own text, without growth, in each Set form:
// the copy overlaps its source.
TEST(StrBufTest, SetFromALaterPartOfItsOwnText) {
  const std::string text = "the quick brown fox jumps";
  for (int form = 0; form < 3; ++form) {
    StrBuf b;
    b.Set(text.c_str());
    // The 21 characters move down by 4 within a block that is large enough, so source and
    // destination share 17 bytes. A copy that assumes disjoint ranges could garble them.
    char *tail = b.Text() + 4;  // "quick brown fox jumps"
    if (form == 0) b.Set(StrPtr(tail, 21));
    if (form == 1) b.Set(tail, 21);
    if (form == 2) b.Set(tail);
    EXPECT_EQ(Str(b), "quick brown fox jumps") << form;
    EXPECT_EQ(b.Text()[b.Length()], '\0');
  }
}

TEST(StrBufTest, CopiesNeverShareAndUnallocatedStaysUnallocated) {
  StrBuf empty;
  StrBuf copyOfEmpty(empty);
  EXPECT_EQ(copyOfEmpty.Text(), sharedEmptyBuffer);
  EXPECT_EQ(copyOfEmpty.Size(), 0u);

  StrBuf a;
  a.Append("text");
  StrBuf b(a);
  EXPECT_NE(b.Text(), a.Text());
  EXPECT_STREQ(b.Text(), "text");
  StrBuf c;
  c.Append("other");
  c = a;
  EXPECT_STREQ(c.Text(), "text");
  EXPECT_NE(c.Text(), a.Text());
  c = c;  // self-assignment keeps the text
  EXPECT_STREQ(c.Text(), "text");
}

TEST(StrBufTest, MoveLeavesSourceUnallocated) {
  StrBuf a;
  a.Append("moved");
  StrBuf b(std::move(a));
  EXPECT_STREQ(b.Text(), "moved");
  EXPECT_EQ(a.Text(), sharedEmptyBuffer);
  EXPECT_EQ(a.Length(), 0u);
  // The moved-from buffer is an ordinary empty one and can allocate again.
  a.Append("again");
  b = std::move(a);
  EXPECT_STREQ(b.Text(), "again");
}

TEST(StrBufTest, StartsWithEndsWith) {
  StrLit v("prefix.suffix");
  EXPECT_TRUE(v.StartsWith("pre", 3));
  EXPECT_TRUE(v.StartsWith("", 0));
  EXPECT_FALSE(v.StartsWith("suf", 3));
  EXPECT_TRUE(v.EndsWith("suffix", 6));
  EXPECT_FALSE(v.EndsWith("prefix", 6));
  // The text is shorter than the probe, so the lengths must decide before any byte outside the
  // text is read.
  EXPECT_FALSE(StrLit("ab").StartsWith("abc", 3));
  EXPECT_FALSE(StrLit("ab").EndsWith("abc", 3));
}

TEST(StrBufTest, TrimTrailingSpaces) {
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {
      {"a b  ", "a b"}, {"a\t", "a\t"}, {"", ""}, {"   ", ""}, {"ab", "ab"},
  };
  for (const Case &c : cases) {
    StrBuf b;
    b.Set(c.in);
    // Only the space character is trimmed: a tab stays, and it also shields spaces in front of it.
    b.TrimTrailingSpaces();
    EXPECT_STREQ(b.Text(), c.out) << '"' << c.in << '"';
    EXPECT_EQ(b.Length(), strlen(c.out));
  }
}

TEST(StrBufTest, TrimSpaces) {
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {
      {"  a b  ", "a b"}, {"ab", "ab"},         {"   ", ""},
      {"", ""},           {"\ta \t", "\ta \t"}, {" x", "x"},
  };
  for (const Case &c : cases) {
    StrBuf b;
    b.Set(c.in);
    b.TrimSpaces();
    EXPECT_STREQ(b.Text(), c.out) << '"' << c.in << '"';
    EXPECT_EQ(b.Length(), strlen(c.out));
  }
  // Also on a plain view over writable text.
  char text[] = " view ";
  StrPtr v(text, 6);
  v.TrimSpaces();
  EXPECT_EQ(Str(v), "view");
}

}  // namespace
