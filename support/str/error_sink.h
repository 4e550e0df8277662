// How the string layer reports into an Error. The few string operations
// that can fail (a view array that cannot grow, an identifier that is not
// valid, a bad split pattern, a missing dictionary entry) take an Error, but
// the Error type belongs to the error layer above: they raise through a
// hook that the error layer installs when it is linked into a program.
#ifndef SUPPORT_STR_ERROR_SINK_H_
#define SUPPORT_STR_ERROR_SINK_H_

#include <cstdint>
#include <initializer_list>

#include "support/str/str_ptr.h"

class Error;

// An error identity of the string layer: the code word and message
// template of an ErrorDef (support/error/error_def.h). The template must
// outlive every Error that holds it.
struct StrErrorId {
  uint32_t code;
  const char *fmt;
};

// The code word's layout (bit 0 least significant): 0-9 sub-code,
// 10-15 subsystem, 16-23 generic category, 24-27 argument count,
// 28-31 severity.
constexpr uint32_t StrErrorCode(unsigned severity, unsigned args,
                                unsigned generic, unsigned subsystem,
                                unsigned sub) {
  return severity << 28 | args << 24 | generic << 16 | subsystem << 10 | sub;
}

// Adds `id` to `error`, then its arguments in template order.
void StrRaise(Error &error, const StrErrorId &id,
              std::initializer_list<StrPtr> args = {});

using StrRaiseHook = void (*)(Error &error, const StrErrorId &id,
                              const StrPtr *args, int count);

// Called by the error layer during static initialisation.
void InstallStrRaiseHook(StrRaiseHook hook);

#endif  // SUPPORT_STR_ERROR_SINK_H_
