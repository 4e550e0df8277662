#include "support/str/records_trace.h"

// Placeholder until the debug-output subsystem exists: level 0, no output.
int RecordsTraceLevel() { return 0; }
void RecordsTrace(const char *, ...) {}
