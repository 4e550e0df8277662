// The process-wide table of long options ("--name[=value]"). Each command
// accepts only the rows whose codes it lists.
#ifndef SUPPORT_PROCESS_LONG_OPTIONS_H_
#define SUPPORT_PROCESS_LONG_OPTIONS_H_

#include "support/error/error_def.h"

class Error;

// Value kinds of a long option.
enum LongOptionKind {
  LongBoolean = 0,
  LongValue = ':',
  LongNumber = '#',     // non-negative integer value
  LongValueStop = '$',  // value, and every later word is an argument
  LongOptional = '?',   // a value only in the "=value" form
};

struct LongOption {
  const char *name;      // without the dashes; null ends the table
  int optionCode;        // unique; below 256 it is the short letter's code
  int shortFlag;         // the equivalent letter, or 0
  int kind;              // LongOptionKind; any other value is boolean
  const ErrorDef *help;  // a SeverityInfo message, or null
};

// Rows before the terminating row.
constexpr int kLongOptionRows = 18;

// The table: kLongOptionRows rows, then a row whose name is null.
extern const LongOption longOptionTable[kLongOptionRows + 1];

// Index of the row with this code, or -1 after adding ErrUnknownCode.
int FindLongOption(int code, Error &error);
// The row's short letter, or -1 after adding ErrBadListIndex when the
// index is outside the table (the row count itself reads the end row).
int LongOptionShortFlag(int index, Error &error);
// The row's name, or null (see LongOptionShortFlag).
const char *LongOptionName(int index, Error &error);

#endif  // SUPPORT_PROCESS_LONG_OPTIONS_H_
