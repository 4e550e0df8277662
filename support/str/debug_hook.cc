#include "support/str/debug_hook.h"

namespace {

// Set once, before main, by the layer that implements debug output.
RecordsLevelHook levelHook = nullptr;
DebugTraceHook traceHook = nullptr;

}  // namespace

void InstallDebugHooks(RecordsLevelHook level, DebugTraceHook trace) {
  levelHook = level;
  traceHook = trace;
}

int RecordsTraceLevel() {
  return levelHook != nullptr ? levelHook() : 0;
}

void DebugTrace(const char *format, ...) {
  if (traceHook == nullptr) return;
  va_list args;
  va_start(args, format);
  traceHook(format, args);
  va_end(args);
}
