// Level-gated debug output: one level per debug subsystem (process-wide,
// with per-thread overrides), DebugOut, and VXDebugConfig, which collects
// the text line by line for a thread.
#ifndef SUPPORT_ERROR_DEBUG_OUTPUT_H_
#define SUPPORT_ERROR_DEBUG_OUTPUT_H_

#include <cstdarg>

#include "support/str/str_buf.h"

class ReportLog;

// One row of the process-wide table of named numeric settings.
struct DebugLevelRow {
  const char *name;
  int value;  // 0 to 10
};

constexpr int kDebugLevelCount = 47;

// Rows read by the system's own code.
enum DebugRow {
  DebugRecords = 12,  // pointer-array traces
  DebugTime = 21,     // the time prefix of collected lines
};

// db, diff, dm, ... webserver: all 0 except track (-1), protect (1) and
// elog (1). Read without locking.
extern DebugLevelRow debugLevels[kDebugLevelCount];

// The table's value, raised to the calling thread's override when it has
// one (-1 means none).
int DebugLevel(int row);
// Sets the calling thread's override of a row (-1 removes it).
void SetThreadDebugLevel(int row, int level);

// printf-style debug text: straight to standard output, or into the
// calling thread's VXDebugConfig. errno is left as it was.
int DebugOut(const char *format, ...) __attribute__((format(printf, 1, 2)));
int DebugOutV(const char *format, va_list args);

// Collects debug text line by line and emits each complete line, with an
// optional time prefix, to a ReportLog, to standard output, or to a
// callback.
class VXDebugConfig {
 public:
  using Callback = void (*)(void *context, StrBuf *line);

  VXDebugConfig() = default;
  VXDebugConfig(const VXDebugConfig &) = delete;
  VXDebugConfig &operator=(const VXDebugConfig &) = delete;
  // Stops being the calling thread's configuration when it is.
  virtual ~VXDebugConfig();

  // Emits the collected line.
  virtual void Output();
  // The line buffer, made on first use.
  virtual StrBuf *Buffer();
  // How many bytes the caller may format after the buffer's text, given a
  // wish of n; remembers the largest length asked for.
  virtual int Reserve(int n);
  // A new configuration with no buffer and no callback; a log is copied.
  virtual VXDebugConfig *Clone();

  void SetCallback(Callback callback, void *context) {
    this->callback = callback;
    callbackContext = context;
  }
  // Uses `log` (not owned) for the emitted lines.
  void SetLog(ReportLog *log) { this->log = log; }

 private:
  StrBuf *lineBuffer = nullptr;  // owned
  int highWater = 0;
  ReportLog *log = nullptr;  // owned when ownsLog
  Callback callback = nullptr;
  void *callbackContext = nullptr;
  int ownsLog = 0;
};

// Makes config the calling thread's configuration (the caller owns it).
void SetThreadDebugConfig(VXDebugConfig *config);
// Clone of the calling thread's configuration, or null.
VXDebugConfig *CloneThreadDebugConfig();

#endif  // SUPPORT_ERROR_DEBUG_OUTPUT_H_
