// CmdFlags: the command-line flag parser. Single-letter flags share words
// ("-hl"); the option string declares each letter and whether it takes a
// value; long options ("--name[=value]") come from longOptionTable. Values
// are views into the argument words, which must outlive the object.
#ifndef SUPPORT_PROCESS_CMD_FLAGS_H_
#define SUPPORT_PROCESS_CMD_FLAGS_H_

#include "support/error/error_def.h"
#include "support/str/str_buf.h"
#include "support/str/str_ptr.h"

class Error;

// Argument policy bits: how many arguments may remain after the flags.
enum ArgsPolicy {
  ArgsOne = 0x01,
  ArgsTwo = 0x02,
  ArgsThree = 0x04,
  ArgsMore = 0x08,     // four or more
  ArgsNone = 0x10,     // none; also words the count error "Unexpected"
  ArgsDefault = 0x20,  // none left: one argument and a null list
};

// Option string modifiers after a letter: none (boolean), ':' value
// (rest of the word or the next word), '#' non-negative integer value,
// '$' value and stop parsing, '+' a sub-flag letter then a value, '.' the
// rest of the word only.
class CmdFlags {
 public:
  static constexpr int kMaxFlags = 256;

  CmdFlags() = default;

  // Strict parse of the words (count and first word, both advanced past
  // the flags). On failure `error` holds the specific message followed by
  // `usage`. `longCodes` is a zero-terminated list of accepted long-option
  // codes (null: none).
  void Parse(int &argc, StrPtr *&argv, const char *options,
             const int *longCodes, int policy, const ErrorDef &usage,
             Error &error);
  void Parse(int &argc, StrPtr *&argv, const char *options, int policy,
             const ErrorDef &usage, Error &error) {
    Parse(argc, argv, options, nullptr, policy, usage, error);
  }
  // The same over C words; argv is advanced by the words consumed. When
  // ArgsDefault fires, argc is 1 and argv null.
  void Parse(int &argc, char **&argv, const char *options, const int *longCodes,
             int policy, const ErrorDef &usage, Error &error);
  void Parse(int &argc, char **&argv, const char *options, int policy,
             const ErrorDef &usage, Error &error) {
    Parse(argc, argv, options, nullptr, policy, usage, error);
  }

  // Lenient scan of every word, consuming none: unknown flags and
  // non-flag words are skipped.
  void Scan(int argc, StrPtr *argv, const char *options, const int *longCodes,
            Error &error);

  // The value of the index-th stored flag with this identity and sub-flag,
  // or null.
  const StrPtr *GetValue(int id, char subflag = 0, int index = 0) const;
  // Removes that occurrence; nothing when there is none.
  void Discard(int id, char subflag = 0, int index = 0);

  int Count() const { return flagCount; }
  bool IsSlot(int i) const { return i >= 0 && i < flagCount; }
  int FlagId(int i) const { return IsSlot(i) ? flagIds[i] : 0; }
  // The flag's letter and sub-flag letter.
  bool FlagText(int i, StrBuf &out) const;
  // A copy of the value.
  bool ValueText(int i, StrBuf &out) const;
  // Appends "-<letter><subflag> <value>".
  bool FormatOption(int i, StrBuf &out) const;
  // Adds MsgFlagValue with the flag, sub-flag and value.
  bool FormatOption(int i, Error &error) const;
  // "Flag <id> Flags2 <sub> Val <value>\n" per slot, into out, or to the
  // debug output when out is null.
  void Dump(StrBuf *out = nullptr) const;

 private:
  friend class FlagParser;

  // Invariant: 0 <= flagCount <= kMaxFlags; slots below flagCount are set.
  int flagCount = 0;
  int flagIds[kMaxFlags];
  char subflags[kMaxFlags];
  StrPtr values[kMaxFlags];
};

#endif  // SUPPORT_PROCESS_CMD_FLAGS_H_
