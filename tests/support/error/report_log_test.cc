/*
 * Checks what a log object writes, and where, by running it in child processes and comparing their
 * captured output, since reports go to real descriptors and Abort can end the process. The first
 * tests fix the wording of the text, JSON and logfmt styles; later ones cover tags, the choice
 * between file and stream, echo, renaming and writes from two processes at once. RunInChild does
 * the capturing, except where a test needs a terminal or two writers and forks by itself.
 */
#include "support/error/report_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "support/error/error.h"
#include "tests/common/child_process.h"
#include "tests/common/temp_dir.h"

namespace {

// The first argument of MakeCode sets the severity: 1 for a note, 2 for a warning and 3 for an
// error, as the headings and the level filter below show.
const ErrorDef warningDef = {ErrorDef::MakeCode(2, 0, 0, 0, 1), "careful"};
const ErrorDef errorDef = {ErrorDef::MakeCode(3, 0, 0, 0, 2), "failed %what%"};
const ErrorDef infoDef = {ErrorDef::MakeCode(1, 0, 0, 0, 3), "note"};

TEST(ReportLogTest, ReportWritesTheHeadingAndIndentedMessages) {
  const ChildResult r = RunInChild([] {
    ReportLog log;
    log.SetTag("TAG");
    Error e;
    e.Add(errorDef).Arg("first");
    // The warning is added second but printed first, because the newest message leads. The heading
    // still says error, the worse severity of the two.
    e.Add(warningDef);
    log.Report(e, ReportTagged);
    // Without ReportTagged both the heading and the tabs disappear.
    log.Report(e, 0);
    // An error without messages writes nothing, not even a heading.
    Error empty;
    log.Report(empty, ReportTagged);
  });
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "TAG error:\n\tcareful\n\tfailed first\n"
            "careful\nfailed first\n");
}

TEST(ReportLogTest, JsonReportsAreOneObjectALineAndLevelsHideTheLess) {
  const ChildResult r = RunInChild([] {
    ReportLog log;
    log.SetTag("T\"A\\G");
    log.SetStyle(ReportLog::Style::kJson);
    Error e;
    e.Add(errorDef).Arg("a \"quoted\"\tthing");
    e.Add(warningDef);
    log.Report(e, ReportTagged);
    log.SetLevel(SeverityWarning);
    Error note;
    note.Add(infoDef);
    log.Report(note, ReportTagged);  // below the level: not written
  });
  EXPECT_EQ(r.out, "");
  // The time differs from run to run, so only the start of the line and the part after the time
  // are compared. The tail holds the escaped tag and the two messages, newest first.
  const std::string tail =
      R"(","level":"error","tag":"T\"A\\G","message":"careful; failed a )"
      R"(\"quoted\"\u0009thing"})"
      "\n";
  // The tail must be shorter than the output, or the subtraction in the substr below would wrap
  // around.
  ASSERT_GT(r.err.size(), tail.size()) << r.err;
  EXPECT_EQ(r.err.substr(0, 9), "{\"time\":\"") << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
  // A single newline shows both that the two messages share a line and that the note was dropped.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

// Each message text as logfmt and JSON write it: quoted only where
// go-logfmt quotes, escaped as each format escapes, every byte that is not
// well-formed UTF-8 as U+FFFD, and lines joined with "; " (empty ones left
// out, also the first).
TEST(ReportLogTest, LogfmtAndJsonQuoteEscapeAndJoinTheMessages) {
  const ErrorDef plainDef = {ErrorDef::MakeCode(3, 0, 0, 0, 4), "%what%"};
  const struct {
    std::string text, logfmt, json;
  } cases[] = {
      {"plain", "plain", "plain"},
      {"a b", "\"a b\"", "a b"},
      {"x=1", "\"x=1\"", "x=1"},
      {"say \"hi\"\t\\", R"("say \"hi\"\t\\")", R"(say \"hi\"\u0009\\)"},
      {"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xff\xfe \x80", R"("\ufffd\ufffd \ufffd")", R"(\ufffd\ufffd \ufffd)"},
      {"\xE2\x82", R"("\ufffd\ufffd")", R"(\ufffd\ufffd)"},
      {"first\n\nsecond", "\"first; second\"", "first; second"},
      {"\nfirst\nsecond", "\"first; second\"", "first; second"},
      {"bell\x07", R"("bell\u0007")", R"(bell\u0007)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    for (const ReportLog::Style style :
         {ReportLog::Style::kLogfmt, ReportLog::Style::kJson}) {
      const ChildResult r = RunInChild([&] {
        ReportLog log;
        log.SetTag("The Tag");
        log.SetStyle(style);
        Error e;
        e.Add(plainDef).Arg(c.text.c_str());
        log.Report(e, ReportTagged);
      });
      const std::string line = r.err;
      if (style == ReportLog::Style::kLogfmt) {
        // The tag contains a space and so is quoted, while the level stays a bare word.
        const std::string tail =
            " level=error tag=\"The Tag\" msg=" + c.logfmt + "\n";
        ASSERT_GT(line.size(), tail.size()) << line;
        EXPECT_EQ(line.substr(0, 3), "ts=") << line;
        EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
      } else {
        const std::string tail = "\"message\":\"" + c.json + "\"}\n";
        ASSERT_GT(line.size(), tail.size()) << line;
        EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
      }
      EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    }
  }
}

