/*
 * Feeds command lines to the flag parser and compares the recorded slots, the rendered error text
 * and the words left over. Table tests mostly go through ParseWords, which builds the word views,
 * parses, and copies the outcome into strings; tests of slots, views and the char** form call the
 * parser directly. Parse moves argc and argv past the words it takes, so the leftovers are read
 * from those same variables. Parsed values are views into the words, so the words must stay alive
 * while the flags are read. The last test covers the long-option table that links codes to names.
 */
#include "support/process/cmd_flags.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/error/error.h"
#include "support/process/cmd_flags_errors.h"
#include "support/process/long_options.h"

namespace {

const ErrorDef usage = {0x40000000, "usage: cmd"};

struct Parsed {
  std::string flags;  // "id:subflag=value;" per slot
  std::string error;  // rendered, newest first
  int argsLeft;
  std::string firstArg;
};

// Joins the slots into one comparable string, in slot order. Ids above 255 belong to long options
// without a letter and are written as numbers, so id 1001 with value 08 gives "1001=08;".
std::string Slots(const CmdFlags &f) {
  std::string s;
  for (int i = 0; i < f.Count(); ++i) {
    StrBuf name, value;
    f.FlagText(i, name);
    f.ValueText(i, value);
    if (f.FlagId(i) > 255) name.Set(std::to_string(f.FlagId(i)).c_str());
    s += std::string(name.Text()) + "=" + value.Text() + ";";
  }
  return s;
}

// With codes left null, --quiet is refused as an invalid option, while --explain is still
// recognized.
Parsed ParseWords(std::vector<std::string> words, const char *options,
                  int policy, const int *codes = nullptr) {
  std::vector<StrPtr> views;
  // The views point into words, a by-value copy that stays alive until the result has been copied
  // out.
  for (std::string &w : words) views.emplace_back(w.data(), w.size());
  int argc = static_cast<int>(views.size());
  StrPtr *argv = views.data();
  CmdFlags flags;
  Error error;
  flags.Parse(argc, argv, options, codes, policy, usage, error);
  StrBuf text;
  error.Format(text, 0);
  Parsed p{Slots(flags), std::string(text.Text(), text.Length()), argc, ""};
  // A successful parse can leave argc at 1 with a null argv, as ArgsDefault does when no word is
  // left, so both are tested.
  if (!error.HasProblem() && argv != nullptr && argc > 0)
    p.firstArg = argv[0].Text();
  return p;
}

TEST(CmdFlagsTest, ExporterCommandLines) {
  const int policy = ArgsNone | ArgsOne;
  struct Case {
    std::vector<std::string> words;
    std::string flags, error;
    std::string firstArg = "";
  } cases[] = {
      {{}, "", ""},
      {{"-hl"}, "h=true;l=true;", ""},
      {{"-hL8080"}, "h=true;L=8080;", ""},
      {{"-Lh"}, "L=h;", ""},
      {{"-L", "-h"}, "L=-h;", ""},
      {{"-L=80"}, "L==80;", ""},
      {{"-V", "file.mem"}, "V=true;", "", "file.mem"},
      {{"-"}, "", "", "-"},
      {{"--"}, "", "usage: cmd\nInvalid option: --."},
      {{"-hx"}, "h=true;", "usage: cmd\nInvalid option: -x."},
      {{"-xyz"}, "", "usage: cmd\nInvalid option: -xyz."},
      {{"-:"}, "", "usage: cmd\nInvalid option: -:."},  // not a letter
      {{"a", "b"}, "", "usage: cmd\nUnexpected arguments."},
      {{"file.mem", "-V"}, "", "usage: cmd\nUnexpected arguments."},
      {{"-h", "a", "b"}, "h=true;", "usage: cmd\nUnexpected arguments."},
      {{"-L"}, "", "usage: cmd\nOption: -L needs argument."},
      {{"-h", "-L"}, "h=true;", "usage: cmd\nOption: -L needs argument."},
      {{"--explain"}, "", "usage: cmd"},
      {{"--explain", "-x"}, "", "usage: cmd\nInvalid option: -x."},
      {{"--explain", "-h"}, "", "usage: cmd"},
      {{"--quiet"}, "", "usage: cmd\nInvalid option: --quiet."},
  };
  // In L:hlV the colon gives L a value; the other letters take none. The value is the rest of the
  // word or else the next word, whatever it looks like: -hL8080 sets h and gives L 8080, -L -h
  // gives L the text -h, and -L=80 keeps the equals sign.
  for (const Case &c : cases) {
    const Parsed p = ParseWords(c.words, "L:hlV", policy);
    std::string label;
    for (const std::string &w : c.words) label += w + " ";
    EXPECT_EQ(p.flags, c.flags) << label;
    EXPECT_EQ(p.error, c.error) << label;
    if (c.error.empty()) {
      EXPECT_EQ(p.firstArg, c.firstArg) << label;
    }
  }
}

TEST(CmdFlagsTest, ArgumentPolicies) {
  struct Case {
    int policy;
    int words;
    bool ok;
    std::string error;
  } cases[] = {
      {ArgsOne, 1, true, ""},
      {ArgsOne, 0, false, "usage: cmd\nMissing/wrong number of arguments."},
      {ArgsOne, 2, false, "usage: cmd\nMissing/wrong number of arguments."},
      {ArgsTwo, 2, true, ""},
      {ArgsThree, 3, true, ""},
      {ArgsMore, 4, true, ""},
      {ArgsMore, 3, false, "usage: cmd\nMissing/wrong number of arguments."},
      {ArgsNone, 0, true, ""},
      {ArgsNone, 1, false, "usage: cmd\nUnexpected arguments."},
      {ArgsDefault, 0, true, ""},
      {ArgsOne | ArgsTwo, 2, true, ""},
  };
  for (const Case &c : cases) {
    // Plain words carry no flags, so only their number decides the outcome. ArgsMore accepts four
    // and refuses three.
    std::vector<std::string> words(c.words, "arg");
    const Parsed p = ParseWords(words, "a", c.policy);
    EXPECT_EQ(p.error, c.error) << c.policy << " with " << c.words;
  }
  // ArgsDefault with no word left: one argument and a null list.
  std::vector<StrPtr> none;
  int argc = 0;
  StrPtr *argv = none.data();
  CmdFlags flags;
  Error error;
  flags.Parse(argc, argv, "a", ArgsDefault, usage, error);
  EXPECT_FALSE(error.HasProblem());
  EXPECT_EQ(argc, 1);
  EXPECT_EQ(argv, nullptr);
}

TEST(CmdFlagsTest, NumberValues) {
  struct Case {
    std::string value;
    bool ok;
  } cases[] = {{"5", true},   {"+5", true},  {" 5", true},  {"0", true},
               {"-0", true},  {"010", true}, {"08", false}, {"-1", false},
               {"5x", false}, {"", false},   {"1.5", false}};
  // Taking 010 but refusing 08 shows that a leading zero means octal. A sign or space in front is
  // allowed as long as the number is not below zero, so -0 passes and -1 fails.
  for (const Case &c : cases) {
    const Parsed p = ParseWords({"-n", c.value}, "n#", ArgsNone);
    EXPECT_EQ(p.error.empty(), c.ok) << '"' << c.value << '"' << p.error;
    if (!c.ok) {
      EXPECT_EQ(
          p.error,
          "usage: cmd\nOption: -n needs a non-negative integer argument.");
    }
    EXPECT_EQ(p.flags, "n=" + c.value + ";");  // stored even when refused
  }
}

TEST(CmdFlagsTest, ModifierKinds) {
  // With + the next letter is a subflag: in -abvalue, a is the flag, b its subflag and value the
  // argument. When nothing follows the subflag, the next word is the argument.
  EXPECT_EQ(ParseWords({"-ab", "x"}, "a+", ArgsNone).flags, "ab=x;");
  EXPECT_EQ(ParseWords({"-abvalue"}, "a+", ArgsNone).flags, "ab=value;");
  EXPECT_EQ(ParseWords({"-a"}, "a+", ArgsNone).error,
            "usage: cmd\nOption: -a needs a flag and an argument.");
  // With . only text attached to the flag is its value, so next stays behind as an argument and d
  // is recorded with an empty value.
  EXPECT_EQ(ParseWords({"-d", "next"}, "d.", ArgsOne).flags, "d=;");
  EXPECT_EQ(ParseWords({"-drest"}, "d.", ArgsNone).flags, "d=rest;");
  // With $ scanning ends after the value, so -v is left as an argument even though v is a valid
  // flag.
  const Parsed stop = ParseWords({"-x", "cmd", "-v", "arg"}, "x$v", ArgsTwo);
  EXPECT_EQ(stop.flags, "x=cmd;");
  EXPECT_EQ(stop.error, "");
  EXPECT_EQ(stop.firstArg, "-v");
}

TEST(CmdFlagsTest, LongOptions) {
  // The codes list, ended by 0, decides which long options count. A letter takes its kind from the
  // option string, so c: gives --change a value. The letter m is in that string but absent here,
  // and --max=3 is refused.
  const int codes[] = {'c', 'q', 1001, 1002, 1003, 1004, 0};
  struct Case {
    std::vector<std::string> words;
    std::string flags, error;
  } cases[] = {
      {{"--change=12"}, "c=12;", ""},
      {{"--change", "12"}, "c=12;", ""},
      {{"--change"}, "", "usage: cmd\nOption: --change needs argument."},
      {{"--quiet"}, "q=true;", ""},
      {{"--quiet=yes"}, "", "usage: cmd\nUnexpected arguments."},
      {{"--batchsize=08"},
       "1001=08;",
       "usage: cmd\nOption: --batchsize needs a non-negative integer "
       "argument."},
      {{"--parallel"}, "1002=;", ""},
      {{"--parallel=threads=4"}, "1002=threads=4;", ""},
      {{"--exec", "run", "-q"},
       "1003=run;",
       "usage: cmd\nUnexpected arguments."},
      {{"--verbose"}, "1004=true;", ""},
      {{"--output=x"}, "", "usage: cmd\nInvalid option: --output."},
      {{"--max=3"}, "", "usage: cmd\nInvalid option: --max."},
  };
  // --change takes its value after an equals sign or from the next word, --parallel may go without
  // one, and --quiet refuses one. --exec ends the scan, so the -q behind it is left over and
  // ArgsNone rejects it.
  for (const Case &c : cases) {
    const Parsed p = ParseWords(c.words, "c:qm#", ArgsNone, codes);
    EXPECT_EQ(p.flags, c.flags) << c.words[0];
    EXPECT_EQ(p.error, c.error) << c.words[0];
  }
}

TEST(CmdFlagsTest, ExplainModeWithCodes) {
  const int codes[] = {'c', 1001, 1004, 0};
  // Messages render newest first, so the help for change, added before that for batchsize, appears
  // below it, and the usage line comes last. Code 1004 is in the list but adds no line.
  EXPECT_EQ(ParseWords({"--explain"}, "c:", ArgsNone, codes).error,
            "--batchsize: sets the number of files per batch.\n"
            "--change (-c): specifies the changelist to use for the command.\n"
            "usage: cmd");
  EXPECT_EQ(ParseWords({"--explain", "-c"}, "c:", ArgsNone, codes).error,
            "--change (-c): specifies the changelist to use for the command.\n"
            "usage: cmd");
  EXPECT_EQ(
      ParseWords({"--explain", "--batchsize"}, "c:", ArgsNone, codes).error,
      "--batchsize: sets the number of files per batch.\nusage: cmd");
  // The letter z is in the option string but not among the codes, and asking about it gives an
  // error instead of help.
  EXPECT_EQ(ParseWords({"--explain", "-z"}, "cz", ArgsNone, codes).error,
            "Invalid option: -z.\nusage: cmd");
}

TEST(CmdFlagsTest, TheTwoHundredFiftySeventhFlagFails) {
  // There is room for 256 flags, so 257 is the smallest count that fails and 256, tried below, the
  // largest that passes.
  std::vector<std::string> words(257, "-a");
  const Parsed p = ParseWords(words, "a", ArgsNone);
  EXPECT_EQ(p.error, "Too many options on command!");  // no usage message
  std::vector<std::string> exact(256, "-a");
  EXPECT_EQ(ParseWords(exact, "a", ArgsNone).error, "");
}

TEST(CmdFlagsTest, GetValueDiscardAndSlots) {
  std::string w[] = {"-L", "80", "-L", "90", "-h"};
  std::vector<StrPtr> views;
  for (std::string &s : w) views.emplace_back(s.data(), s.size());
  int argc = 5;
  StrPtr *argv = views.data();
  CmdFlags flags;
  Error error;
  flags.Parse(argc, argv, "L:h", ArgsNone, usage, error);
  ASSERT_FALSE(error.HasProblem());
  EXPECT_STREQ(flags.GetValue('L')->Text(), "80");
  // The last argument picks the occurrence, counted from 0; one past the last gives null.
  EXPECT_STREQ(flags.GetValue('L', 0, 1)->Text(), "90");
  EXPECT_EQ(flags.GetValue('L', 0, 2), nullptr);
  EXPECT_EQ(flags.GetValue('V'), nullptr);
  EXPECT_EQ(flags.GetValue('L')->Text(), w[1].data());  // a view, no copy

  StrBuf text;
  EXPECT_TRUE(flags.FormatOption(1, text));
  EXPECT_STREQ(text.Text(), "-L 90");
  EXPECT_FALSE(flags.FormatOption(3, text));
  EXPECT_FALSE(flags.IsSlot(-1));
  Error message;
  // The form that fills an Error words the option differently, with an equals sign and quotes
  // instead of a space.
  EXPECT_TRUE(flags.FormatOption(0, message));
  StrBuf rendered;
  message.Format(rendered, 0);
  EXPECT_STREQ(rendered.Text(), "-L='80'");

  StrBuf dump;
  // The dump gives ids as character codes: 76 is L and 104 is h.
  flags.Dump(&dump);
  EXPECT_STREQ(dump.Text(),
               "Flag 76 Flags2 0 Val 80\nFlag 76 Flags2 0 Val 90\n"
               "Flag 104 Flags2 0 Val true\n");

  // Without an occurrence, Discard removes the first match and the later ones move up: 90 becomes
  // the first value of L and the count falls from 3 to 2.
  flags.Discard('L');
  EXPECT_STREQ(flags.GetValue('L')->Text(), "90");
  EXPECT_EQ(flags.Count(), 2);
  flags.Discard('L', 0, 5);  // no such occurrence
  EXPECT_EQ(flags.Count(), 2);
}

// The char** form: the remaining words come back as the caller's own
// pointers; with no words at all, the caller's pointer is left as it was.
TEST(CmdFlagsTest, CWordForms) {
  const char *words[] = {"-h", "-L", "9100", "monfile.mem"};
  struct Case {
    int argc;
    int argcAfter;
    int firstAfter;      // index into words of argv[0] afterwards
    std::string listen;  // the -L value; empty when not given
  } cases[] = {
      {4, 1, 3, "9100"},
      {0, 0, 0, ""},
  };
  for (const Case &c : cases) {
    char **argv = const_cast<char **>(words);
    int argc = c.argc;
    CmdFlags flags;
    Error error;
    flags.Parse(argc, argv, "L:hlV", ArgsNone | ArgsOne, usage, error);
    EXPECT_FALSE(error.HasProblem()) << c.argc;
    EXPECT_EQ(argc, c.argcAfter) << c.argc;
    // Compares addresses, not text: -h, -L and 9100 are taken, so argv must point three entries
    // further into words itself.
    EXPECT_EQ(argv, const_cast<char **>(words) + c.firstAfter) << c.argc;
    const StrPtr *listen = flags.GetValue('L');
    EXPECT_EQ(listen != nullptr ? std::string(listen->Text()) : "", c.listen)
        << c.argc;
  }
}

// Words are views: each ends at its length, though the bytes that follow
// it in memory would make another word of it.
TEST(CmdFlagsTest, AWordEndsAtItsLength) {
  const int codes[] = {'c', 'q', 1001, 1002, 1003, 1004, 0};
  struct Case {
    const char *memory;  // the word's bytes and what follows them
    uint32_t length;
    std::string flags, error, firstArg;
  } cases[] = {
      {"--quiet=1", 7, "q=true;", "", ""},
      {"--change=12", 8, "", "usage: cmd\nOption: --change needs argument.",
       ""},
      {"--parallel=4", 10, "1002=;", "", ""},
      {"--change=12xyz", 11, "c=12;", "", ""},
      {"-h", 1, "", "", "-"},
  };
  for (const Case &c : cases) {
    std::string bytes = c.memory;
    // The view ends before the string does: --change=12 at length 8 is only --change and so lacks
    // its value, whereas reading on would find =12.
    StrPtr word(bytes.data(), c.length);
    StrPtr *argv = &word;
    int argc = 1;
    CmdFlags flags;
    Error error;
    flags.Parse(argc, argv, "c:hqm#", codes, ArgsNone | ArgsOne, usage, error);
    StrBuf text;
    error.Format(text, 0);
    EXPECT_EQ(Slots(flags), c.flags) << c.memory;
    EXPECT_EQ(std::string(text.Text(), text.Length()), c.error) << c.memory;
    const std::string first =
        !error.HasProblem() && argc > 0 && argv != nullptr
            ? std::string(argv[0].Text(), argv[0].Length())
            : "";
    EXPECT_EQ(first, c.firstArg) << c.memory;
  }
}

TEST(CmdFlagsTest, LenientScan) {
  std::string w[] = {"arg", "-zq", "-n", "x", "--unknown", "-n5", "-c"};
  std::vector<StrPtr> views;
  for (std::string &s : w) views.emplace_back(s.data(), s.size());
  CmdFlags flags;
  Error error;
  // Scan passes over what it doesn't know instead of stopping: arg, z and --unknown leave no
  // trace, q inside -zq is recorded, and n=5 follows the refused n=x. -c has no word left for its
  // value, so it adds an error but no slot.
  flags.Scan(static_cast<int>(views.size()), views.data(), "qn#c:", nullptr,
             error);
  EXPECT_EQ(Slots(flags), "q=true;n=x;n=5;");
  // Both messages name "option"; an error's parameters keep the first
  // value of a name, so both show -n.
  ASSERT_EQ(error.IdCount(), 2);
  EXPECT_EQ(error.IdAt(0)->code, ErrNeedNumber.code);
  EXPECT_EQ(error.IdAt(1)->code, ErrNeedValue.code);
}

TEST(CmdFlagsTest, LongOptionTableLookups) {
  Error error;
  EXPECT_EQ(FindLongOption('c', error), 0);
  EXPECT_STREQ(longOptionTable[0].name, "change");
  EXPECT_EQ(longOptionTable[0].shortFlag, 'c');
  EXPECT_EQ(longOptionTable[0].kind, ':');
  EXPECT_EQ(LongOptionShortFlag(0, error), 'c');
  EXPECT_STREQ(LongOptionName(3, error), "batchsize");
  // The end row may be looked up and has a null name without being an error; one index further is
  // refused.
  EXPECT_EQ(LongOptionName(kLongOptionRows, error), nullptr);  // the end row
  EXPECT_FALSE(error.HasProblem());
  struct Bad {
    std::function<bool(Error &)> call;
    const char *message;
  } bad[] = {
      {[](Error &e) { return FindLongOption(9999, e) == -1; },
       "Option code 9999 not found in list."},
      {[](Error &e) {
         return LongOptionShortFlag(kLongOptionRows + 1, e) == -1;
       },
       nullptr},
      {[](Error &e) { return LongOptionName(-1, e) == nullptr; },
       "List index -1 is not valid."},
  };
  // Just past the end row, whatever the table's size.
  const std::string pastEnd =
      "List index " + std::to_string(kLongOptionRows + 1) + " is not valid.";
  for (const Bad &b : bad) {
    Error e;
    EXPECT_TRUE(b.call(e));
    StrBuf text;
    e.Format(text, 0);
    // A null message stands for pastEnd, whose number depends on the table size and so cannot be a
    // fixed string in the row.
    EXPECT_STREQ(text.Text(),
                 b.message != nullptr ? b.message : pastEnd.c_str());
    EXPECT_EQ(e.Severity(), SeverityFatal);
  }
}

}  // namespace
