/*
 * Gates debug text by level and routes it per thread. Without a configuration, DebugOutV prints
 * straight to standard output; with one, it appends to that configuration's line buffer and calls
 * Output once a piece of text ends in a newline. Levels come from a process-wide table that a
 * thread can raise for itself. The same two functions, level lookup and output, also serve the
 * string library through hooks.
 */
#include "support/error/debug_output.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "support/error/report_log.h"
#include "support/os/process_util.h"
#include "support/str/debug_hook.h"

// Rows are found by position, so the order must match DebugRow: records is row 12 and time is row
// 21.
DebugLevelRow debugLevels[kDebugLevelCount] = {
    {"db", 0},       {"diff", 0},    {"dm", 0},        {"dmc", 0},
    {"ftp", 0},      {"handle", 0},  {"lbr", 0},       {"map", 0},
    {"net", 0},      {"options", 0}, {"peek", 0},      {"rcs", 0},
    {"records", 0},  {"rpc", 0},     {"server", 0},    {"spec", 0},
    {"track", -1},   {"ob", 0},      {"viewgen", 0},   {"rpl", 0},
    {"ssl", 0},      {"time", 0},    {"cluster", 0},   {"zk", 0},
    {"ldap", 0},     {"dvcs", 0},    {"graph", 0},     {"gconn", 0},
    {"fovr", 0},     {"script", 0},  {"stg", 0},       {"thread", 0},
    {"exts", 0},     {"protect", 1}, {"heartbeat", 0}, {"shelve", 0},
    {"sqw", 0},      {"stm", 0},     {"pcheck", 0},    {"topology", 0},
    {"resource", 0}, {"s3", 0},      {"suptool", 0},   {"elog", 1},
    {"dltxfer", 0},  {"perf", 0},    {"webserver", 0},
};

namespace {

// Per-thread overrides, all -1 (none) when a thread starts.
struct Overrides {
  int level[kDebugLevelCount];
  Overrides() {
    // Zero would count as an override and lift track from -1 to 0.
    for (int &l : level) l = -1;
  }
};
thread_local Overrides overrides;
thread_local VXDebugConfig *currentConfig = nullptr;

// "YYYY/MM/DD hh:mm:ss nnnnnnnnn pid N: "
void TimePrefix(StrBuf &out) {
  char stamp[64] = "1970/01/01";
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  if (localtime_r(&now.tv_sec, &local) != nullptr)
    std::snprintf(stamp, sizeof(stamp), "%04d/%02d/%02d %02d:%02d:%02d %09d",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(now.tv_nsec));
  char prefix[96];
  std::snprintf(prefix, sizeof(prefix), "%s pid %d: ", stamp, ProcessId());
  out.Append(prefix);
}

}  // namespace

// An override can only raise a level: with protect at 1 in the table, an override of 0 still gives
// 1 and one of 3 gives 3. A row out of range reads as 0.
int DebugLevel(int row) {
  if (row < 0 || row >= kDebugLevelCount) return 0;
  const int table = debugLevels[row].value;
  const int own = overrides.level[row];
  return own == -1 || own < table ? table : own;
}

void SetThreadDebugLevel(int row, int level) {
  if (row >= 0 && row < kDebugLevelCount) overrides.level[row] = level;
}

int DebugOut(const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DebugOutV(format, args);
  va_end(args);
  return result;
}

int DebugOutV(const char *format, va_list args) {
  const int saved = errno;
  VXDebugConfig *config = currentConfig;
  if (config == nullptr) {
    const int result = std::vfprintf(stdout, format, args);
    errno = saved;
    return result;
  }
  StrBuf *buffer = config->Buffer();
  const uint32_t start = buffer->Length();
  // First try with the room Reserve grants; when the text did not fit,
  // format again with exactly what it needs. The buffer is lengthened by
  // the room granted (plus its NUL), so the formatting never overruns it.
  int room = config->Reserve(80);
  // The first formatting uses up args, so the copy for a second pass must be taken beforehand.
  va_list again;
  va_copy(again, args);
  buffer->Stretch(room + 1);
  int length = std::vsnprintf(buffer->Text() + start, room + 1, format, args);
  if (length >= room) {
    // Drops the truncated attempt first, because Reserve and Stretch both work from the buffer's
    // current length.
    buffer->Set(buffer->Text(), start);
    room = config->Reserve(length + 1);
    buffer->Stretch(room + 1);
    length = std::vsnprintf(buffer->Text() + start, length + 1, format, again);
  }
  va_end(again);
  if (length < 0) length = 0;
  buffer->Set(buffer->Text(), start + length);
  buffer->Terminate();
  // Only a final newline completes a line; "a\nb" stays collected until later text ends in one.
  // The length test keeps empty text from looking at the byte before start.
  if (length > 0 && buffer->Text()[start + length - 1] == '\n') {
    config->Output();
    buffer->Clear();
  }
  errno = saved;
  return length;
}

// Clears only the destroying thread's pointer, so a configuration installed on another thread must
// be uninstalled there first.
VXDebugConfig::~VXDebugConfig() {
  if (currentConfig == this) currentConfig = nullptr;
  delete lineBuffer;
  if (ownsLog) delete log;
}

StrBuf *VXDebugConfig::Buffer() {
  if (lineBuffer == nullptr) lineBuffer = new StrBuf;
  return lineBuffer;
}

// The grant is never below n and stays large after a long line: 100 characters raise highWater to
// 101, so the next empty buffer gets 101 for a wish of 80.
int VXDebugConfig::Reserve(int n) {
  const int length =
      lineBuffer == nullptr ? 0 : static_cast<int>(lineBuffer->Length());
  if (highWater >= length + n) return highWater - length;
  highWater = length + n;
  return n;
}

VXDebugConfig *VXDebugConfig::Clone() {
  VXDebugConfig *copy = new VXDebugConfig;
  if (log != nullptr) {
    copy->log = new ReportLog(*log);
    // Makes the copy's destructor delete the log duplicated here.
    copy->ownsLog = 1;
  }
  return copy;
}

void VXDebugConfig::Output() {
  if (lineBuffer == nullptr) return;
  // A callback takes precedence over the log and gets the line buffer itself, without time prefix;
  // DebugOutV clears that buffer right after the call.
  if (callback != nullptr) {
    callback(callbackContext, lineBuffer);
    return;
  }
  StrBuf text;
  if (DebugLevel(DebugTime) > 0) TimePrefix(text);
  text.Append(*lineBuffer);
  if (log != nullptr)
    log->Write(text, false);
  else
    std::fwrite(text.Text(), 1, text.Length(), stdout);
}

void SetThreadDebugConfig(VXDebugConfig *config) {
  currentConfig = config;
}

VXDebugConfig *CloneThreadDebugConfig() {
  return currentConfig == nullptr ? nullptr : currentConfig->Clone();
}

// The string library's debug hooks, installed before main in every
// program that links the debug output.
namespace {

int RecordsLevel() {
  return DebugLevel(DebugRecords);
}

void Trace(const char *format, va_list args) {
  DebugOutV(format, args);
}

// The comma expression runs the installation as part of initializing the constant, whose value is
// not used.
[[maybe_unused]] const bool hooksInstalled =
    (InstallDebugHooks(RecordsLevel, Trace), true);

}  // namespace