TEST(ReportLogTest, AbortEndsOnlyForProblems) {
  // An empty error and a mere note let Abort return without output, so the child reaches its
  // printf and ends with status 0.
  const ChildResult quiet = RunInChild([] {
    Error empty, info;
    info.Add(infoDef);
    reportLog.Abort(empty);
    reportLog.Abort(info);
    std::printf("returned");
  });
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "returned");
  EXPECT_EQ(quiet.err, "");

  // A warning is enough to end the process: Abort prints the tagged report and exits with 255, so
  // the printf after it must leave no trace.
  const ChildResult warned = RunInChild([] {
    reportLog.SetTag("Prog");
    Error e;
    e.Add(warningDef);
    reportLog.Abort(e);
    std::printf("not reached");
  });
  EXPECT_TRUE(warned.exited);
  EXPECT_EQ(warned.status, 255);
  EXPECT_EQ(warned.out, "");
  EXPECT_EQ(warned.err, "Prog warning:\n\tcareful\n");
}

TEST(ReportLogTest, Tags) {
  ReportLog log;
  EXPECT_EQ(log.GetTag(), nullptr);
  log.SetTag("Error");
  // The default tag counts as no tag: setting it explicitly still gives a null pointer back.
  EXPECT_EQ(log.GetTag(), nullptr);
  log.SetTag("Mine");
  EXPECT_STREQ(log.GetTag(), "Mine");
  ReportLog copy(log);
  EXPECT_STREQ(copy.GetTag(), "Mine");
}

// A null tag means the defaults: tag "Error", standard error, no log file.
TEST(ReportLogTest, ANullTagFallsBackToTheDefaultsBeforeUse) {
  TempDir dir;
  const std::string file = dir.File("log.txt");
  const ChildResult r = RunInChild([&] {
    ReportLog log;
    log.SetLog("stdout");
    // The null tag has to follow SetLog for this check: it undoes that choice, so the report goes
    // to standard error instead of standard output.
    log.SetTag(nullptr);
    Error e;
    e.Add(errorDef).Arg("report");
    log.Report(e, ReportTagged);

    ReportLog filed;
    filed.SetLog(file.c_str());
    filed.SetTag(nullptr);
    Error f;
    f.Add(errorDef).Arg("filed");
    filed.Report(f, ReportTagged);

    // Abort ends the child, so this log has to come last.
    ReportLog aborting;
    aborting.SetTag(nullptr);
    Error g;
    g.Add(errorDef).Arg("abort");
    aborting.Abort(g);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error error:\n\tfailed report\n"
            "Error error:\n\tfailed filed\n"
            "Error error:\n\tfailed abort\n");
  EXPECT_EQ(TempDir::Read(file), "");
}

TEST(ReportLogTest, AFileSetEarlierIsStillPreferredAfterChoosingAStream) {
  TempDir dir;
  const std::string file = dir.Write("report.log", "");
  const char *path = file.c_str();
  const ChildResult r = RunInChild([&] {
    ReportLog log;
    log.SetLog(path);
    log.SetLog("stdout");  // changes only the destination code
    StrBuf text;
    text.Set("quiet\n");
    // Without echo the text goes to the file alone; with echo it also reaches both standard
    // streams here.
    log.Write(text, false);
    text.Set("echoed\n");
    log.Write(text, true);
  });
  EXPECT_EQ(ReadWhole(path), "quiet\nechoed\n");
  EXPECT_EQ(r.out, "echoed\n");
  EXPECT_EQ(r.err, "echoed\n");  // standard output is not a terminal
}

// Runs fn with standard output and error on the given kinds of stream:
// a pseudo-terminal or a file. Returns what each received.
struct Streams {
  // A terminal run fills only out, because both streams end up in one terminal there.
  std::string out, err;
};

// Reads until end of file or an error. On a non-blocking descriptor, running out of data is such
// an error, so the loop ends instead of waiting.
std::string Drain(int fd) {
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0;) text.append(buf, n);
  return text;
}

// The parent reads only after the child has ended, so fn's output must be small enough for the
// terminal to buffer; otherwise the child would block in its write while the parent waits for it.
// fn must also flush what it prints, since _exit drops buffered stdio output.
Streams WithStreams(bool terminals, void (*fn)()) {
  int master = -1, slave = -1;
  char outPath[] = "/tmp/zidev-out-XXXXXX", errPath[] = "/tmp/zidev-err-XXXXXX";
  const int outFd = mkstemp(outPath), errFd = mkstemp(errPath);
  if (terminals) openpty(&master, &slave, nullptr, nullptr, nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(terminals ? slave : outFd, 1);
    dup2(terminals ? slave : errFd, 2);
    fn();
    _exit(0);
  }
  waitpid(pid, nullptr, 0);
  Streams s;
  if (terminals) {
    close(slave);
    fcntl(master, F_SETFL, O_NONBLOCK);
    s.out = Drain(master);  // both streams share the terminal
    close(master);
  } else {
    s.out = ReadWhole(outPath);
    s.err = ReadWhole(errPath);
  }
  close(outFd);
  close(errFd);
  unlink(outPath);
  unlink(errPath);
  return s;
}

