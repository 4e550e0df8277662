/*
 * Turns the leading flag words of a command into slots of id, subflag and value, and leaves the
 * caller's count and pointer at the first argument. A short-lived FlagParser writes straight into
 * the CmdFlags: the strict parse stops at the first error, the lenient scan passes over unknown
 * flags. Short letters are checked against an option string, long names against the table rows
 * whose codes the command lists. Failures are reported only through the Error. The other functions
 * look up, remove or print stored slots.
 */
#include "support/process/cmd_flags.h"

#include <cstring>
#include <vector>

#include "support/error/debug_output.h"
#include "support/error/error.h"
#include "support/process/cmd_flags_errors.h"
#include "support/process/long_options.h"
#include "support/str/number_parse.h"
#include "support/str/number_text.h"

namespace {

// The flag parser's identities belong to subsystem 1.
constexpr unsigned kFlagsSubsystem = 1;

// args must match the placeholders in the message, because Refuse names the option only when the
// count is above 0.
constexpr uint32_t FlagsCode(ErrorSeverity sev, unsigned args, ErrorGeneric gen,
                             unsigned sub) {
  return ErrorDef::MakeCode(sev, args, gen, kFlagsSubsystem, sub);
}

const StrLit trueText("true", 4);

}  // namespace

const ErrorDef ErrBadOption = {FlagsCode(SeverityError, 1, GenericUsage, 4),
                               "Invalid option: -%option%."};
const ErrorDef ErrNeedValue = {FlagsCode(SeverityError, 1, GenericUsage, 5),
                               "Option: -%option% needs argument."};
const ErrorDef ErrExtraArgs = {FlagsCode(SeverityError, 0, GenericUsage, 6),
                               "Unexpected arguments."};
const ErrorDef ErrArgCount = {FlagsCode(SeverityError, 0, GenericUsage, 7),
                              "Missing/wrong number of arguments."};
const ErrorDef ErrNeedSubflag = {
    FlagsCode(SeverityError, 1, GenericUsage, 23),
    "Option: -%option% needs a flag and an argument."};
const ErrorDef ErrNeedNumber = {
    FlagsCode(SeverityError, 1, GenericUsage, 33),
    "Option: -%option% needs a non-negative integer argument."};
const ErrorDef ErrTooManyFlags = {FlagsCode(SeverityFatal, 0, GenericFault, 3),
                                  "Too many options on command!"};
const ErrorDef ErrUnknownCode = {FlagsCode(SeverityFatal, 1, GenericFault, 348),
                                 "Option code %code% not found in list."};
const ErrorDef ErrBadListIndex = {
    FlagsCode(SeverityFatal, 1, GenericFault, 349),
    "List index %ilist% is not valid."};
const ErrorDef MsgFlagValue = {FlagsCode(SeverityInfo, 3, GenericNone, 31),
                               "-%flag%%flag2%='%value%'"};

// One run of the strict parse or the lenient scan over a word list.
class FlagParser {
 public:
  FlagParser(CmdFlags &flags, const char *options, const int *codes,
             const ErrorDef *usage, Error &error, bool lenient)
      : flags(flags),
        options(options),
        codes(codes),
        usage(usage),
        error(error),
        lenient(lenient) {}

  // The strict parse: see CmdFlags::Parse.
  void Parse(int &argc, StrPtr *&argv, int policy);
  // The lenient scan: see CmdFlags::Scan.
  void Scan(int argc, StrPtr *argv);
  static bool IsFlagWord(const StrPtr &word);

 private:
  // What became of one word.
  enum Outcome {
    Done,      // the word (and any value word) is consumed
    Stop,      // the parse ends here (an error, or explain output)
    SkipWord,  // lenient only: an error was added, go on with the next word
  };

  Outcome ShortCluster(int &argc, StrPtr *&argv, bool *stopAfter);
  Outcome LongWord(int &argc, StrPtr *&argv, bool *stopAfter);
  bool TakeNextWord(int &argc, StrPtr *&argv, const StrPtr &option,
                    StrPtr &value);
  Outcome Refuse(const ErrorDef &def, const StrPtr &option);
  void Store(int id, char subflag, const StrPtr &value);
  const char *FindLetter(char letter) const;
  const LongOption *FindRow(const char *name, uint32_t length) const;
  static bool IsNonNegativeNumber(const StrPtr &value);
  void AddUsage() {
    if (usage != nullptr) error.Add(*usage);
  }
  void AddHelps();
  void ExplainListing() {
    AddUsage();
    AddHelps();
  }
  void ExplainLetter(char letter, const StrPtr &rest);
  void EndCheck(int &argc, StrPtr *&argv, int policy);
  void ArgCheck(int argc, int policy);

