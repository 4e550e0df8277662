/*
 * Runs the StrUtil helpers for replacing, splitting, escaping, encoding, hashing, sizes and paths
 * against small tables. Most write into a StrBuf of the caller; some replace what it holds, some
 * append and some leave it alone when there is no result, so tests often start from old text to
 * tell these apart. The splitters fill an array with pointers to words, and the memory behind
 * those pointers has to outlive their use.
 */
#include "support/str/str_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error/error.h"
#include "support/str/str_buf_dict.h"

namespace {

std::string S(const StrPtr &v) {
  return std::string(v.Text(), v.Length());
}

TEST(StrUtilTest, Replace) {
  struct Case {
    const char *source, *pattern, *replacement, *out;
  } cases[] = {
      {"a.b.c", ".", "_", "a_b_c"}, {"abc", ".", "_", "abc"},
      {"aaa", "aa", "X", "Xa"},     {"ends.", ".", "_", "ends_"},
      {"", ".", "_", ""},           {"rt.a.b", ".", "", "rtab"},
      {"..", ".", "__", "____"},
  };
  for (const Case &c : cases) {
    StrBuf out;
    // Old content, to show that Replace overwrites its output.
    out.Set("stale");
    // Matching runs left to right and resumes after each match: in "aaa" the first "aa" becomes X
    // and the single "a" left over stays.
    StrUtil::Replace(out, StrLit(c.source), StrLit(c.pattern),
                     StrLit(c.replacement));
    EXPECT_EQ(S(out), c.out) << c.source;
  }
}

// Copies the words into strings before returning, because storage, which backs the word pointers,
// is destroyed here. The array has 16 slots, so max must not exceed 16.
std::vector<std::string> Split(int (*fn)(StrBuf &, const char *, char **, int),
                               const char *text, int max) {
  StrBuf storage;
  char *words[16];
  const int n = fn(storage, text, words, max);
  return std::vector<std::string>(words, words + n);
}

using Words = std::vector<std::string>;

// One row of a splitting table: the text, the maximum and the words.
struct SplitCase {
  const char *text;
  int max;
  Words words;
};

TEST(StrUtilTest, Words) {
  using V = Words;
  // Quotes keep blanks inside a word and are dropped themselves, and a missing closing quote lets
  // the word run to the end. A doubled quote stands for one literal quote, which is why a text of
  // just two quotes yields a one-character word. Words beyond max are left out.
  const SplitCase cases[] = {
      {"a b c", 2, {"a", "b"}},
      {"  lead  trail  ", 9, {"lead", "trail"}},
      {"\"a b\" c", 9, {"a b", "c"}},
      {"\"\"", 9, {"\""}},
      {"say \"\"hi\"\"", 9, {"say", "\"hi\""}},
      {"\"open ended", 9, {"open ended"}},
      {"caf\xc3\xa9 x", 9, {"caf\xc3\xa9", "x"}},
      {"", 9, {}},
      {"a", 0, {}},
  };
  for (const SplitCase &c : cases)
    EXPECT_EQ(Split(StrUtil::Words, c.text, c.max), c.words) << c.text;

  StrBuf storage;
  char *words[8];
  // Runs of the separator produce no empty words, and a blank is an ordinary character here.
  const int n = StrUtil::WordsBy(storage, ",,a,,b c,", words, 8, ',');
  EXPECT_EQ(std::vector<std::string>(words, words + n), (V{"a", "b c"}));
}

TEST(StrUtilTest, TokenWords) {
  const SplitCase cases[] = {
      {"a \"b c\" 'd e' f", 9, {"a", "b c", "d e", "f"}},
      {"one\ttwo", 9, {"one", "two"}},
      {"x y z", 2, {"x", "y"}},
      {"", 9, {}},
  };
  for (const SplitCase &c : cases) {
    StrBuf storage;
    char *words[16];
    Error e;
    const int n = StrUtil::TokenWords(storage, StrLit(c.text), words, c.max, e);
    // Reaching max with words left over, as in "x y z" with 2, is not an error either.
    EXPECT_FALSE(e.HasProblem());
    EXPECT_EQ(std::vector<std::string>(words, words + n), c.words) << c.text;
  }
}

TEST(StrUtilTest, Lines) {
  // The text is a writable array because Lines gets no storage and cuts the lines apart in place.
  // "\r\n" counts as one break, as does a lone "\r" or "\n".
  char text[] = "a\r\nb\rc";
  char *lines[8];
  ASSERT_EQ(StrUtil::Lines(text, lines, 8), 3);
  EXPECT_STREQ(lines[0], "a");
  EXPECT_STREQ(lines[1], "b");
  EXPECT_STREQ(lines[2], "c");
  char two[] = "x\ny\nz\n";
  // The maximum stops the split, so the third line is not reported.
  EXPECT_EQ(StrUtil::Lines(two, lines, 2), 2);
  char endCr[] = "q\r";
  // A break at the very end does not open another, empty line.
  ASSERT_EQ(StrUtil::Lines(endCr, lines, 8), 1);
  EXPECT_STREQ(lines[0], "q");
}

TEST(StrUtilTest, CaseAndLineHelpers) {
  char text[] = "MiXeD \xc9t";
  // The 9 bytes are the whole array, eight characters and the NUL, which has no case. The 0xc9
  // byte stays in both directions, as only ASCII letters are mapped.
  StrUtil::LowerCase(StrPtr(text, 9));
  EXPECT_STREQ(text, "mixed \xc9t");
  StrUtil::UpperCase(StrPtr(text, 9));
  EXPECT_STREQ(text, "MIXED \xc9T");
  char cap[] = "word";
  StrUtil::Capitalize(StrPtr(cap, 4));
  EXPECT_STREQ(cap, "Word");
  char path[] = "a/b/c";
  StrUtil::ReplaceChar(path, '/', '.');
  EXPECT_STREQ(path, "a.b.c");

  StrBuf out;
  out.Set(">");
  // Appends after the ">", puts a tab before each line and ends each with a newline, even the
  // last, which had none. Empty text adds nothing.
  StrUtil::Indent(out, "one\ntwo");
  EXPECT_EQ(S(out), ">\tone\n\ttwo\n");
  StrUtil::Indent(out, "");
  EXPECT_EQ(S(out), ">\tone\n\ttwo\n");

  struct Chomp {
    const char *in, *out;
  } chomps[] = {{"a\r\n", "a"}, {"a\n\n", "a\n"}, {"a\r", "a"},
                {"a", "a"},     {"\n", ""},       {"a\n\r", "a\n"}};
  for (const Chomp &c : chomps) {
    StrBuf b;
    b.Set(c.in);
    // Removes one line end at most: "\r\n", "\n" or "\r". From "a\n\r" only the "\r" goes, since
    // that order is not a single line end.
    StrUtil::Chomp(b);
    EXPECT_EQ(S(b), c.out);
    EXPECT_EQ(b.Text()[b.Length()], '\0');
  }
  StrUtil::ToCrlf(StrLit("a\nb\n"), out);
  EXPECT_EQ(S(out), "a\r\nb\r\n");
}

TEST(StrUtilTest, Hash) {
  EXPECT_EQ(StrUtil::Hash(StrLit(""), 7), 0u);
  // Each step multiplies by 293 and adds the byte: 97 * 293 + 98 = 28519, which leaves 9 for a
  // modulus of 10.
  EXPECT_EQ(StrUtil::Hash(StrLit("ab"), 1000000), ('a' * 293u + 'b') % 1000000);
  EXPECT_EQ(StrUtil::Hash(StrLit("ab"), 10), ('a' * 293u + 'b') % 10);
}

TEST(StrUtilTest, PercentEscapes) {
  StrBuf out;
  // "%%" stays; a lone "%" is escaped; decoding gives the source back.
  struct Pair {
    const char *source, *encoded;
  } specials[] = {{"a@b%%c", "a%40b%%c"}, {"a%%b", "a%%b"}, {"a%b", "a%25b"},
                  {"%%%", "%%%25"},       {"#*", "%23%2A"}, {"%%41", "%%41"}};
  for (const Pair &p : specials) {
    StrUtil::PercentEncodeSpecials(StrLit(p.source), out);
    EXPECT_EQ(S(out), p.encoded) << p.source;
    StrBuf back;
    // The round trip relies on the pair: "%%41" passes through both calls, so its 41 is not taken
    // for an escape.
    StrUtil::PercentDecodeSpecials(out, back);
    EXPECT_EQ(S(back), p.source) << p.source;
  }
  // Only escapes of the special characters are undone here, so %40 becomes "@" while %41 stays.
  StrUtil::PercentDecodeSpecials(StrLit("a%40b%41%%"), out);
  EXPECT_EQ(S(out), "a@b%41%%");
  StrUtil::PercentEncode(StrLit("x y"), out, "");
  EXPECT_EQ(S(out), "x y");
  struct Case {
    const char *in, *out;
  } decodes[] = {{"100%", "100%"},
                 {"%4", "%4"},
                 {"%41%%42", "A%%42"},
                 {"%zz", "%zz"},
                 {"%2a", "*"}};
  for (const Case &c : decodes) {
    // Two hex digits of either case are needed after the "%"; anything else is copied as it
    // stands. "%%" is passed over as a pair, which protects the 42 behind it.
    StrUtil::PercentDecode(c.in, out);
    EXPECT_EQ(S(out), c.out) << c.in;
  }
  // The tab is escaped and the 0xe9 byte kept whatever the flags say. The first flag adds "%" to
  // the escaped characters, the second adds "-".
  StrUtil::PercentEncodeUnprintable(StrLit("a\tb%\xe9"), out, false, false);
  EXPECT_EQ(S(out), "a%09b%\xe9");
  StrUtil::PercentEncodeUnprintable(StrLit("a\tb%\xe9"), out, true, false);
  EXPECT_EQ(S(out), "a%09b%25\xe9");
  StrUtil::PercentEncodeUnprintable(StrLit("a-1"), out, false, true);
  EXPECT_EQ(S(out), "a%2D1");
  StrUtil::Printable(StrLit("a\x01\xe9"), out);
  EXPECT_EQ(S(out), "a_\xe9");
}

TEST(StrUtilTest, ExpandVars) {
  StrBufDict dict, missing;
  dict.Store("user", "ann");
  StrBuf out;
  out.Set(">");
  // The result is appended. "%%" yields one percent sign, an unknown name keeps its percent signs
  // and is stored in missing with an empty value, and a percent sign without a partner is dropped.
  StrUtil::ExpandVars(out, "%user% 100%% %who% end %open", dict, &missing);
  EXPECT_EQ(S(out), ">ann 100% %who% end open");
  ASSERT_EQ(missing.EntryCount(), 1);
  EXPECT_EQ(S(*missing.Lookup("who")), "");
}

TEST(StrUtilTest, EllipsesAndNumberedPercents) {
  StrBuf out;
  // A star right after a dot gets a numbered "%%1" in between, so the dot does not run into the
  // three dots of the ellipsis. The star after "b" needs none.
  StrUtil::StarsToEllipses("a.*b*", out);
  EXPECT_EQ(S(out), "a.%%1...b...");
  std::string many;
  for (int i = 0; i < 10; ++i) many += ".*";
  StrUtil::StarsToEllipses(many.c_str(), out);
  // The number is a single digit: after 9 it starts again at 1.
  EXPECT_NE(S(out).find(".%%9....%%1..."), std::string::npos) << S(out);
  // Only a pair followed by a digit shrinks to one percent sign; the pairs before "x" and at the
  // end stay.
  StrUtil::CollapseNumberedPercents("a%%1b%%x%%", out);
  EXPECT_EQ(S(out), "a%1b%%x%%");
}

TEST(StrUtilTest, HexAndBase64) {
  StrBuf out;
  const unsigned char bytes[] = {0x00, 0xff, 0x1a};
  StrUtil::HexUpper(bytes, 2, out);
  EXPECT_EQ(S(out), "00FF");
  StrUtil::HexLower(bytes + 2, 1, out);  // appends
  EXPECT_EQ(S(out), "00FF1a");
  StrBuf decoded;
  // Digits of either case are read in pairs, and the unpaired seventh digit is ignored.
  StrUtil::HexDecode(StrLit("00fF1A7"), decoded);
  EXPECT_EQ(S(decoded), std::string("\x00\xff\x1a", 3));
  // Exactly 32 hex digits of either case pass; the next rows have 31, 33 and a non-hex letter.
  EXPECT_TRUE(StrUtil::IsDigestHex(StrLit("0123456789abcdefABCDEF0123456789")));
  EXPECT_FALSE(StrUtil::IsDigestHex(StrLit("0123456789abcdefABCDEF012345678")));
  EXPECT_FALSE(
      StrUtil::IsDigestHex(StrLit("0123456789abcdefABCDEF01234567890")));
  EXPECT_FALSE(
      StrUtil::IsDigestHex(StrLit("g123456789abcdefABCDEF0123456789")));
  EXPECT_TRUE(StrUtil::IsHexId(StrLit("abcdef")));
  EXPECT_FALSE(StrUtil::IsHexId(StrLit("abcde")));

  struct Case {
    const char *plain, *encoded;
  } cases[] = {{"abc", "YWJj"},
               {"a", "YQ"},
               {"ab", "YWI"},
               {"", ""},
               {"hello world", "aGVsbG8gd29ybGQ"}};
  for (const Case &c : cases) {
    StrBuf enc;
    StrUtil::Base64Encode(c.plain, strlen(c.plain), enc);
    EXPECT_EQ(S(enc), c.encoded);
    EXPECT_EQ(StrUtil::Base64Length(strlen(c.plain)), strlen(c.encoded));
    unsigned char back[32] = {};
    // The encoding has no "=" padding, so the caller passes the number of bytes to decode.
    StrUtil::Base64Decode(c.encoded, back, strlen(c.plain));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(back), strlen(c.plain)),
              c.plain);
  }
  EXPECT_EQ(StrUtil::Base64Length(1), 2u);
  EXPECT_EQ(StrUtil::Base64Length(2), 3u);
  EXPECT_EQ(StrUtil::Base64Length(3), 4u);
  unsigned char bad[3];
  // '=' is outside the alphabet: it sets its own bits and all higher ones.
  StrUtil::Base64Decode("A=AA", bad, 3);
  // The second value acts as all ones: shifted right by 4 it fills byte 0, shifted left by 4 it
  // sets the upper half of byte 1. Each "A" contributes 0.
  EXPECT_EQ(bad[0], 0xff);
  EXPECT_EQ(bad[1], 0xf0);
  EXPECT_EQ(bad[2], 0x00);
}