void WriteStdoutWithEcho() {
  ReportLog log;
  log.SetLog("stdout");
  StrBuf text;
  text.Set("once\n");
  log.Write(text, true);
}

TEST(ReportLogTest, StdoutWithEchoReachesATerminalOnce) {
  // On one terminal the output and its echo would show the same line twice, so a single copy is
  // expected. Two separate files get one copy each.
  const Streams tty = WithStreams(true, WriteStdoutWithEcho);
  EXPECT_EQ(tty.out, "once\r\n");  // the terminal turns \n into \r\n
  const Streams files = WithStreams(false, WriteStdoutWithEcho);
  EXPECT_EQ(files.out, "once\n");
  EXPECT_EQ(files.err, "once\n");
}

TEST(ReportLogTest, LogFileReceivesReportsAndFallsBackWhenItFails) {
  TempDir dir;
  const std::string path = dir.File("sub/dir/app.log");
  const ChildResult ok = RunInChild([&] {
    ReportLog log;
    log.SetTag("App");
    log.SetLog(path.c_str());  // creates the missing directories
    Error e;
    e.Add(errorDef).Arg("x");
    log.Report(e, ReportTagged);
    std::printf("%s|%lld", log.LogPath(),
                static_cast<long long>(log.LogSize()));
  });
  EXPECT_EQ(ReadWhole(path), "App error:\n\tfailed x\n");
  EXPECT_EQ(ok.out, path + "|" + std::to_string(ReadWhole(path).size()));
  EXPECT_EQ(ok.err, "");

  // A path that cannot be created: SetLog reports the failure, and every
  // later write reports the file failure on standard error.
  const std::string bad = dir.Write("file-not-dir", "");
  const ChildResult failed = RunInChild([&] {
    ReportLog log;
    log.SetTag("App");
    // A plain file stands where a directory is needed, so opening fails. The report from SetLog
    // itself is expected under the default tag Error, and the one from Write under App.
    log.SetLog((bad + "/x.log").c_str());
    StrBuf text;
    text.Set("message\n");
    log.Write(text, false);
  });
  EXPECT_NE(failed.err.find("Error error:\n\topen: " + bad +
                            "/x.log: Not a directory\n"),
            std::string::npos)
      << failed.err;
  EXPECT_NE(failed.err.find("App error:\n\topen: " + bad +
                            "/x.log: Not a directory\n"),
            std::string::npos)
      << failed.err;
}

TEST(ReportLogTest, RenameLogMovesTheFile) {
  TempDir dir;
  const std::string from = dir.File("a.log"), to = dir.File("b.log");
  const ChildResult r = RunInChild([&] {
    ReportLog log;
    log.SetLog(from.c_str());
    StrBuf text;
    text.Set("line\n");
    log.Write(text, false);
    Error e;
    log.RenameLog(to.c_str(), e);
    std::printf("%d", e.HasProblem());
    // Reusing e works because the first rename left it without a problem; the second one sets it.
    log.RenameLog(to.c_str(), e);  // the old path is gone now
    std::printf(" %d", e.HasProblem());
  });
  EXPECT_EQ(r.out, "0 1");
  EXPECT_EQ(ReadWhole(to), "line\n");
  EXPECT_EQ(ReadWhole(from), "");
}

TEST(ReportLogTest, TwoProcessesNeverInterleaveWithinAMessage) {
  TempDir dir;
  const std::string file = dir.Write("shared.log", "");
  const char *path = file.c_str();
  constexpr int kMessages = 50, kSize = 20000;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    if (children[c] == 0) {
      // Each child opens the file on its own (own offset, O_APPEND).
      const int fd = open(path, O_WRONLY | O_APPEND);
      // StdioWrite is given stderr, so descriptor 2 must point at the shared file.
      dup2(fd, 2);
      std::string message(kSize, c == 0 ? 'a' : 'b');
      message.back() = '\n';
      for (int i = 0; i < kMessages; ++i)
        ReportLog::StdioWrite(StrLit(message.c_str()), stderr);
      _exit(0);
    }
  }
  for (pid_t child : children) waitpid(child, nullptr, 0);
  const std::string text = ReadWhole(path);
  ASSERT_EQ(text.size(), 2u * kMessages * kSize);
  for (size_t at = 0; at < text.size(); at += kSize) {
    const std::string message = text.substr(at, kSize);
    // A whole message is 19999 equal letters and a newline, so the first byte that differs from
    // the leading one must sit at index 19999. A letter from the other child would show up
    // earlier.
    ASSERT_EQ(message.find_first_not_of(message[0]), kSize - 1u) << "at " << at;
    ASSERT_EQ(message.back(), '\n');
  }
}

}  // namespace