  CmdFlags &flags;
  const char *options;
  const int *codes;  // zero-terminated, or null
  const ErrorDef *usage;
  Error &error;
  const bool lenient;
  // Set by "--explain". From then on nothing more is stored: the next flag is explained, or the
  // whole listing is given when none follows.
  bool explain = false;
};

// Returns the place of the letter, so that the caller can read its modifier from the next byte. In
// "vo:" the o has the modifier ':', while v is followed by a letter and is a plain flag.
const char *FlagParser::FindLetter(char letter) const {
  // Only letter positions count: a modifier character is not a flag.
  for (const char *p = options; *p != '\0'; ++p) {
    if (*p == letter) return p;
    // strchr also matches the terminating zero, so without the second test the last letter would
    // step p past the end of the string.
    if (std::strchr(":#$+.", p[1]) != nullptr && p[1] != '\0') ++p;
  }
  return nullptr;
}

// A name in the table whose code this command does not list is treated as unknown. The length is
// compared first, since the name is not terminated and may run on into "=value".
const LongOption *FlagParser::FindRow(const char *name, uint32_t length) const {
  for (const int *code = codes; code != nullptr && *code != 0; ++code) {
    for (const LongOption *row = longOptionTable; row->name != nullptr; ++row) {
      if (row->optionCode != *code) continue;
      if (std::strlen(row->name) == length &&
          std::memcmp(row->name, name, length) == 0)
        return row;
      break;  // only the first row with that code
    }
  }
  return nullptr;
}

bool FlagParser::IsNonNegativeNumber(const StrPtr &value) {
  int64_t number;
  return value.IsNumeric(false) && ParseInt64(value.Text(), number) &&
         number >= 0;
}

// Has no bounds check of its own: both callers compare flagCount with kMaxFlags first. The parser
// does not reset the count, so a second parse adds to the flags already held.
void FlagParser::Store(int id, char subflag, const StrPtr &value) {
  const int slot = flags.flagCount++;
  flags.flagIds[slot] = id;
  flags.subflags[slot] = subflag;
  flags.values[slot] = value;
}

void FlagParser::AddHelps() {
  for (const int *code = codes; code != nullptr && *code != 0; ++code) {
    for (const LongOption *row = longOptionTable; row->name != nullptr; ++row) {
      if (row->optionCode != *code) continue;
      if (row->help != nullptr) error.Add(*row->help);
      break;
    }
  }
}

// When no listed row has this letter, a command with codes gets the usage and the bad option
// message, one without codes the usage alone. rest runs to the end of the word.
void FlagParser::ExplainLetter(char letter, const StrPtr &rest) {
  for (const int *code = codes; code != nullptr && *code != 0; ++code) {
    for (const LongOption *row = longOptionTable; row->name != nullptr; ++row) {
      if (row->optionCode != *code) continue;
      if (row->shortFlag == letter) {
        AddUsage();
        if (row->help != nullptr) error.Add(*row->help);
        return;
      }
      break;
    }
  }
  AddUsage();
  if (codes != nullptr && *codes != 0) error.Add(ErrBadOption).Arg(rest);
}

// Adds the specific message and (strict parse) the usage. In the lenient
// scan the caller decides whether the scan goes on.
FlagParser::Outcome FlagParser::Refuse(const ErrorDef &def,
                                       const StrPtr &option) {
  error.Add(def);
  if (def.Args() > 0) error.Arg(option);
  if (lenient) return SkipWord;
  AddUsage();
  return Stop;
}

// Takes the next word as a value: the count drops by one and the pointer
// moves to it. False (with ErrNeedValue) when no word is left.
bool FlagParser::TakeNextWord(int &argc, StrPtr *&argv, const StrPtr &option,
                              StrPtr &value) {
  // argv is left on the value word itself, and the loop in Parse or Scan steps past it. With the
  // words -o, file, x the count goes from 3 to 2 here and to 1 there. A value may start with a
  // dash.
  --argc;
  ++argv;
  if (argc <= 0) {
    Refuse(ErrNeedValue, option);
    return false;
  }
  value = argv[0];
  return true;
}

