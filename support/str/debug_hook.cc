#include "support/str/debug_hook.h"

// Until the debug-output subsystem exists: level 0, no output.
int RecordsTraceLevel() { return 0; }
void DebugTrace(const char *, ...) {}
