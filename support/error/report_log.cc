#include "support/error/report_log.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "support/error/error.h"
#include "support/error/log_file.h"
#include "support/os/lock_file.h"
#include "support/str/utf8.h"

// Constant-initialised: usable from any static initialiser.
constinit ReportLog reportLog;

ReportLog::ReportLog(const ReportLog &other)
    : tag(other.tag), target(other.target) {
  if (other.logFile != nullptr && other.target == TargetFile)
    logFile = new LogFile(other.logFile->Path());
}

ReportLog::~ReportLog() {
  delete logFile;
}

const char *ReportLog::GetTag() const {
  if (tag == nullptr || std::strcmp(tag, "Error") == 0) return nullptr;
  return tag;
}

void ReportLog::SetLog(const char *name) {
  if (std::strcmp(name, "syslog") == 0) {
    target = TargetSyslog;
    return;
  }
  if (std::strcmp(name, "stdout") == 0) {
    target = TargetStdout;
    return;
  }
  if (std::strcmp(name, "stderr") == 0) {
    target = TargetStderr;
    return;
  }
  LogFile *file = new LogFile(name);
  Error error;
  file->MakeDirectories(error);
  if (!error.HasProblem()) file->OpenAppend(error);
  if (error.HasProblem())
    reportLog.Report(error, ReportTagged | ReportHook);
  else
    target = TargetFile;
  Error ignored;
  file->Close(ignored);
  delete logFile;
  logFile = file;
}

// A log whose tag was set to null is back at the defaults before any use:
// tag "Error", standard error, no log file (the hook stays).
void ReportLog::RestoreDefaultsIfUntagged() {
  if (tag != nullptr) return;
  tag = "Error";
  target = TargetStderr;
  delete logFile;
  logFile = nullptr;
}

namespace {

// Makes a report one journal record: the journal's stream takes each line
// as a record of its own, so the heading and its messages would be split.
// The lines are joined with a blank (a tab after a line break goes with
// it), the final line break kept, and the journal's priority prefix ("<3>"
// ...) put in front.
void JoinForJournal(StrBuf &text, int severity) {
  const char *prefix = severity >= SeverityError     ? "<3>"
                       : severity == SeverityWarning ? "<4>"
                                                     : "<6>";
  StrBuf out;
  out.Append(prefix);
  const char *at = text.Text();
  const char *end = at + text.Length();
  while (at < end) {
    const char *eol =
        static_cast<const char *>(std::memchr(at, '\n', end - at));
    if (eol == nullptr) {
      out.Append(StrLit(at, static_cast<uint32_t>(end - at)));
      break;
    }
    out.Append(StrLit(at, static_cast<uint32_t>(eol - at)));
    at = eol + 1;
    if (at == end) break;
    out.Append(" ");
    if (*at == '\t') ++at;
  }
  out.Append("\n");
  text.Set(out);
}

}  // namespace

