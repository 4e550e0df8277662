/*
 * Takes errors through three forms and back: a text pack, a full binary pack and a dictionary. The
 * text pack holds finished messages and loses the parameters; the full pack keeps templates,
 * parameters and the position of the next argument, so an unpacked error can go on taking values.
 * An error read from a full pack or a dictionary points into its source, which therefore has to
 * outlive it. Hand-built packs with bad counts, offsets and missing terminators check that the
 * readers stay within their input.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/error/error.h"
#include "support/str/buffer_dict.h"
#include "support/str/str_buf_dict.h"
#include "tests/common/child_process.h"

namespace {

// MakeCode takes severity, argument count, generic, sys and sub in that order, so this is a
// warning with two arguments.
const ErrorDef fileDef = {ErrorDef::MakeCode(2, 2, 7, 1, 5),
                          "%file% at %rev% is 100%% done"};
const ErrorDef jobDef = {ErrorDef::MakeCode(3, 2, 9, 1, 6),
                         "%job% fixed by %change%."};
// The quoted %'spec'% is literal text and takes no argument; only depot does.
const ErrorDef quotedDef = {
    ErrorDef::MakeCode(3, 1, 0, 1, 7),
    "There is already a %'spec'% depot called '%depot%'."};

std::string Formatted(const Error &e) {
  StrBuf out;
  e.Format(out, 0);
  return std::string(out.Text(), out.Length());
}

using Pairs = std::vector<std::pair<std::string, std::string>>;
Pairs Params(const Error &e) {
  Pairs pairs;
  StrPtr n, v;
  for (int i = 0; e.Params()->EntryAt(i, n, v); ++i)
    pairs.emplace_back(std::string(n.Text(), n.Length()),
                       std::string(v.Text(), v.Length()));
  return pairs;
}

// An error with two identities, three parameters and a pending walk.
void Fill(Error &e) {
  e.Add(fileDef).Arg("//a/b.c").Arg("#3");
  // The second placeholder, change, is left without a value, so the next Arg on this error belongs
  // there.
  e.Add(jobDef).Arg("job42");
}

TEST(ErrorPackTest, EmptyErrors) {
  Error empty;
  StrBuf text, full;
  empty.PackText(text);
  empty.PackFull(full);
  // An empty error packs to its severity alone: the digit 0 with a NUL as text, or four zero bytes
  // in the full form.
  EXPECT_EQ(std::string(text.Text(), text.Length()), std::string("0\0", 2));
  EXPECT_EQ(std::string(full.Text(), full.Length()), std::string(4, '\0'));
  Error a, b;
  a.Add(jobDef);
  b.Add(jobDef);
  // Both targets hold an identity beforehand, so unpacking an empty error has to clear what was
  // there.
  a.UnpackText(text);
  b.UnpackFull(full);
  EXPECT_EQ(a.Severity(), SeverityEmpty);
  EXPECT_EQ(b.Severity(), SeverityEmpty);
  EXPECT_EQ(a.IdCount(), 0);
  EXPECT_EQ(b.IdCount(), 0);
}

TEST(ErrorPackTest, FullPackRoundTripKeepsTheWalk) {
  Error e;
  Fill(e);
  StrBuf pack;
  e.PackFull(pack);
  // PackFull stores the walk position as an extra parameter and takes it out again, so the source
  // must look unchanged afterwards.
  EXPECT_EQ(Params(e),
            (Pairs{{"file", "//a/b.c"}, {"rev", "#3"}, {"job", "job42"}}));
  EXPECT_NE(
      std::string(pack.Text(), pack.Length()).find("errorMarshall2WalkOffset"),
      std::string::npos);

  Error back;
  back.UnpackFull(pack);
  EXPECT_EQ(back.Severity(), e.Severity());
  EXPECT_EQ(back.Generic(), e.Generic());
  ASSERT_EQ(back.IdCount(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(back.IdAt(i)->code, e.IdAt(i)->code);
    EXPECT_STREQ(back.IdAt(i)->fmt, e.IdAt(i)->fmt);
    // The templates lie inside the pack's bytes.
    EXPECT_GE(back.IdAt(i)->fmt, pack.Text());
    EXPECT_LT(back.IdAt(i)->fmt, pack.Text() + pack.Length());
  }
  EXPECT_EQ(Params(back), Params(e));
  back.Arg("c7");  // the walk goes on at "change"
  e.Arg("c7");
  EXPECT_EQ(Formatted(back), Formatted(e));
  // The identity added last is printed first, and %% comes out as a single percent sign.
  EXPECT_EQ(Formatted(back), "job42 fixed by c7.\n//a/b.c at #3 is 100% done");
}

TEST(ErrorPackTest, TextPackRoundTrip) {
  Error e;
  Fill(e);
  StrBuf pack;
  e.PackText(pack);
  Error back;
  back.UnpackText(pack);
  EXPECT_EQ(Formatted(back), Formatted(e));
  EXPECT_EQ(back.Severity(), SeverityError);
  ASSERT_EQ(back.IdCount(), 2);
  // Identity 0 was a warning with generic 7, yet it returns with the severity 3 and generic 9 of
  // the whole error. Argument count, sys and sub are dropped.
  EXPECT_EQ(back.IdAt(0)->code, ErrorDef::MakeCode(3, 0, 9, 0, 0));
  // The values are already part of the message text, so no parameters travel along.
  EXPECT_EQ(back.Params()->EntryCount(), 0);
  back.OwnTexts();  // already owned: nothing changes
  EXPECT_EQ(Formatted(back), Formatted(e));
}

TEST(ErrorPackTest, HandBuiltTextPackWithArguments) {
  StrBuf block;
  block.Append("saw %s twice");
  block.Extend('\0');
  block.Append("arg");
  block.Extend('\0');
  StrBuf pack;
  // The fields are severity, generic, identity count, then a code and block offset per identity,
  // then the counted block. The strings after a message in the block are its arguments, so "arg"
  // replaces %s.
  pack.PutDecimal(3);
  pack.PutDecimal(0);
  pack.PutDecimal(1);
  pack.PutDecimal(0x30000000);
  pack.PutDecimal(0);
  pack.PutDecimalCounted(block);
  Error e;
  e.UnpackText(pack);
  EXPECT_EQ(Formatted(e), "saw arg twice");
}

// A bad offset yields an empty message, and a missing NUL lets the text run to the end of the
// block. A percent sign with the letter after it takes the next argument; once the arguments run
// out it stays as written, as %b does in the last case.
TEST(ErrorPackTest, TextPackReaderStaysInsideTheBlock) {
  struct Case {
    const char *what;
    std::vector<int32_t> offsets;
    std::string block;
    std::string formatted;
  } cases[] = {
      {"offset outside", {100}, std::string("msg\0", 4), ""},
      {"negative offset", {-4}, std::string("msg\0", 4), ""},
      {"no NUL", {0}, "unterminated", "unterminated"},
      {"single % at the end", {0}, std::string("50%\0", 4), "50%"},
      {"argument without NUL", {0}, std::string("%s!\0tail", 8), "tail!"},
      {"more % than arguments", {0}, std::string("%a %b\0x\0", 8), "x %b"},
  };
  for (const Case &c : cases) {
    StrBuf pack;
    pack.PutDecimal(3);
    pack.PutDecimal(0);
    pack.PutDecimal(static_cast<int32_t>(c.offsets.size()));
    for (int32_t o : c.offsets) {
      pack.PutDecimal(0x30000000);
      pack.PutDecimal(o);
    }
    pack.PutDecimalCounted(
        StrPtr(const_cast<char *>(c.block.data()), c.block.size()));
    // An exact-size copy, so that reading past the pack is caught.
    std::vector<char> exact(pack.Text(), pack.Text() + pack.Length());
    Error e;
    e.UnpackText(StrPtr(exact.data(), exact.size()));
    EXPECT_EQ(Formatted(e), c.formatted) << c.what;
  }
  // More than 20 identities announced: 20 kept.
  StrBuf many, block;
  many.PutDecimal(3);
  many.PutDecimal(0);
  many.PutDecimal(25);
  for (int i = 0; i < 25; ++i) {
    many.PutDecimal(0x30000000);
    // Taken before the append, so it is the start of this message: 0, 2, 4 and so on up to 48, as
    // each "m" with its NUL takes two bytes.
    many.PutDecimal(static_cast<int32_t>(block.Length()));
    block.Append("m");
    block.Extend('\0');
  }
  many.PutDecimalCounted(block);
  Error e;
  e.UnpackText(many);
  EXPECT_EQ(e.IdCount(), 20);
}

TEST(ErrorPackTest, FullPackAnnouncingTwentyFiveIdentities) {
  StrBuf pack;
  // The full pack uses binary integers for severity, generic and count; each identity is a code, a
  // counted template and a NUL.
  pack.PutInt32(3);
  pack.PutInt32(0);
  pack.PutInt32(25);
  for (int i = 0; i < 25; ++i) {
    pack.PutInt32(0x30000000);
    pack.PutCounted(StrLit("t"));
    pack.Extend('\0');
  }
  Error e;
  e.UnpackFull(pack);
  EXPECT_EQ(e.IdCount(), 20);
  // The five remaining entries are read as parameter pairs: no crash, and
  // the error stays usable.
  EXPECT_FALSE(Formatted(e).empty());
}

TEST(ErrorPackTest, FullPackReaderRefusesUnterminatedTemplates) {
  StrBuf pack;
  pack.PutInt32(3);
  pack.PutInt32(0);
  pack.PutInt32(2);
  pack.PutInt32(0x30000000);
  pack.PutCounted(StrLit("first"));
  pack.Extend('\0');
  pack.PutInt32(0x30000000);
  pack.PutCounted(StrLit("second"));  // no NUL after it: the input ends
  std::vector<char> exact(pack.Text(), pack.Text() + pack.Length());
  Error e;
  e.UnpackFull(StrPtr(exact.data(), exact.size()));
  // The template is later used as a C string, so an identity without its NUL is dropped while the
  // one before it stays.
  EXPECT_EQ(e.IdCount(), 1);
  EXPECT_EQ(Formatted(e), "first");

  StrBuf negative;
  negative.PutInt32(3);
  negative.PutInt32(0);
  negative.PutInt32(static_cast<uint32_t>(-2));
  Error n;
  n.UnpackFull(negative);
  // A negative count gives no identities, but the severity 3 already read from the header stands,
  // so the error still reports a problem.
  EXPECT_EQ(n.IdCount(), 0);
  EXPECT_TRUE(n.HasProblem());
}

TEST(ErrorPackTest, PackFullWithTwentyPairsAndAPendingWalk) {
  Error e;
  e.Add(jobDef);
  // Stores p0 to p19, which fills the dictionary and leaves no free slot for the walk position.
  for (int i = 0; i < 20; ++i) e.Params()->Store(StrLit("p"), i, int32_t{i});
  e.Add(jobDef).Arg("j");  // clears nothing: not empty
  StrBuf pack;
  e.PackFull(pack);
  // The walk pair took the place of the 20th pair, and its removal does not
  // bring that pair back.
  EXPECT_EQ(e.Params()->EntryCount(), 19);
  Error back;
  back.UnpackFull(pack);
  back.Arg("c");
  // The walk position is bookkeeping and must not surface as a parameter after unpacking.
  EXPECT_EQ(back.Params()->Lookup("errorMarshall2WalkOffset"), nullptr);
}

TEST(ErrorPackTest, DictionaryForm) {
  Error e;
  e.Add(quotedDef).Arg("d1");
  e.Params()->Store("func", "f");
  e.Params()->Store("codeline", "9");
  e.Params()->Store("file", "x");
  StrBufDict cooked, raw;
  e.ExportToDict(cooked, 0);
  e.ExportToDict(raw, 1);
  // With 0 the quoted literal is already reduced to its text; with 1 the template is exported
  // unchanged and can be imported again without loss.
  EXPECT_STREQ(cooked.Lookup("fmt0")->Text(),
               "There is already a spec depot called '%depot%'.");
  EXPECT_STREQ(raw.Lookup("fmt0")->Text(), quotedDef.fmt);
  // The code is written as a signed decimal number.
  EXPECT_EQ(std::string(cooked.Lookup("code0")->Text()),
            std::to_string(static_cast<int32_t>(quotedDef.code)));
  EXPECT_EQ(cooked.Lookup("func"), nullptr);
  EXPECT_EQ(cooked.Lookup("codeline"), nullptr);
  EXPECT_STREQ(cooked.Lookup("file")->Text(), "x");
  EXPECT_STREQ(cooked.Lookup("depot")->Text(), "d1");

  Error back;
  back.ImportFromDict(raw);
  EXPECT_EQ(Formatted(back), Formatted(e));
  EXPECT_EQ(back.Params(), &raw);  // borrowed
  EXPECT_EQ(back.IdAt(0)->fmt, raw.Lookup("fmt0")->Text());

  BufferDict partial;
  // 805306368 is 0x30000000, a code with severity 3 and nothing else set.
  partial.Store("code0", "805306368");
  partial.Store("fmt0", "one");
  partial.Store("code1", "805306368");
  Error one;
  one.ImportFromDict(partial);
  // code1 has no fmt1 beside it, so reading stops after the first complete pair.
  EXPECT_EQ(one.IdCount(), 1);
  EXPECT_EQ(one.Severity(), SeverityError);
  EXPECT_EQ(Formatted(one), "one");
}

// Exporting into the dictionary the error reads its parameters from used
// to append to it while walking it, forever.
TEST(ErrorPackTest, ExportIntoItsOwnDictionaryEnds) {
  StrBufDict raw;
  {
    // This error dies at the end of the block, so raw must hold copies of its template and values.
    Error e;
    e.Add(quotedDef).Arg("d1");
    e.ExportToDict(raw, 1);
  }
  Error imported;
  imported.ImportFromDict(raw);  // borrows raw
  const int before = raw.EntryCount();
  imported.ExportToDict(raw, 1);
  EXPECT_EQ(raw.EntryCount(), before);
  EXPECT_STREQ(raw.Lookup("depot")->Text(), "d1");

  Error own;
  own.Add(quotedDef).Arg("d2");
  StrDict *params = own.Params();
  const int ownBefore = params->EntryCount();
  own.ExportToDict(*params, 0);
  // Not even code0 and fmt0 are added when the target is the error's own parameter dictionary.
  EXPECT_EQ(params->EntryCount(), ownBefore);
  EXPECT_EQ(Formatted(own), "There is already a spec depot called 'd2'.");
}

TEST(ErrorPackTest, PrintDump) {
  // The dump goes to standard output, so it runs in a child whose output can be captured.
  const ChildResult r = RunInChild([] {
    Error empty;
    empty.PrintDump("empty");
    Error e;
    e.Add(jobDef).Arg("j");
    e.PrintDump("full");
    StrBuf pack;
    pack.PutInt32(9);  // a severity outside 0 to 4
    pack.PutInt32(0);
    pack.PutInt32(0);
    Error odd;
    odd.UnpackFull(pack);
    odd.PrintDump("odd");
  });
  const std::string &out = r.out;
  EXPECT_NE(out.find("Error empty 0x"), std::string::npos);
  // The next dump follows directly, so an empty error prints nothing after its severity.
  EXPECT_NE(out.find("\tSeverity 0 (empty)\nError full"), std::string::npos);
  // The word is 3 * 2^28 + 2 * 2^24 + 9 * 2^16 + 1 * 1024 + 6 = 839451654, and code 1030 is sys 1
  // * 1024 + sub 6.
  EXPECT_NE(
      out.find("\tSeverity 3 (error)\n\tGeneric 9\n\tCount 1\n"
               "\t\t0: 839451654 (sub 6 sys 1 gen 9 args 2 sev 3 code 1030)\n"
               "\t\t0: %job% fixed by %change%.\n\t\tjob = j\n"),
      std::string::npos)
      << out;
  // 9 has no entry among the severity names, so the lookup has to be bounded.
  EXPECT_NE(out.find("\tSeverity 9 (unknown)\n"), std::string::npos) << out;
}

}  // namespace
