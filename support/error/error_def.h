// ErrorDef: one error identity (a packed code word and a message template),
// the severity levels, and the mapping rows used by Error::FindMapped.
#ifndef SUPPORT_ERROR_ERROR_DEF_H_
#define SUPPORT_ERROR_ERROR_DEF_H_

#include <cstdint>

#include "support/str/error_sink.h"

// Severity levels, in rising order. An error is empty at SeverityEmpty;
// it is a problem from SeverityWarning upwards.
enum ErrorSeverity {
  SeverityEmpty = 0,
  SeverityInfo = 1,
  SeverityWarning = 2,
  SeverityError = 3,
  SeverityFatal = 4,
};

// "empty", "info", "warning", "error", "error", indexed by severity.
extern const char *const severityNames[5];

// severityNames[severity]; a code word's 4-bit severity may exceed
// SeverityFatal, and such severities read "error" too.
inline const char *SeverityName(int severity) {
  return severityNames[severity >= 0 && severity <= SeverityFatal
                           ? severity
                           : SeverityError];
}

// Generic categories of the failures this tree raises (bits 16-23 of a
// code word). The error object only carries them.
enum ErrorGeneric {
  GenericNone = 0,
  GenericUsage = 1,   // a bad command line or argument
  GenericFault = 33,  // a failure of the system or of a limit of the program
};

// One error identity, normally a static constant next to the code that
// raises it. The template must outlive every Error that holds it.
//
// Code word layout (bit 0 least significant):
//   0-9 sub, 10-15 sys, 16-23 gen, 24-27 args, 28-31 sev.
// The low 16 bits form the unique code by which identities are compared.
struct ErrorDef {
  uint32_t code;
  const char *fmt;

  static constexpr uint32_t MakeCode(unsigned sev, unsigned args, unsigned gen,
                                     unsigned sys, unsigned sub) {
    return StrErrorCode(sev, args, gen, sys, sub);
  }
  // The code word of an identity made for a plain message: a severity and
  // nothing else.
  static constexpr uint32_t PlainCode(unsigned sev) {
    return MakeCode(sev, 0, GenericNone, 0, 0);
  }
  int Sub() const { return code & 0x3ff; }
  int Sys() const { return (code >> 10) & 0x3f; }
  int Generic() const { return (code >> 16) & 0xff; }
  int Args() const { return (code >> 24) & 0xf; }
  int Severity() const { return code >> 28; }
  int UniqueCode() const { return code & 0xffff; }
};

// One row of a mapping table; a table ends with a row whose from.code has
// 0 in its low 16 bits.
struct ErrorDefMapping {
  ErrorDef from;
  ErrorDef to;
};

#endif  // SUPPORT_ERROR_ERROR_DEF_H_