namespace {

// Appends `text` escaped for a quoted value of `style`: quotes and
// backslashes escaped, control characters (and in logfmt DEL) as \uXXXX,
// except that logfmt writes \n, \r and \t as go-logfmt does, and each
// byte that is not part of well-formed UTF-8 as U+FFFD.
void AppendEscaped(StrBuf &out, const char *text, uint32_t length,
                   ReportLog::Style style) {
  const bool logfmt = style == ReportLog::Style::kLogfmt;
  for (uint32_t i = 0; i < length;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = Utf8SequenceLength(text + i, length - i);
    if (n == 0) {
      out.Append("\\ufffd");
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      const char escaped[2] = {'\\', static_cast<char>(c)};
      out.Append(escaped, 2);
    } else if (logfmt && (c == '\n' || c == '\r' || c == '\t')) {
      out.Append(c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t");
    } else if (c < 0x20 || (logfmt && c == 0x7f)) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
      out.Append(escaped);
    } else {
      out.Append(text + i, static_cast<uint32_t>(n));
    }
    i += static_cast<uint32_t>(n);
  }
}

// True when a logfmt value must be quoted, as go-logfmt decides: it is
// empty, or holds a blank, a control character, '=', '"', DEL or a byte
// that is not well-formed UTF-8.
bool LogfmtNeedsQuotes(const char *text, uint32_t length) {
  if (length == 0) return true;
  for (uint32_t i = 0; i < length;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = Utf8SequenceLength(text + i, length - i);
    if (n == 0 || c <= ' ' || c == '=' || c == '"' || c == 0x7f) return true;
    i += static_cast<uint32_t>(n);
  }
  return false;
}

// Appends `text` as a logfmt value: as it is, or quoted and escaped.
void AppendLogfmtValue(StrBuf &out, const char *text, uint32_t length) {
  if (!LogfmtNeedsQuotes(text, length)) {
    out.Append(text, length);
    return;
  }
  out.Append("\"");
  AppendEscaped(out, text, length, ReportLog::Style::kLogfmt);
  out.Append("\"");
}

// The time now in UTC with milliseconds: "2026-12-18T02:00:00.000Z".
void AppendUtcNow(StrBuf &out) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  char time[40];
  const size_t n = std::strftime(time, sizeof(time), "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(time + n, sizeof(time) - n, ".%03ldZ", now.tv_nsec / 1000000);
  out.Append(time);
}

const char *LevelName(int severity) {
  return severity >= SeverityError     ? "error"
         : severity == SeverityWarning ? "warn"
                                       : "info";
}

// The messages of a report, one a line in `text`, joined with "; " (empty
// lines left out).
StrBuf JoinedMessages(const StrBuf &text) {
  StrBuf joined;
  uint32_t start = 0;
  bool first = true;
  for (uint32_t i = 0; i <= text.Length(); ++i) {
    if (i < text.Length() && text.Text()[i] != '\n') continue;
    if (i > start) {
      if (!first) joined.Append("; ");
      joined.Append(text.Text() + start, i - start);
      first = false;
    }
    start = i + 1;
  }
  return joined;
}

// One JSON object for a report whose messages are `text`, one a line.
void JsonLine(StrBuf &out, const char *tag, int severity, const StrBuf &text) {
  out.Append("{\"time\":\"");
  AppendUtcNow(out);
  out.Append("\",\"level\":\"");
  out.Append(LevelName(severity));
  out.Append("\",\"tag\":\"");
  AppendEscaped(out, tag, static_cast<uint32_t>(std::strlen(tag)),
                ReportLog::Style::kJson);
  out.Append("\",\"message\":\"");
  const StrBuf joined = JoinedMessages(text);
  AppendEscaped(out, joined.Text(), joined.Length(), ReportLog::Style::kJson);
  out.Append("\"}\n");
}

// One logfmt line for a report whose messages are `text`, one a line.
void LogfmtLine(StrBuf &out, const char *tag, int severity,
                const StrBuf &text) {
  out.Append("ts=");
  AppendUtcNow(out);
  out.Append(" level=");
  out.Append(LevelName(severity));
  out.Append(" tag=");
  AppendLogfmtValue(out, tag, static_cast<uint32_t>(std::strlen(tag)));
  out.Append(" msg=");
  const StrBuf joined = JoinedMessages(text);
  AppendLogfmtValue(out, joined.Text(), joined.Length());
  out.Append("\n");
}

}  // namespace

void ReportLog::Report(Error &error, int flags) {
  RestoreDefaultsIfUntagged();
  if (error.Severity() == SeverityEmpty || error.Severity() < level) return;
  if (style != Style::kText && target != TargetSyslog) {
    StrBuf messages, line;
    error.Format(messages, 0);
    if (style == Style::kJson)
      JsonLine(line, tag, error.Severity(), messages);
    else
      LogfmtLine(line, tag, error.Severity(), messages);
    Write(line, flags & ReportEcho);
    if ((flags & ReportHook) && hook != nullptr) hook(hookContext, error);
    return;
  }
  StrBuf text;
  error.Format(text, (flags & ReportTagged) ? FormatTab | FormatFinalNewline
                                            : FormatFinalNewline);
  if (target == TargetSyslog) {
    SysLog(error, flags & ReportTagged, nullptr, text);
    if (flags & ReportEcho) StdioWrite(text, stderr);
    return;
  }
  const bool journal =
      target == TargetStderr && logFile == nullptr && StderrIsJournal();
  if (flags & ReportTagged) {
    StrBuf tagged;
    tagged.Append(tag);
    tagged.Append(" ");
    tagged.Append(SeverityName(error.Severity()));
    tagged.Append(":\n");
    tagged.Append(text);
    if (journal) JoinForJournal(tagged, error.Severity());
    Write(tagged, flags & ReportEcho);
  } else {
    if (journal) JoinForJournal(text, error.Severity());
    Write(text, flags & ReportEcho);
  }
  if ((flags & ReportHook) && hook != nullptr) hook(hookContext, error);
}

