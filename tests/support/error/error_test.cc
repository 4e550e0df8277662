/*
 * Covers the life of an error object. Add records a code with its template and starts a walk over
 * the placeholders; Arg calls then store values under the placeholder names, and Format renders
 * the identities, latest first. The identities share one set of parameters, so a name used in two
 * templates has one visible value. Template text is held by pointer until OwnTexts copies it,
 * which means that a definition's text must otherwise outlive the error. Severity decides whether
 * the error counts as a problem, and Reset clears it without discarding the rest.
 */
#include "support/error/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/str/str_buf_dict.h"
#include "support/str/str_ptr_array.h"

namespace {

// The argument count is left at 0 even for templates with placeholders, as the walk goes by the
// template text and not by the code.
constexpr uint32_t Code(unsigned sev, unsigned gen, unsigned sub) {
  return ErrorDef::MakeCode(sev, 0, gen, 0, sub);
}

const ErrorDef warningDef = {Code(2, 5, 1), "warning"};
const ErrorDef errorDef = {Code(3, 6, 2), "error one"};
const ErrorDef errorDef2 = {Code(3, 7, 3), "error two"};
const ErrorDef infoDef = {Code(1, 8, 4), "info"};
const ErrorDef jobFixed = {Code(3, 0, 5), "%job% fixed by %change%."};
const ErrorDef fileDef = {Code(3, 0, 6), "file %file%"};
const ErrorDef fileDef2 = {Code(3, 0, 7), "other %file%"};

std::string Formatted(const Error &e, int flags = 0) {
  StrBuf out;
  e.Format(out, flags);
  return std::string(out.Text(), out.Length());
}

std::string Param(const Error &e, const char *name) {
  StrPtr *v = e.Params()->Lookup(name);
  return v == nullptr ? "<none>" : std::string(v->Text(), v->Length());
}

TEST(ErrorTest, NewErrorIsEmpty) {
  Error e;
  EXPECT_FALSE(e.HasProblem());
  EXPECT_EQ(e.Severity(), SeverityEmpty);
  EXPECT_EQ(e.IdCount(), 0);
  EXPECT_EQ(e.IdAt(0), nullptr);
  EXPECT_EQ(e.Params(), nullptr);
  StrBuf out;
  out.Set("untouched");
  e.Format(out, FormatFinalNewline);
  // Not even the requested final newline is written for an empty error.
  EXPECT_STREQ(out.Text(), "untouched");
}

// 0x33210001 splits into severity 3, argument count 3, generic 0x21, then 6 bits of sys and 10
// bits of sub, here 0 and 1. The unique code is sys * 1024 + sub, at most 65535.
TEST(ErrorTest, CodeWordParts) {
  const ErrorDef def = {0x33210001, ""};
  EXPECT_EQ(def.Severity(), 3);
  EXPECT_EQ(def.Args(), 3);
  EXPECT_EQ(def.Generic(), 0x21);
  EXPECT_EQ(def.Sys(), 0);
  EXPECT_EQ(def.Sub(), 1);
  const ErrorDef top = {0xf0000000u | (63u << 10) | 1023u, ""};
  EXPECT_EQ(top.Severity(), 15);  // unsigned shift
  EXPECT_EQ(top.Sys(), 63);
  EXPECT_EQ(top.UniqueCode(), 63 * 1024 + 1023);
  // Fatal shares its printed name with plain errors.
  EXPECT_STREQ(severityNames[SeverityFatal], "error");
  EXPECT_STREQ(severityNames[SeverityWarning], "warning");
}

TEST(ErrorTest, SeverityAndGenericFollowTheMostSevereIdentity) {
  Error e;
  e.Add(warningDef);
  e.Add(errorDef);
  e.Add(infoDef);
  // The severities arrive as 2, 3, 1. The error keeps 3 together with generic 6, and the later
  // info message changes neither.
  EXPECT_EQ(e.Severity(), SeverityError);
  EXPECT_EQ(e.Generic(), 6);
  e.Add(errorDef2);  // equal severity: the later one's generic
  EXPECT_EQ(e.Generic(), 7);
  EXPECT_TRUE(e.HasProblem());

  Error zero;
  zero.Add(ErrorDef{0, "sev zero"});
  // An identity with severity 0 is stored and counted, but the error still reads as empty.
  EXPECT_EQ(zero.Severity(), SeverityEmpty);
  EXPECT_EQ(zero.IdCount(), 1);
}

TEST(ErrorTest, TwentyFirstIdentityOverwritesTheTwentieth) {
  static ErrorDef defs[21];
  Error e;
  for (int i = 0; i < 21; ++i) {
    // Only the last definition is fatal, so the final severity shows that it was taken in although
    // the 20 slots were full.
    defs[i] = {Code(i == 20 ? 4 : 2, 0, i), "x"};
    e.Add(defs[i]);
  }
  EXPECT_EQ(e.IdCount(), 20);
  // The identities lie next to each other in one array.
  EXPECT_EQ(e.IdAt(19), &e.IdAt(0)[19]);
  EXPECT_EQ(e.IdAt(19)->code, defs[20].code);
  EXPECT_EQ(e.IdAt(18)->code, defs[18].code);
  EXPECT_EQ(e.IdAt(20), nullptr);
  EXPECT_EQ(e.IdAt(-1), nullptr);
  EXPECT_EQ(e.Severity(), SeverityFatal);
  e.TruncateIds();
  EXPECT_EQ(e.IdCount(), 8);
}

// Values go to the placeholders from left to right. A surplus value is dropped, and a placeholder
// without a value gets no parameter at all. %% takes no value, while %!% uses one up without
// storing it: "swallowed" is lost and "3" lands in argc.
TEST(ErrorTest, PositionalWalkTable) {
  struct Case {
    const char *tmpl;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> params;
  } cases[] = {
      {"%job% fixed by %change%.",
       {"j1"},
       {{"job", "j1"}, {"change", "<none>"}}},
      {"%job% fixed by %change%.",
       {"j1", "c2", "extra"},
       {{"job", "j1"}, {"change", "c2"}}},
      {"%depotFile%%workRev% - %action% from %fromFile%%fromRev%",
       {"f", "#1", "edit", "g", "#2"},
       {{"depotFile", "f"},
        {"workRev", "#1"},
        {"action", "edit"},
        {"fromFile", "g"},
        {"fromRev", "#2"}}},
      {"%!%[%argc% - no|No] permission for operation on file(s).",
       {"swallowed", "3"},
       {{"argc", "3"}, {"!", "<none>"}}},
      {"100%% of %a%", {"v"}, {{"a", "v"}}},
      // A quoted literal holding '%' ends at that sign: the next value lands
      // under the name made of the text that follows.
      {"%'50%'% then %n%", {"v"}, {{" then ", "v"}, {"n", "<none>"}}},
      {"%unclosed", {"v"}, {{"unclosed", "<none>"}}},
  };
  for (const Case &c : cases) {
    const ErrorDef def = {Code(3, 0, 9), c.tmpl};
    Error e;
    e.Add(def);
    for (const std::string &a : c.args) e.Arg(a.c_str());
    for (const auto &[name, value] : c.params)
      EXPECT_EQ(Param(e, name.c_str()), value) << c.tmpl << " / " << name;
  }
}

TEST(ErrorTest, UnclosedPlaceholderDropsEveryLaterValue) {
  const ErrorDef def = {Code(3, 0, 9), "a %x% b %open"};
  Error e;
  e.Add(def).Arg("1").Arg("2").Arg("3");
  EXPECT_EQ(Param(e, "x"), "1");
  // "2" and "3" find no complete placeholder after x and vanish without an error.
  EXPECT_EQ(e.Params()->EntryCount(), 1);
}

TEST(ErrorTest, IntegerArguments) {
  const ErrorDef def = {Code(3, 0, 9), "%a% %b% %c% %d%"};
  Error e;
  e.Add(def)
      .Arg(int32_t{-5})
      .Arg(uint32_t{4294967295u})
      .Arg(int64_t{-9000000000})
      .Arg(StrLit("view"));
  // The largest 32-bit unsigned value must not turn into -1, and the last integer does not fit in
  // 32 bits.
  EXPECT_EQ(Formatted(e), "-5 4294967295 -9000000000 view");
}

TEST(ErrorTest, SameNameInTwoTemplatesShowsTheFirstValue) {
  Error e;
  e.Add(fileDef).Arg("first");
  e.Add(fileDef2).Arg("second");
  // Both values are stored under "file", and lookup returns the earlier one. "second" is therefore
  // never shown, even by the template it was given for.
  EXPECT_EQ(Formatted(e), "other first\nfile first");
}

TEST(ErrorTest, ResetKeepsTheOldTemplateWalkable) {
  Error e;
  e.Add(jobFixed).Arg("j");
  e.Reset();
  EXPECT_FALSE(e.HasProblem());
  // Formatting looks at the severity first, so nothing is rendered although the identity is still
  // there.
  EXPECT_EQ(Formatted(e), "");
  e.Arg("late");
  // The walk had stopped before change, and Reset leaves that position alone.
  EXPECT_EQ(Param(e, "change"), "late");
  EXPECT_EQ(e.IdCount(), 1);
  e.Add(errorDef);  // starts afresh
  EXPECT_EQ(e.IdCount(), 1);
  EXPECT_EQ(Param(e, "change"), "<none>");
}

TEST(ErrorTest, SystemError) {
  Error e;
  errno = ENOENT;
  e.AddSystemError("open", "/no/such");
  // Callers may still branch on errno after recording the failure, so building the message must
  // not change it.
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(e.IdAt(0)->code, 0x33210001u);
  EXPECT_EQ(e.Generic(), 0x21);
  EXPECT_EQ(Formatted(e), "open: /no/such: No such file or directory");
}

TEST(ErrorTest, HasCodeAndFindMapped) {
  Error e;
  e.Add(errorDef);
  const ErrorDef sameUnique = {Code(1, 9, 2), "other severity"};
  // HasCode compares only the low 16 bits, sys and sub. Sub 2 matches here although severity and
  // generic differ.
  EXPECT_TRUE(e.HasCode(sameUnique));
  EXPECT_FALSE(e.HasCode(warningDef));
  const ErrorDef target1 = {Code(3, 0, 100), "mapped one"};
  const ErrorDef target2 = {Code(3, 0, 101), "mapped two"};
  const ErrorDefMapping table[] = {
      {sameUnique, target1},  // same low bits, different word: no match
      {errorDef, target1},
      {errorDef, target2},
      {{0, nullptr}, {0, nullptr}},
  };
  // FindMapped compares the whole code word, so the first row is passed over and the first exact
  // match wins. A row with code 0 ends the table and is required.
  EXPECT_EQ(e.FindMapped(table)->fmt, target1.fmt);
  const ErrorDefMapping endOnly[] = {{{0, nullptr}, {0, nullptr}}};
  EXPECT_EQ(e.FindMapped(endOnly), nullptr);
  e.Reset();
  // The identity is still stored after Reset, but an error without severity matches no code.
  EXPECT_FALSE(e.HasCode(errorDef));
}

TEST(ErrorTest, AddWithParamsCopiesTheDictionary) {
  StrBufDict params;
  params.Store("job", "J");
  params.Store("change", "C");
  Error e;
  // The values are found by name in the dictionary, so no Arg calls are needed.
  e.Add(jobFixed, &params);
  EXPECT_EQ(Formatted(e), "J fixed by C.");
}

TEST(ErrorTest, CopyFromContinuesAPendingWalk) {
  Error e;
  e.Add(errorDef);
  e.Add(jobFixed).Arg("j");
  Error copy;
  copy.CopyFrom(e);
  // The position in the template is copied too, so this value goes to change and not to job again.
  copy.Arg("c");
  EXPECT_EQ(Formatted(copy), "j fixed by c.\nerror one");
  EXPECT_EQ(copy.Severity(), e.Severity());
  EXPECT_EQ(copy.Generic(), e.Generic());

  Error empty;
  copy.CopyFrom(empty);
  // Copying from an empty error clears only the severity.
  EXPECT_FALSE(copy.HasProblem());
  EXPECT_EQ(copy.IdCount(), 2);  // the old detail block is kept
}

TEST(ErrorTest, OwnTextsSurvivesTheTemplatesStorage) {
  Error e;
  {
    std::string dynamic = "dynamic %v%";
    ErrorDef def = {Code(3, 0, 9), dynamic.c_str()};
    e.Add(def).Arg("x");
    e.OwnTexts();
    // Changes the text the definition pointed to, and the string itself goes away with the block.
    // Only the copy made by OwnTexts can still give the right message.
    dynamic.assign("overwritten!");
  }
  EXPECT_EQ(Formatted(e), "dynamic x");
  e.OwnTexts();  // templates already in the store survive a rebuild
  EXPECT_EQ(Formatted(e), "dynamic x");
  Error copy;
  copy.CopyFrom(e);  // owned texts are copied, not shared
  e.Reset();
  e.Add(errorDef);
  e.OwnTexts();
  EXPECT_EQ(Formatted(copy), "dynamic x");
  // Copying onto itself must not release the owned text before reading it.
  copy.CopyFrom(copy);
  EXPECT_EQ(Formatted(copy), "dynamic x");
}

TEST(ErrorTest, AbsorbSkipsDuplicatesAndRaisesSeverity) {
  Error a;
  a.Add(warningDef);
  Error b;
  b.Add(warningDef);
  b.Add(errorDef);
  // With 1 as the second argument, identities already present are not added again. Here only the
  // error is new, and it raises the severity from 2 to 3.
  a.Absorb(b, 1);
  EXPECT_EQ(a.IdCount(), 2);  // the warning is skipped
  EXPECT_EQ(a.Severity(), SeverityError);
  EXPECT_EQ(Formatted(a), "error one\nwarning");

  Error c;
  c.Add(warningDef);
  Error same;
  same.Add(warningDef);
  c.Absorb(same, 1);
  EXPECT_EQ(c.IdCount(), 1);
  EXPECT_EQ(c.Severity(), SeverityWarning);

  Error fresh;  // no detail block: becomes a copy
  fresh.Absorb(b, 0);
  EXPECT_EQ(Formatted(fresh), Formatted(b));
  EXPECT_EQ(fresh.Generic(), b.Generic());
}

TEST(ErrorTest, AbsorbCapsAtTwentyAndCopiesParameters) {
  Error a;
  for (int i = 0; i < 19; ++i) a.Add(warningDef);
  Error b;
  b.Add(fileDef).Arg("f");
  b.Add(errorDef);
  a.Absorb(b, 0);
  // 19 + 2 would make 21, so the last identity of b is left out. A full error thus keeps what it
  // has here, while Add overwrites the last slot.
  EXPECT_EQ(a.IdCount(), 20);
  EXPECT_EQ(a.IdAt(19)->fmt, fileDef.fmt);
  EXPECT_EQ(Param(a, "file"), "f");
}

TEST(ErrorTest, AbsorbOfOwnedTextsCopiesThem) {
  Error a;
  a.Add(warningDef);
  Error b;
  {
    std::string dynamic = "temp %v%";
    ErrorDef def = {Code(3, 0, 9), dynamic.c_str()};
    b.Add(def).Arg("1");
    b.OwnTexts();
  }
  // The template lives in b's own store, so taking over the bare pointer would tie a to b.
  a.Absorb(b, 0);
  b.Reset();
  b.Add(errorDef);
  b.OwnTexts();  // b's store is rebuilt; a must not depend on it
  EXPECT_EQ(Formatted(a), "temp 1\nwarning");
}

TEST(ErrorTest, FormatOrderFlagsAndInfoAppend) {
  const ErrorDef detailDef = {0x30000000, "boom"};
  const ErrorDef heading = {0x30000000,
                            "Exception thrown by Prometheus Exposer:"};
  Error e;
  e.Add(detailDef);
  e.Add(heading);
  EXPECT_EQ(Formatted(e, FormatFinalNewline),
            "Exception thrown by Prometheus Exposer:\nboom\n");
  // The tab goes in front of every message, not just the first.
  EXPECT_EQ(Formatted(e, FormatTab | FormatFinalNewline),
            "\tException thrown by Prometheus Exposer:\n\tboom\n");

  const ErrorDef five = {Code(3, 0, 5), "five"};
  Error coded;
  coded.Add(five);
  // With the code flag the unique code and a colon come ahead of the tab.
  EXPECT_EQ(Formatted(coded, FormatWithCode | FormatTab), "5:\tfive");

  Error info;
  info.Add(infoDef);
  StrBuf out;
  out.Set("before ");
  info.Format(out, 0);
  // Info text is appended to what the buffer holds, whereas a real error replaces it.
  EXPECT_STREQ(out.Text(), "before info");
  e.Format(out, 0);  // an error clears first
  EXPECT_STREQ(out.Text(), "Exception thrown by Prometheus Exposer:\nboom");

  const ErrorDef emptyTemplate = {Code(3, 0, 1), ""};
  Error blank;
  blank.Add(emptyTemplate);
  blank.Add(errorDef);
  // The empty message comes last and still gets its separating newline, so the text ends in one
  // without the final newline flag.
  EXPECT_EQ(Formatted(blank), "error one\n");
}

TEST(ErrorTest, ReplacementTemplates) {
  Error e;
  e.Add(errorDef);
  e.Add(warningDef);
  // The number in "lfmt0" is the index of the identity whose template is replaced. The replacement
  // is filled from the same parameters, and FormatNoOverride goes back to the original.
  e.Params()->Store("lfmt0", "replaced %v%");
  e.Params()->Store("v", "value");
  EXPECT_EQ(Formatted(e), "warning\nreplaced value");
  EXPECT_EQ(Formatted(e, FormatNoOverride), "warning\nerror one");
}

TEST(ErrorTest, FormatOne) {
  Error e;
  e.Add(errorDef);
  e.Add(errorDef2);
  StrBuf out;
  // Identities are counted from 1 here, in the order they were added, unlike IdAt, which starts at
  // 0. Index 0 renders nothing.
  e.FormatOne(0, out, FormatFinalNewline);
  EXPECT_EQ(out.Length(), 0u);
  e.FormatOne(1, out, FormatFinalNewline);
  EXPECT_STREQ(out.Text(), "error one");
  e.FormatOne(3, out, 0);  // no such identity: cleared, nothing rendered
  EXPECT_EQ(out.Length(), 0u);
}

TEST(ErrorTest, ReportMissingAndOutOfMemoryIdentities) {
  StrBufDict dict;
  Error e;
  // A failed lookup returns null and also records the missing name in the error, so a caller can
  // do several lookups and check the error once.
  EXPECT_EQ(dict.Lookup("needed", e), nullptr);
  EXPECT_EQ(Formatted(e), "Required parameter 'needed' not set!");
  EXPECT_TRUE(e.HasProblem());
}

}  // namespace
