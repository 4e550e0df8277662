// ReportLog: where the process says what went wrong. It renders an Error
// under a heading that names the program and the severity, and writes it to
// standard error (the default), standard output, the system log or a log
// file.
#ifndef SUPPORT_ERROR_REPORT_LOG_H_
#define SUPPORT_ERROR_REPORT_LOG_H_

#include <cstdint>
#include <cstdio>

#include "support/str/str_buf.h"

class Error;
class LogFile;

// Destinations.
enum ReportTarget {
  TargetFile = 0,  // the log file, or nothing without one
  TargetStdout = 1,
  TargetStderr = 2,
  TargetSyslog = 3,
};

// Report flags.
enum ReportFlag {
  ReportTagged = 1,  // a heading line, and a tab before each message
  ReportHook = 2,    // call the hook afterwards (not for the system log)
  ReportEcho = 4,    // make sure a copy reaches a standard stream
};

class ReportLog {
 public:
  using Hook = void (*)(void *context, Error &error);

  // Tag "Error", standard error, no log file.
  constexpr ReportLog() = default;
  // Copies tag and destination; a log file is reopened by path only when
  // the destination is TargetFile. The hook is not copied.
  ReportLog(const ReportLog &other);
  ReportLog &operator=(const ReportLog &) = delete;
  ~ReportLog();

  // The program name of every heading and the system log identity. The
  // caller keeps the text alive. A null tag puts the log back at its
  // defaults (tag "Error", standard error, no log file) before its next use.
  void SetTag(const char *tag) { this->tag = tag; }
  // The tag, or null when it is absent or "Error".
  const char *GetTag() const;
  // "syslog", "stdout", "stderr", or the path of a log file.
  void SetLog(const char *name);
  void SetHook(Hook hook, void *context) {
    this->hook = hook;
    hookContext = context;
  }
  int Target() const { return target; }
  // Reports of a severity below `severity` are not written (SeverityInfo,
  // the default: every one).
  void SetLevel(int severity) { level = severity; }
  // How a report is written (not to the system log, which takes it as
  // text).
  enum class Style {
    // A heading that names the tag and severity, then the messages, each
    // on a line of its own (indented when tagged).
    kText,
    // One logfmt line a report: ts=UTC with milliseconds, level=info, warn
    // or error, tag= the tag, msg= its messages joined with "; "; values
    // quoted as go-logfmt quotes them.
    kLogfmt,
    // One line holding one JSON object a report, {"time", "level", "tag",
    // "message"} as above.
    kJson,
  };
  // In logfmt and JSON every byte of the tag and messages that is not
  // well-formed UTF-8 is written as U+FFFD, so that a strict parser takes
  // every line.
  void SetStyle(Style style) { this->style = style; }

  // Renders and writes one error (nothing for an empty one).
  void Report(Error &error, int flags);
  // Reports an error above info severity and ends the process with status
  // 255; otherwise returns without a word.
  void Abort(Error &error);
  // Writes a finished text to the destination.
  void Write(const StrPtr &text, bool echo);
  // One message to the system log: "%s: %s" with the severity when tagged.
  void SysLog(const Error &error, bool tagged, const char *identity,
              const StrPtr &text);
  // Writes the text whole to a standard stream under an exclusive advisory
  // lock on its descriptor, and flushes it. False, with errno set, when
  // the stream did not take it all (a full disk, a closed pipe, ...).
  static bool StdioWrite(const StrPtr &text, FILE *stream);
  // True when standard error is the systemd journal's stream
  // (JOURNAL_STREAM names its device and inode). A report written there
  // is one line, so one journal record: its lines joined with a blank,
  // behind the journal's priority prefix ("<3>" for errors, "<4>" for
  // warnings, "<6>" for the rest).
  static bool StderrIsJournal();
  // Renames the log file to a new path.
  void RenameLog(const char *path, Error &error);
  // The log file's size, or 0.
  int64_t LogSize();
  // The log file's path, or null.
  const char *LogPath() const;

 private:
  void WriteToFile(const StrPtr &text, bool echo);
  void RestoreDefaultsIfUntagged();

  const char *tag = "Error";
  int target = TargetStderr;
  LogFile *logFile = nullptr;  // owned
  Hook hook = nullptr;
  void *hookContext = nullptr;
  int level = 1;  // SeverityInfo
  Style style = Style::kText;
};

// The process-wide report log: tag "Error", standard error. Set up on the
// main thread before other threads exist, only read afterwards.
extern ReportLog reportLog;

#endif  // SUPPORT_ERROR_REPORT_LOG_H_