// Walks the letters until one takes a value, which uses up the word. With the options "vo:",
// "-vofile" stores v as true and o as file, while "-vo" takes the next word for o.
FlagParser::Outcome FlagParser::ShortCluster(int &argc, StrPtr *&argv,
                                             bool *stopAfter) {
  const char *word = argv[0].Text();
  const char *end = word + argv[0].Length();
  for (const char *p = word + 1; p < end;) {
    const char letter = *p;
    const StrPtr letterText(const_cast<char *>(p), 1);
    const StrPtr rest(const_cast<char *>(p), static_cast<uint32_t>(end - p));
    const StrPtr after(const_cast<char *>(p + 1),
                       static_cast<uint32_t>(end - p - 1));
    const char *declared = FindLetter(letter);
    if (declared == nullptr) {
      if (lenient) {
        // Whether an unknown letter takes a value cannot be told, so the bytes behind it are still
        // tried as flags.
        ++p;
        continue;
      }
      Refuse(ErrBadOption, rest);
      if (explain) AddHelps();
      return Stop;
    }
    if (explain) {
      ExplainLetter(letter, rest);
      return Stop;
    }
    // Tested for each letter, since one word can fill several slots.
    if (flags.flagCount == CmdFlags::kMaxFlags) {
      error.Add(ErrTooManyFlags);
      return Stop;
    }
    char modifier = declared[1];
    if (lenient && modifier == '$') modifier = 0;  // counts as boolean
    switch (modifier) {
      case ':':
      case '#':
      case '$': {
        StrPtr value = after;
        if (value.Length() == 0 && !TakeNextWord(argc, argv, letterText, value))
          return Stop;
        // Stored before the number check, so a refused value is still in the list when the caller
        // sees the error.
        Store(letter, 0, value);
        if (modifier == '#' && !IsNonNegativeNumber(value))
          return Refuse(ErrNeedNumber, letterText);
        if (modifier == '$') *stopAfter = true;
        return Done;
      }
      // "-Dxval" stores letter D, subflag x and value val; "-Dx" takes its value from the next
      // word, and "-D" is refused.
      case '+': {
        if (after.Length() == 0) return Refuse(ErrNeedSubflag, letterText);
        const char subflag = p[1];
        StrPtr value(const_cast<char *>(p + 2),
                     static_cast<uint32_t>(end - p - 2));
        if (value.Length() == 0 && !TakeNextWord(argc, argv, letterText, value))
          return Stop;
        Store(letter, subflag, value);
        return Done;
      }
      case '.':
        Store(letter, 0, after);
        return Done;
      default:
        Store(letter, 0, trueText);
        ++p;
    }
  }
  return Done;
}

FlagParser::Outcome FlagParser::LongWord(int &argc, StrPtr *&argv,
                                         bool *stopAfter) {
  // The word ends at its length, whatever follows it in memory.
  const char *name = argv[0].Text() + 2;
  const char *end = argv[0].Text() + argv[0].Length();
  // The first equals sign ends the name: "--set=a=b" gives the name set and the value a=b.
  const char *equals =
      static_cast<const char *>(std::memchr(name, '=', end - name));
  const uint32_t nameLength =
      static_cast<uint32_t>((equals != nullptr ? equals : end) - name);
  StrBuf dashName;  // "-name": the message shows two dashes
  dashName.Append("-", 1);
  dashName.Append(name, nameLength);

  // Tested ahead of the table, so the strict parse reaches a row of this name only by a second
  // "--explain". Text behind an equals sign is ignored.
  if (!lenient && !explain && nameLength == 7 &&
      std::memcmp(name, "explain", 7) == 0) {
    explain = true;
    return Done;
  }
  const LongOption *row = FindRow(name, nameLength);
  if (row == nullptr) {
    if (lenient) return Done;
    Refuse(ErrBadOption, dashName);
    if (explain) AddHelps();
    return Stop;
  }
  if (explain) {
    AddUsage();
    if (row->help != nullptr) error.Add(*row->help);
    return Stop;
  }
  if (flags.flagCount == CmdFlags::kMaxFlags) {
    error.Add(ErrTooManyFlags);
    return Stop;
  }
  // An option with a short letter is stored under it, so both spellings share one id (111 for 'o')
  // and one GetValue call finds either.
  const int id = row->shortFlag != 0 ? row->shortFlag : row->optionCode;
  StrPtr value;
  if (equals != nullptr)
    value = StrPtr(const_cast<char *>(equals + 1),
                   static_cast<uint32_t>(end - equals - 1));
  switch (row->kind) {
    case LongValue:
    case LongNumber:
    case LongValueStop:
      // The equals sign decides, not the length: "--name=" stores an empty value, while "--name"
      // takes the next word.
      if (equals == nullptr && !TakeNextWord(argc, argv, dashName, value))
        return Stop;
      Store(id, 0, value);
      if (row->kind == LongNumber && !IsNonNegativeNumber(value))
        return Refuse(ErrNeedNumber, dashName);
      if (row->kind == LongValueStop && !lenient) *stopAfter = true;
      return Done;
    case LongOptional:
      Store(id, 0,
            equals != nullptr ? value : static_cast<const StrPtr &>(emptyText));
      return Done;
    default:
      if (equals != nullptr) return Refuse(ErrExtraArgs, dashName);
      Store(id, 0, trueText);
      return Done;
  }
}

