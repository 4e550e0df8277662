/*
 * Runs the template functions over tables of input and expected text. Expansion goes through a
 * helper that turns name and value pairs into a dictionary, seeds the output buffer and hands back
 * the result, so a table row needs only strings. The unquoting and percent-escaping tests call
 * their functions directly on a buffer that already holds text, because those functions extend or
 * edit it. Rows also cover unclosed quotes, brackets and percent signs, which are expected to come
 * through as literal text.
 */
#include "support/error/message_template.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/str/str_buf_dict.h"

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Expands tmpl with params, with before as the text the buffer holds at the start. Names and
// values pass through c_str(), so they end at a zero byte.
std::string Expand(const std::string &tmpl, const Params &params,
                   const std::string &before = "") {
  StrBufDict dict;
  for (const auto &[name, value] : params)
    dict.Store(name.c_str(), value.c_str());
  StrBuf out;
  out.Set(before.c_str());
  ExpandTemplate(out, StrLit(tmpl.c_str()), dict);
  // Built from pointer and length, so a zero byte inside the result would show up in the
  // comparison instead of cutting it short.
  return std::string(out.Text(), out.Length());
}

TEST(MessageTemplateTest, ExpandTable) {
  const std::string name70(70, 'n');
  // A name between percent signs counts only up to 63 characters: the 70-letter name finds the
  // value stored under its first 63 letters and misses the one stored under all 70.
  const std::string name63(63, 'n');
  struct Case {
    std::string tmpl;
    Params params;
    std::string out;
  } cases[] = {
      {"plain text", {}, "plain text"},
      {"", {}, ""},
      {"%a% and %b%", {{"a", "1"}, {"b", "2"}}, "1 and 2"},
      {"%missing%!", {}, "!"},
      {"100%% sure", {}, "100% sure"},
      {"%depotFile%%workRev%",
       {{"depotFile", "//f"}, {"workRev", "#3"}},
       "//f#3"},
      {"%'%x'% literal", {}, "%x literal"},
      {"a%''%b", {}, "ab"},
      {"x %'never closed", {{"y", "1"}}, "x %'never closed"},
      {"%a% then %'open", {{"a", "A"}}, "A then %'open"},
      {"There is already a %'spec'% depot called '%depot%'.",
       {{"depot", "d"}},
       "There is already a spec depot called 'd'."},
      {"Usage: { %'set [name#]var=value | unset [name#]var'% }",
       {},
       "Usage: { set [name#]var=value | unset [name#]var }"},
      {"%a% then %unclosed", {{"a", "1"}}, "1 then %unclosed"},
      {"[%argc% - no|No] file(s) to integrate.",
       {{"argc", "3"}},
       "3 - no file(s) to integrate."},
      {"[%argc% - no|No] file(s) to integrate.",
       {},
       "No file(s) to integrate."},
      {"[%argc% - no|No] file(s) to integrate.",
       {{"argc", ""}},
       "No file(s) to integrate."},
      {"%change% updated[, adding %workCount% file(s)][, removing %workCount2% "
       "file(s)].",
       {{"change", "12"}, {"workCount2", "4"}},
       "12 updated, removing 4 file(s)."},
      {"%id% [%prog% ][%host% ][%runstate%|T] %user%",
       {{"id", "1"}, {"host", "h"}, {"user", "u"}},
       "1 h T u"},
      {"Topology [SrcAddr:'%addr%' and DestAddr:'%daddr%'] already exists in "
       "this installation.",
       {{"addr", "A"}, {"daddr", "D"}},
       "Topology SrcAddr:'A' and DestAddr:'%daddr%' already exists in this "
       "installation."},
      {"[%a% and %b%|none]", {{"b", "B"}}, "none"},
      {"open [bracket %a% and no close",
       {{"a", "1"}},
       "open [bracket %a% and no close"},
      {"text [x] %a%", {{"a", "1"}}, "text [x] %a%"},  // '[' opens a segment
      {"[ %%", {}, "[ %"},
      {"end [ plain", {}, "end [ plain"},
      {"%" + name70 + "%", {{name63, "cut"}}, "cut"},
      {"%" + name70 + "%", {{name70, "full"}}, ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Expand(c.tmpl, c.params), c.out) << "template: " << c.tmpl;
}

TEST(MessageTemplateTest, ExpandAppends) {
  EXPECT_EQ(Expand("%a%", {{"a", "x"}}, "kept:"), "kept:x");
}

TEST(MessageTemplateTest, UnquoteTable) {
  struct Case {
    const char *tmpl;
    const char *out;
  } cases[] = {
      {"There is already a %'spec'% depot called '%depot%'.",
       "There is already a spec depot called '%depot%'."},
      {"100%% and %name% [%x%|y]", "100%% and %name% [%x%|y]"},
      // A literal ends at the first '%' after its quote; the character
      // before that '%' is dropped as if it were the closing quote.
      {"%'a%b'% rest", "b'% rest"},
      {"%'% odd", " odd"},
      {"no percent", "no percent"},
      {"trailing %", "trailing %"},
  };
  for (const Case &c : cases) {
    StrBuf out;
    // This mark must survive in front of the result, which shows that the text is appended.
    out.Set(">");
    UnquoteTemplate(out, StrLit(c.tmpl));
    EXPECT_EQ(std::string(out.Text()), std::string(">") + c.out) << c.tmpl;
  }
}

TEST(MessageTemplateTest, EscapePercents) {
  struct Case {
    const char *text;
    int from;
    const char *out;
  } cases[] = {
      {"ab%defghi%k", 3, "ab%defghi%%k"},
      {"%%", 0, "%%%%"},
      {"none", 0, "none"},
      {"%x", 5, "%x"},
      {"%", 0, "%%"},
  };
  for (const Case &c : cases) {
    StrBuf b;
    b.Set(c.text);
    // Percent signs before index from stay as they are: in ab%defghi%k with from 3, the one at
    // index 2 is kept and the one at index 9 is doubled. A start past the end changes nothing.
    EscapePercents(b, c.from);
    EXPECT_STREQ(b.Text(), c.out) << c.text;
    EXPECT_EQ(b.Length(), strlen(c.out));
  }
}

}  // namespace
