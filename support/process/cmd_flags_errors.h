// Error identities of the command-line flag parser.
#ifndef SUPPORT_PROCESS_CMD_FLAGS_ERRORS_H_
#define SUPPORT_PROCESS_CMD_FLAGS_ERRORS_H_

#include "support/error/error_def.h"

extern const ErrorDef ErrBadOption;    // "Invalid option: -%option%."
extern const ErrorDef ErrNeedValue;    // "Option: -%option% needs argument."
extern const ErrorDef ErrExtraArgs;    // "Unexpected arguments."
extern const ErrorDef ErrArgCount;     // "Missing/wrong number of arguments."
extern const ErrorDef ErrNeedSubflag;  // "... needs a flag and an argument."
extern const ErrorDef ErrNeedNumber;   // "... needs a non-negative integer ..."
extern const ErrorDef ErrTooManyFlags;  // "Too many options on command!"
extern const ErrorDef
    ErrUnknownCode;  // "Option code %code% not found in list."
extern const ErrorDef ErrBadListIndex;  // "List index %ilist% is not valid."
extern const ErrorDef MsgFlagValue;     // "-%flag%%flag2%='%value%'"

#endif  // SUPPORT_PROCESS_CMD_FLAGS_ERRORS_H_