// Judges a list with no words left. ArgsNone wins over ArgsDefault, which leaves a count of 1 with
// a null argv, so the caller must test argv before reading a word.
void FlagParser::EndCheck(int &argc, StrPtr *&argv, int policy) {
  if (policy & ArgsNone) return;
  if (policy & ArgsDefault) {
    argc = 1;
    argv = nullptr;
    return;
  }
  error.Add(ErrArgCount);
  AddUsage();
}

// The policy picks the message: two words under ArgsNone | ArgsOne are unexpected arguments, while
// one word under ArgsTwo alone is a wrong number.
void FlagParser::ArgCheck(int argc, int policy) {
  if ((argc == 1 && (policy & ArgsOne)) || (argc == 2 && (policy & ArgsTwo)) ||
      (argc == 3 && (policy & ArgsThree)) || (argc > 3 && (policy & ArgsMore)))
    return;
  error.Add((policy & ArgsNone) ? ErrExtraArgs : ErrArgCount);
  AddUsage();
}

// A word that holds flags: "-" and at least one more byte of its own.
bool FlagParser::IsFlagWord(const StrPtr &word) {
  return word.Length() >= 2 && word.Text()[0] == '-';
}

// Moves the caller's argc and argv along as words are used up, so on success they describe the
// remaining arguments. After an error, the flags stored before it stay in the list.
void FlagParser::Parse(int &argc, StrPtr *&argv, int policy) {
  if (argc <= 0) {
    EndCheck(argc, argv, policy);
    return;
  }
  for (;;) {
    const char *word = argv[0].Text();
    if (!IsFlagWord(argv[0])) {  // the first argument
      if (explain) {
        ExplainListing();
      } else {
        ArgCheck(argc, policy);
      }
      return;
    }
    bool stopAfter = false;
    const Outcome outcome = word[1] == '-'
                                ? LongWord(argc, argv, &stopAfter)
                                : ShortCluster(argc, argv, &stopAfter);
    if (outcome != Done) return;
    --argc;
    ++argv;
    // Comes before the stopAfter test, so that EndCheck judges the empty list when the stopping
    // flag was the last word.
    if (argc <= 0) {
      if (explain) {
        ExplainListing();
      } else {
        EndCheck(argc, argv, policy);
      }
      return;
    }
    if (stopAfter) {  // every later word is an argument
      if (explain) {
        ExplainListing();
      } else {
        ArgCheck(argc, policy);
      }
      return;
    }
  }
}

// argc and argv are copies, so the caller's list stays as it was. Flags behind ordinary arguments
// are found too. The value word of an unknown flag is read as a flag if it starts with a dash.
void FlagParser::Scan(int argc, StrPtr *argv) {
  while (argc > 0) {
    const char *word = argv[0].Text();
    if (IsFlagWord(argv[0])) {
      bool stopAfter = false;
      const Outcome outcome = word[1] == '-'
                                  ? LongWord(argc, argv, &stopAfter)
                                  : ShortCluster(argc, argv, &stopAfter);
      if (outcome == Stop) return;
      if (argc <= 0) return;
    }
    --argc;
    ++argv;
  }
}