TEST(StrUtilTest, HumanSize) {
  struct Case {
    int64_t value;
    int unit;
    const char *text;
  } cases[] = {
      {0, 1024, "0B"},       {500, 1024, "500B"},
      {1023, 1024, "1023B"}, {1024, 1024, "1K"},
      {1536, 1024, "1.5K"},  {1100, 1024, "1.1K"},
      {2047, 1024, "2K"},    {1048576, 1024, "1M"},
      {1500, 1000, "1.5K"},  {1152921504606846976, 1024, "1024P"},
  };
  for (const Case &c : cases) {
    char area[32];
    // The pointer passed is the end of the area, where the text finishes, so the returned start
    // lies inside area and is valid only as long as it. One decimal is rounded and a zero one
    // dropped: 2047 / 1024 is 1.999, shown as 2K. P is the last unit, so 2^60 reads 1024P.
    EXPECT_STREQ(StrUtil::HumanSize(c.value, area + sizeof(area), c.unit),
                 c.text)
        << c.value;
  }
}

TEST(StrUtilTest, PathHelpers) {
  StrBuf out;
  out.Set("unchanged");
  // The only dot belongs to a directory, so there is no extension and the output is left alone.
  StrUtil::Extension(StrLit("dir.d/file"), out);
  EXPECT_EQ(S(out), "unchanged");
  StrUtil::Extension(StrLit("dir/file.tar.gz"), out);
  EXPECT_EQ(S(out), "gz");
  StrBuf host;
  StrUtil::PathHost("//depot/main", host);
  // A path with a single leading slash names no host, so the earlier "depot" remains.
  StrUtil::PathHost("/local/x", host);
  EXPECT_EQ(S(host), "depot");
  StrBuf prefix;
  EXPECT_EQ(StrUtil::PathPrefix("//depot/main/f", 0, prefix), 0);
  EXPECT_EQ(S(prefix), "//depot");
  EXPECT_EQ(StrUtil::PathPrefix("//depot/main/f", 1, prefix), 1);
  EXPECT_EQ(S(prefix), "//depot/main");
  prefix.Set("kept");
  // A depth beyond the path returns 0 and leaves the output as it was. Since depth 0 also returns
  // 0, the return value alone does not reveal this case.
  EXPECT_EQ(StrUtil::PathPrefix("//depot/main/f", 5, prefix), 0);
  EXPECT_EQ(S(prefix), "kept");
}

}  // namespace
