// The trace hook of the pointer arrays: their growth and destruction are
// traced under the "records" debug level.
#ifndef SUPPORT_STR_RECORDS_TRACE_H_
#define SUPPORT_STR_RECORDS_TRACE_H_

// The calling thread's effective level of the records debug row.
int RecordsTraceLevel();

// Writes one printf-style trace line through the debug output.
void RecordsTrace(const char *format, ...)
    __attribute__((format(printf, 1, 2)));

#endif  // SUPPORT_STR_RECORDS_TRACE_H_
