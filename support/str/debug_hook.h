// Debug hooks of the string library: the level of the "records" debug row,
// which gates the pointer arrays' traces, and the debug output itself. The
// debug-output subsystem implements them.
#ifndef SUPPORT_STR_DEBUG_HOOK_H_
#define SUPPORT_STR_DEBUG_HOOK_H_

// The calling thread's effective level of the records debug row.
int RecordsTraceLevel();

// printf-style text to the debug output (DebugOut).
void DebugTrace(const char *format, ...)
    __attribute__((format(printf, 1, 2)));

#endif  // SUPPORT_STR_DEBUG_HOOK_H_