void CmdFlags::Parse(int &argc, StrPtr *&argv, const char *options,
                     const int *longCodes, int policy, const ErrorDef &usage,
                     Error &error) {
  FlagParser(*this, options, longCodes, &usage, error, false)
      .Parse(argc, argv, policy);
}

void CmdFlags::Parse(int &argc, char **&argv, const char *options,
                     const int *longCodes, int policy, const ErrorDef &usage,
                     Error &error) {
  std::vector<StrPtr> words;
  words.reserve(argc > 0 ? argc : 0);
  for (int i = 0; i < argc; ++i)
    words.emplace_back(argv[i], static_cast<uint32_t>(std::strlen(argv[i])));
  // Never null, so that a null result means the parser's own "no words
  // left" (the default-argument policy), not an empty list.
  StrPtr none;
  StrPtr *first = words.empty() ? &none : words.data();
  StrPtr *at = first;
  Parse(argc, at, options, longCodes, policy, usage, error);
  // Carries the progress over by distance: for the words -v, a, b the parse leaves at one past
  // first, so argv moves by one.
  argv = at == nullptr ? nullptr : argv + (at - first);
}

void CmdFlags::Scan(int argc, StrPtr *argv, const char *options,
                    const int *longCodes, Error &error) {
  FlagParser(*this, options, longCodes, nullptr, error, true).Scan(argc, argv);
}

// index counts matches from 0 in stored order and drops only when id and subflag both match, so 1
// asks for the second value of a repeated flag. The pointer is to the slot itself: after a Discard
// it may show another flag's value.
const StrPtr *CmdFlags::GetValue(int id, char subflag, int index) const {
  for (int i = 0; i < flagCount; ++i)
    if (flagIds[i] == id && subflags[i] == subflag && index-- == 0)
      return &values[i];
  return nullptr;
}

// Removes the match GetValue would return and keeps the order of the rest. Removing slot 1 of 4
// moves slots 2 and 3 down, so a caller walking by slot must visit the same number again.
void CmdFlags::Discard(int id, char subflag, int index) {
  for (int i = 0; i < flagCount; ++i) {
    if (flagIds[i] != id || subflags[i] != subflag || index-- != 0) continue;
    for (int k = i + 1; k < flagCount; ++k) {
      flagIds[k - 1] = flagIds[k];
      subflags[k - 1] = subflags[k];
      values[k - 1] = values[k];
    }
    --flagCount;
    return;
  }
}

bool CmdFlags::FlagText(int i, StrBuf &out) const {
  if (!IsSlot(i)) return false;
  out.Clear();
  out.Extend(static_cast<char>(flagIds[i]));
  if (subflags[i] != 0) out.Extend(subflags[i]);
  out.Terminate();
  return true;
}

bool CmdFlags::ValueText(int i, StrBuf &out) const {
  if (!IsSlot(i)) return false;
  out.Set(values[i]);
  return true;
}

bool CmdFlags::FormatOption(int i, StrBuf &out) const {
  if (!IsSlot(i)) return false;
  out.Extend('-');
  out.Extend(static_cast<char>(flagIds[i]));
  if (subflags[i] != 0) out.Extend(subflags[i]);
  out.Extend(' ');
  out.Append(values[i]);
  return true;
}

bool CmdFlags::FormatOption(int i, Error &error) const {
  if (!IsSlot(i)) return false;
  const char flag[2] = {static_cast<char>(flagIds[i]), 0};
  // Without a subflag this is an empty string, so the message reads "-o='file'" rather than
  // "-Dx='val'".
  const char flag2[2] = {subflags[i], 0};
  error.Add(MsgFlagValue).Arg(flag).Arg(flag2).Arg(values[i]);
  return true;
}

// Ids are printed as numbers, so a plain v gives "Flag 118 Flags2 0 Val true". A null out sends
// the text to the debug output.
void CmdFlags::Dump(StrBuf *out) const {
  StrBuf text;
  for (int i = 0; i < flagCount; ++i) {
    text.Append("Flag ");
    text.Append(StrInt(flagIds[i]));
    text.Append(" Flags2 ");
    text.Append(StrInt(subflags[i]));
    text.Append(" Val ");
    text.Append(values[i]);
    text.Append("\n");
  }
  if (out != nullptr)
    out->Append(text);
  else
    DebugOut("%s", text.Text());
}
