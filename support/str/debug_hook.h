// Debug hooks of the string library: the level of the "records" debug row,
// which gates the pointer arrays' traces, and the debug output itself. The
// string layer knows nothing of the debug-output subsystem above it; that
// subsystem installs the hooks when it is linked into a program. Without
// them the level is 0 and traces go nowhere.
#ifndef SUPPORT_STR_DEBUG_HOOK_H_
#define SUPPORT_STR_DEBUG_HOOK_H_

#include <cstdarg>

// The calling thread's effective level of the records debug row.
int RecordsTraceLevel();

// printf-style text to the debug output (DebugOut).
void DebugTrace(const char *format, ...) __attribute__((format(printf, 1, 2)));

using RecordsLevelHook = int (*)();
using DebugTraceHook = void (*)(const char *format, va_list args);

// Called by the debug-output subsystem during static initialisation,
// before any thread but the main one exists.
void InstallDebugHooks(RecordsLevelHook level, DebugTraceHook trace);

#endif  // SUPPORT_STR_DEBUG_HOOK_H_