void ReportLog::Abort(Error &error) {
  if (!error.HasProblem()) return;
  Report(error, ReportTagged | ReportHook | ReportEcho);
  std::exit(-1);
}

void ReportLog::Write(const StrPtr &text, bool echo) {
  RestoreDefaultsIfUntagged();
  if (target == TargetSyslog) {
    openlog(tag, 0, LOG_USER);
    syslog(LOG_WARNING, "%s", text.Text());
    closelog();
    if (echo) StdioWrite(text, stderr);
    return;
  }
  if (logFile != nullptr) {
    WriteToFile(text, echo);
    if (!echo) return;
  } else if (target == TargetFile && !echo) {
    return;  // no file to write to
  }
  StdioWrite(text, target == TargetStdout ? stdout : stderr);
  // A terminal user sees the text once; a redirected standard output does
  // not swallow it.
  if (target == TargetStdout && echo &&
      !(isatty(fileno(stdout)) && isatty(fileno(stderr))))
    StdioWrite(text, stderr);
}

// Appends the text to the log file. When that fails, the text goes to the
// system log, and the failure is logged there and reported on standard
// error.
void ReportLog::WriteToFile(const StrPtr &text, bool) {
  Error failure;
  logFile->OpenAppend(failure);
  if (!failure.HasProblem()) logFile->Write(text, failure);
  logFile->Close(failure);
  if (!failure.HasProblem()) return;

  openlog(tag, 0, LOG_USER);
  syslog(LOG_WARNING, "%s", text.Text());
  closelog();
  StrBuf rendered;
  failure.Format(rendered, FormatFinalNewline);
  openlog(tag, 0, LOG_USER);
  syslog(failure.Severity() == SeverityFatal ? LOG_ERR : LOG_WARNING, "%s: %s",
         SeverityName(failure.Severity()), rendered.Text());
  closelog();
  ReportLog console;
  console.SetTag(tag);
  console.Report(failure, ReportTagged | ReportHook);
}

void ReportLog::SysLog(const Error &error, bool tagged, const char *identity,
                       const StrPtr &text) {
  RestoreDefaultsIfUntagged();
  const int priority =
      error.Severity() == SeverityFatal ? LOG_ERR : LOG_WARNING;
  openlog(identity != nullptr ? identity : tag, LOG_PID, LOG_DAEMON);
  if (tagged)
    syslog(priority, "%s: %s", SeverityName(error.Severity()), text.Text());
  else
    syslog(LOG_WARNING, "%s", text.Text());
  closelog();
}

bool ReportLog::StdioWrite(const StrPtr &text, FILE *stream) {
  const int fd = fileno(stream);
  LockFile(fd, LockExclusive);
  const size_t written = std::fwrite(text.Text(), 1, text.Length(), stream);
  const bool whole = std::fflush(stream) == 0 && written == text.Length() &&
                     !std::ferror(stream);
  const int saved = errno;
  LockFile(fd, LockRelease);
  errno = saved;
  return whole;
}

bool ReportLog::StderrIsJournal() {
  const char *stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0, inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat st;
  return fstat(STDERR_FILENO, &st) == 0 &&
         static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}

void ReportLog::RenameLog(const char *path, Error &error) {
  if (logFile == nullptr) return;
  LogFile to(path);
  logFile->Rename(to, error);
}

int64_t ReportLog::LogSize() {
  if (logFile == nullptr) return 0;
  Error error;
  logFile->OpenRead(error);
  if (error.HasProblem()) return 0;
  const int64_t size = logFile->Size(error);
  logFile->Close(error);
  return error.HasProblem() ? 0 : size;
}

const char *ReportLog::LogPath() const {
  return logFile == nullptr ? nullptr : logFile->Path();
}
