// The real exporter binary, started on a free port on 127.0.0.1 and
// scraped over HTTP.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "exporter/legal_text.h"
#include "tests/common/bounded_loop.h"
#include "tests/common/count_text.h"
#include "tests/common/exporter_process.h"
#include "tests/common/http_client.h"
#include "tests/common/notify_socket.h"
#include "tests/common/temp_dir.h"
#include "tests/exporter/serving_fixture.h"
#include "tests/monitor/entry_builder.h"

namespace {

// Starts the exporter as a child process in a temporary directory, feeds it monitor files built in
// memory, and checks its exit status, exact output and HTTP answers. The one-run tests compare
// standard output and standard error byte for byte. The Serving tests let the fixture write
// monfile.mem and start the exporter on a free loopback port, then scrape that port while the file
// is changed, replaced, cut or removed. Most constants below are the expected texts, shared
// between tests, so a change to the exporter's wording shows up in several of them. Where a test
// needs root, a namespace or an installed tool, it checks for that first and skips if it is
// lacking.
const std::string monfileBinary = MONFILE_BINARY;
// First line of an error report in text format. The messages follow, each on a line of its own
// behind a tab, which is why the expected texts below append "\t" and the message to it.
const std::string heading =
    "Tarnwick Realtime Monitoring Prometheus Exporter error:\n";
const std::string usageLine =
    "zidev-prometheus-exporter [ -h [ -l ] ] [ -V ] [ -o ] [ -L address ] "
    "[ -w file ] [ monfile.mem ]";
// What -h prints on standard output, unlike usageLine, which goes into error reports on standard
// error. It ends in one newline and the tests append another, so the help closes with a blank
// line.
const std::string usageText =
    "Usage:\n\n    zidev-prometheus-exporter [ -h [ -l ] ] [ -V ] [ -o ] "
    "[ -L address ] [ -w file ] [ monfile.mem ]\n\n    Options:\n\t-h\t\tprint "
    "this message\n\t-h -l\t\tprint this message and legal information\n"
    "\t-V\t\tprint version\n\t-o\t\tprint one scrape's metrics and exit\n"
    "\t-L address\tlisten address and port of the HTTP server\n\t-w "
    "file\t\tweb "
    "configuration: TLS and basic authentication\n\n    The single argument "
    "provided to zidev-prometheus-exporter is\n    the path to VIZ's "
    "rt.monitorfile shared memory file (defaults\n    to monfile.mem in the "
    "current working directory).\n";

// Four entries that cover the kinds the tests need. The second argument of 2 makes a counter, 0 a
// gauge, and 1 keeps an item from being exported. The first argument of 3 gives a second value,
// served as a "_max" counter. So this file yields three served items but four families, and
// rt.hidden appears in neither number.
const std::string sampleFile = EntryBuilder()
                                   .Integer(2, 2, "rt.commands.completed", 120)
                                   .Integer(3, 0, "rt.sessions", 3, 9)
                                   .Integer(2, 1, "rt.hidden", 5)
                                   .Integer(2, 0, "rt.errors", -2)
                                   .Terminator()
                                   .bytes;

// For runs that end by themselves. The check on `exited` separates an exit with a status from a
// death by signal, so a crash is reported here even in a test that looks at nothing but the texts.
Finished RunExporter(const std::vector<std::string> &args,
                     const std::string &dir) {
  const Finished r = RunToEnd(binary, args, dir);
  EXPECT_TRUE(r.exited);
  return r;
}

TEST(ExporterBinaryTest, HelpLegalAndVersion) {
  TempDir dir;
  // Three newlines stand between the usage text's own last newline and the legal text, and one
  // closes the output. "-h -l" and "-hl" must both give exactly this.
  const std::string withLegal = usageText + "\n" + "\n\n" + legalText + "\n";
  // Each row is one command line with its whole expected result. Status 255 is what an exit with
  // -1 becomes in eight bits. The rows also fix precedence: -h beats -V, -l without -h is a usage
  // error, and "file.mem -h" is refused as surplus arguments instead of printing help, because the
  // file name came first.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"-h"}, 0, usageText + "\n", ""},
      {{"-h", "-V"}, 0, usageText + "\n", ""},
      {{"-h", "-l"}, 0, withLegal, ""},
      {{"-hl"}, 0, withLegal, ""},
      {{"-l"}, 255, "", heading + "\t" + usageLine + "\n"},
      {{"-l", "-V"}, 255, "", heading + "\t" + usageLine + "\n"},
      {{"-h", "a", "b"},
       255,
       "",
       heading + "\t" + usageLine + "\n\tUnexpected arguments.\n"},
      {{"file.mem", "-h"},
       255,
       "",
       heading + "\t" + usageLine + "\n\tUnexpected arguments.\n"},
      {{"-x"},
       255,
       "",
       heading + "\t" + usageLine + "\n\tInvalid option: -x.\n"},
      {{"-L"},
       255,
       "",
       heading + "\t" + usageLine + "\n\tOption: -L needs argument.\n"},
      // node_exporter's long options, beside the letters.
      {{"--version"},
       0,
       "zidev-prometheus-exporter, version 2026.1 (revision: 2972966, "
       "package: " PACKAGE_VERSION ")\n",
       ""},
      {{"--web.listen-address"},
       255,
       "",
       heading + "\t" + usageLine +
           "\n\tOption: --web.listen-address needs argument.\n"},
      {{"--web.config.file=nope.yml"},
       255,
       "",
       heading +
           "\tWeb configuration nope.yml: cannot be read.\n\topen: nope.yml: "
           "No such file or directory\n"},
      {{"--web.config.file", "nope.yml"},
       255,
       "",
       heading +
           "\tWeb configuration nope.yml: cannot be read.\n\topen: nope.yml: "
           "No such file or directory\n"},
      {{"--web.telemetry-path=/-/x"},
       255,
       "",
       heading +
           "\t--web.telemetry-path \"/-/x\" must be a path from \"/\", not "
           "\"/\" itself nor under \"/-/\".\n"},
      {{"--log"},
       255,
       "",
       heading + "\t" + usageLine + "\n\tInvalid option: --log.\n"},
  };
  for (const Case &c : cases) {
    const Finished r = RunExporter(c.args, dir.path());
    std::string label;
    // The arguments joined by blanks name the row in a failure, since the loop would otherwise
    // report the same source line for each of them.
    for (const std::string &a : c.args) label += a + " ";
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
  }
}

TEST(ExporterBinaryTest, LongHelpAddsTheLongOptionsToTheUsage) {
  TempDir dir;
  const Finished r = RunExporter({"--help"}, dir.path());
  EXPECT_EQ(r.status, 0);
  // rfind with position 0 can match only at the start, so this asks whether the output begins with
  // the plain usage text. The long options must come after it, not in between.
  ASSERT_EQ(r.out.rfind(usageText + "\n", 0), 0u) << r.out;
  for (const char *option :
       {"--web.listen-address=", "--web.config.file=", "--web.telemetry-path=",
        "--web.disable-exporter-metrics", "--version"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

TEST(ExporterBinaryTest, TellsSystemdWhenItListensAndThatItStillAnswers) {
  TempDir dir;
  dir.Write("monfile.mem",
            EntryBuilder().Integer(2, 0, "rt.a", 1).Terminator().bytes);
  // A notification socket, as systemd makes one for Type=notify.
  NotifySocket systemd(dir.File("notify"), 400000);  // a ping every 0.2 s
  ASSERT_TRUE(systemd.Bound());
  const int port = FreeLoopbackPort();
  Program p(binary, {"-L", "127.0.0.1:" + std::to_string(port), "monfile.mem"},
            dir.path(), "exporter");
  NotifySocket::Unset();
  // There is no WaitForListener before this on purpose. The readiness message itself is the
  // signal, and the connection made right afterwards fails if the exporter reports ready before
  // its socket listens.
  const NotifySocket::Heard heard = systemd.Listen(20, 1);
  EXPECT_EQ(heard.ready, 1) << p.Err();
  // It listens by then.
  const int fd = ConnectLoopback(port);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  EXPECT_NE(heard.status.find("STATUS=Serving 1 items of monfile.mem on "
                              "http://127.0.0.1:" +
                              std::to_string(port) + "."),
            std::string::npos)
      << heard.status;
  // Pings taken off the socket by the first Listen cannot be heard again, so both counts are
  // added. At one ping every 0.2 s, three of them need well under a second, which leaves the limit
  // ample for a slow machine.
  EXPECT_GE(systemd.Listen(20, 3).pings + heard.pings, 3);
}

TEST(ExporterBinaryTest, ServesTheSocketSystemdHandsOver) {
  // systemd-socket-activate listens, as a .socket unit does, and starts
  // the exporter with the socket at the first connection.
  if (access("/usr/bin/systemd-socket-activate", X_OK) != 0)
    GTEST_SKIP() << "systemd-socket-activate is not installed";
  TempDir dir;
  dir.Write("monfile.mem",
            EntryBuilder().Integer(2, 0, "rt.a", 1).Terminator().bytes);
  const int port = FreeLoopbackPort();
  Program activator("/usr/bin/systemd-socket-activate",
                    {"-l", "127.0.0.1:" + std::to_string(port), binary,
                     "--web.systemd-socket", "monfile.mem"},
                    dir.path(), "activate");
  // The listener found here belongs to systemd-socket-activate, so this can succeed before the
  // exporter runs. A connection made meanwhile waits in the socket's backlog until the exporter
  // accepts it, hence the request below needs no further waiting.
  ASSERT_TRUE(WaitForListener(port)) << activator.Err();
  const HttpResponse r = HttpGet(port, "/metrics");
  EXPECT_EQ(r.status, 200) << activator.Err();
  EXPECT_NE(r.body.find("\nviz_rt_a 1\n"), std::string::npos);
  // The exporter inherits standard error from the activator, so its serving report is found in the
  // activator's output. The address in it must be that of the socket handed over, as no -L was
  // given.
  EXPECT_NE(activator.Err().find("Serving 1 items of monfile.mem on "
                                 "http://127.0.0.1:" +
                                 std::to_string(port) + " "),
            std::string::npos)
      << activator.Err();
  // Without a socket from systemd the start is refused, saying so.
  const Finished alone = RunExporter({"--web.systemd-socket"}, dir.path());
  EXPECT_EQ(alone.status, 255);
  EXPECT_NE(alone.err.find("--web.systemd-socket: systemd handed over no "
                           "socket (LISTEN_FDS is not set for this process)."),
            std::string::npos)
      << alone.err;
}

TEST(ExporterBinaryTest, LogLevelAndJsonReports) {
  TempDir dir;
  dir.Write("monfile.mem",
            EntryBuilder().Integer(2, 0, "rt.a", 1).Terminator().bytes);
  // One JSON object a report: level, time, tag and the messages.
  const Finished missing =
      RunExporter({"--log.format=json", "nope.mem"}, dir.path());
  EXPECT_EQ(missing.status, 255);
  // regex_match has to cover the whole of standard error, so this also proves that the report is a
  // single line with nothing before or after it. The time must be UTC with milliseconds, and the
  // four keys must come in this order.
  EXPECT_TRUE(std::regex_match(
      missing.err,
      std::regex(R"(\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z",)"
                 R"("level":"error","tag":"Tarnwick Realtime Monitoring )"
                 R"(Prometheus Exporter","message":"open: nope.mem: No such )"
                 R"(file or directory"\}\n)")))
      << missing.err;
  struct Case {
    std::vector<std::string> args;
    std::string err;  // what standard error starts with
  } cases[] = {
      {{"--log.level=x"},
       heading + "\t--log.level must be debug, info, warn or error, not "
                 "\"x\".\n"},
      {{"--log.format", "xml"},
       heading + "\t--log.format must be text, logfmt or json, not \"xml\".\n"},
  };
  for (const Case &c : cases) {
    const Finished r = RunExporter(c.args, dir.path());
    EXPECT_EQ(r.status, 255);
    // Compared whole: a bad value for a log option gives its one message and neither the usage
    // line nor any further text, and the report is still in text format.
    EXPECT_EQ(r.err, c.err);
  }
  // At "error", the serving report (info) is not written; at "info" it is.
  for (const char *level : {"error", "info"}) {
    SCOPED_TRACE(level);
    const int port = FreeLoopbackPort();
    Program p(binary,
              {"-L", "127.0.0.1:" + std::to_string(port),
               std::string("--log.level=") + level, "monfile.mem"},
              dir.path(), "exporter");
    ASSERT_TRUE(WaitForListener(port)) << p.Err();
    EXPECT_EQ(HttpGet(port, "/metrics").status, 200);
    // Both sides are truth values, so one check serves both levels: the report must be present at
    // "info" and absent at "error". The scrape before it shows that the exporter serves either
    // way.
    EXPECT_EQ(p.Err().find("Serving 1 items") != std::string::npos,
              std::string(level) == "info")
        << p.Err();
  }
}

// Reports in logfmt and JSON are lines a strict parser takes, whatever
// bytes the paths they name hold (not UTF-8 here): the fatal report of a
// missing monitor file, a web configuration that cannot be read, and the
// warning of a reload that failed. Python's json module and a logfmt
// grammar check each line, decoded as strict UTF-8.
TEST(ExporterBinaryTest, LogfmtAndJsonLinesParseWhateverBytesTheyCarry) {
  TempDir dir;
  dir.Write("monfile.mem",
            EntryBuilder().Integer(2, 0, "rt.a", 1).Terminator().bytes);
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8. A report that copied this name unchanged
  // would make the strict decode in the script below fail.
  const std::string badWeb = "\xff\xfe-web.yml";
  // The script exits with a traceback and a nonzero status at the first bad line, and otherwise
  // prints the number of lines. In JSON the key set must match exactly. In logfmt a value is
  // either quoted, with control characters escaped, or bare without blanks, quotes or equals
  // signs, so an unescaped newline in a path would split a report and fail.
  const char *check = R"(
import json, re, sys
style, text = sys.argv[1], open(sys.argv[2], 'rb').read().decode('utf-8')
value = r'(?:"(?:[^"\\\x00-\x1f]|\\["\\nrt]|\\u[0-9a-f]{4})*"|[^ "=\x00-\x20\x7f]+)'
line_re = re.compile(r'ts=\S+ level=(?:info|warn|error) tag=' + value +
                     r' msg=' + value)
lines = text.splitlines()
assert lines, 'no line'
for line in lines:
    if style == 'json':
        report = json.loads(line)
        assert set(report) == {'time', 'level', 'tag', 'message'}, line
    else:
        assert line_re.fullmatch(line), line
print(len(lines))
)";
  dir.Write("check.py", check);
  for (const std::string style : {"json", "logfmt"}) {
    SCOPED_TRACE(style);
    const std::string flag = "--log.format=" + style;
    std::string lines;
    // A monitor file that is not there, and a web configuration.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{flag, "\xff\xfe.mem"},
          std::vector<std::string>{flag, "-w", "\x80.yml", "monfile.mem"}}) {
      // Both runs end before serving, so each adds exactly one fatal report to `lines`. They reach
      // it by different ways: the monitor file is missing in the first, the web configuration in
      // the second.
      const Finished r = RunExporter(args, dir.path());
      EXPECT_EQ(r.status, 255);
      lines += r.err;
    }
    // A reload that fails: the running configuration stays, with a warning.
    dir.Write(badWeb, "rate_limit:\n  interval: 1s\n  burst: 2\n");
    // The web configuration on disk has to be valid at this point, or the exporter would refuse to
    // start. It is broken only once the listener is up, so that the failure belongs to the reload
    // and not to the start.
    const int port = FreeLoopbackPort();
    Program p(binary,
              {flag, "-w", badWeb, "-L", "127.0.0.1:" + std::to_string(port),
               "monfile.mem"},
              dir.path(), "exporter");
    ASSERT_TRUE(WaitForListener(port)) << p.Err();
    // The sequence opened here is never closed, so the file is not valid YAML. It has to be
    // written before SIGHUP is sent, since the signal is what makes the exporter read it again.
    dir.Write(badWeb, "rate_limit: [\n");
    p.Signal(SIGHUP);
    // The reload happens at some time after the signal, so the output is polled for up to 100
    // times 50 ms, about five seconds. "warn" appears as the level in both formats, so one search
    // does for either.
    for (int i = 0; i < 100 && p.Err().find("warn") == std::string::npos; ++i)
      usleep(50000);
    lines += p.Err();
    EXPECT_NE(lines.find("warn"), std::string::npos) << lines;
    dir.Write("lines.txt", lines);
    const Finished parsed = RunToEnd(
        "/usr/bin/python3", {"check.py", style, "lines.txt"}, dir.path());
    EXPECT_EQ(parsed.status, 0) << parsed.err << lines;
    EXPECT_EQ(parsed.out, "4\n") << lines;  // 2 fatal, serving, warning
  }
}

TEST(ExporterBinaryTest, VersionPrintsTheBannerAndOpensNoFile) {
  TempDir dir;  // no monitor file here
  const Finished r = RunExporter({"-V"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Counts newline characters, so the last line of the banner must end in one to be included in
  // the ten.
  int lines = 0;
  for (char c : r.out) lines += c == '\n';
  EXPECT_EQ(lines, 10);
  EXPECT_NE(r.out.find("\nRev. DODur Aradezozer Arazudid/LINUX26X86_64/2026.1/"
                       "2972966 (2026/06/10).\n"),
            std::string::npos);
}

TEST(ExporterBinaryTest, MonitorFileFailures) {
  TempDir dir;
  // The file exists and is regular, so it passes the open and the type check. A mapping of length
  // zero is then refused with EINVAL, which is the "Invalid argument" expected below.
  const std::string empty = dir.Write("empty.mem", "");
  const std::string fifo = dir.File("fifo.mem");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto notRegular = [](const std::string &p) {
    return heading + "\tMonitor file " + p + " is not a regular file.\n";
  };
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, heading + "\topen: monfile.mem: No such file or directory\n"},
      {{"/no/such/file"},
       heading + "\topen: /no/such/file: No such file or directory\n"},
      {{empty}, heading + "\tmmap: " + empty + ": Invalid argument\n"},
      {{dir.path()}, notRegular(dir.path())},
      {{fifo}, notRegular(fifo)},  // no writer: the open must not wait
      {{"/dev/null"}, notRegular("/dev/null")},
  };
  for (const Case &c : cases) {
    Program p(binary, c.args, dir.path());
    // Program with a limited Wait is used instead of RunExporter because of the FIFO: a blocking
    // open for reading waits until a writer appears. If the exporter did that, the test would fail
    // after 20 seconds instead of hanging.
    ASSERT_TRUE(p.Wait(20)) << c.err;
    EXPECT_EQ(p.exitStatus, 255);
    EXPECT_EQ(p.Out(), "");
    EXPECT_EQ(p.Err(), c.err);
  }
}

// The fixture with the sample file by default.
class Serving : public ServingFixture {
 protected:
  // Hides the fixture's Start to supply the sample file. A test that needs other contents passes
  // them second, with {} for no extra arguments, as Start({}, damaged) does.
  void Start(const std::vector<std::string> &extra = {},
             const std::string &bytes = sampleFile) {
    ServingFixture::Start(extra, bytes);
  }
};

// The lines of a scrape that belong to the monitor items.
std::string VizLines(const std::string &body) {
  // Comment lines such as "# TYPE viz_rt_errors gauge" are kept too, since the name is searched
  // for anywhere in the line. The exporter's own families are dropped because their values may
  // differ between two scrapes that the tests compare.
  std::string out;
  size_t at = 0;
  while (at < body.size()) {
    const size_t eol = body.find('\n', at);
    // Without a further newline, eol is npos and eol - at is a huge count, which substr limits to
    // the end of the body. A last line that was cut short is therefore still looked at.
    const std::string line = body.substr(at, eol - at);
    if (line.find("viz_") != std::string::npos &&
        line.find("viz_exporter_") == std::string::npos)
      out += line + "\n";
    // Needed for the loop to end: npos + 1 wraps to 0, and the search would start again at the top
    // of the body.
    if (eol == std::string::npos) break;
    at = eol + 1;
  }
  return out;
}

TEST_F(Serving, ScrapeReturnsTheFamiliesInRegistryOrder) {
  Start();
  const HttpResponse r = HttpGet(port, "/metrics");
  ASSERT_EQ(r.status, 200);
  // The file's entries come out last first. For an item with two values the "_max" counter
  // precedes the item itself, so rt.sessions gives 9 and then 3. The comparison is exact, so
  // rt.hidden showing up would fail it as well.
  EXPECT_EQ(VizLines(r.body),
            "# TYPE viz_rt_errors gauge\n"
            "viz_rt_errors -2\n"
            "# TYPE viz_rt_sessions_max counter\n"
            "viz_rt_sessions_max 9\n"
            "# TYPE viz_rt_sessions gauge\n"
            "viz_rt_sessions 3\n"
            "# TYPE viz_rt_commands_completed counter\n"
            "viz_rt_commands_completed 120\n");
  EXPECT_NE(r.body.find("exposer_scrapes_total"), std::string::npos);
  EXPECT_EQ(r.body.find("# HELP viz_rt"), std::string::npos);
  EXPECT_NE(r.body.find("\nviz_exporter_monitor_file_up 1\n"),
            std::string::npos);
  EXPECT_NE(r.body.find("\nviz_exporter_monitor_file_attaches_total 1\n"),
            std::string::npos);
  // Items are counted, not families: rt.sessions counts once although it gives two, and rt.hidden
  // does not count. The same 3 appears in the serving report.
  EXPECT_NE(r.body.find("\nviz_exporter_monitor_file_items 3\n"),
            std::string::npos);
  EXPECT_NE(r.body.find("\nviz_exporter_build_info{compiler=\""),
            std::string::npos);
  EXPECT_NE(r.body.find("\",package=\"" PACKAGE_VERSION
                        "\",revision=\"2972966\",version=\"2026.1\"} 1\n"),
            std::string::npos);
  EXPECT_EQ(HttpGet(port, "/other").status, 404);
}

TEST_F(Serving, ProcessFamiliesAsClientLibrariesServeThem) {
  Start();
  const double now = static_cast<double>(time(nullptr));
  const std::string body = HttpGet(port, "/metrics").body;
  // A missing sample is recorded as a failure under its name and then read as 0, because atof of
  // an empty text gives 0. The test goes on and can report several missing families in one run.
  auto value = [&](const std::string &name) {
    const std::string text = Sample(body, name);
    EXPECT_NE(text, "") << name;
    return std::atof(text.c_str());
  };
  EXPECT_NE(body.find("# TYPE process_cpu_seconds_total counter\n"),
            std::string::npos);
  EXPECT_GE(value("process_cpu_seconds_total"), 0);
  const double resident = value("process_resident_memory_bytes");
  EXPECT_GT(resident, 1 << 20);
  EXPECT_GT(value("process_virtual_memory_bytes"), resident);
  const double fds = value("process_open_fds");
  EXPECT_GE(fds, 4);  // standard streams, the listener, the monitor file
  EXPECT_LE(fds, value("process_max_fds"));
  const double start = value("process_start_time_seconds");
  // `now` is in whole seconds, cut down, while the start time may have a fraction. An exporter
  // started at 100.7 with `now` read as 100 would fail without the extra second. The lower bound
  // of ten minutes catches a time counted from boot instead of from the epoch.
  EXPECT_LE(start, now + 1);
  EXPECT_GT(start, now - 600);
  EXPECT_GE(value("process_virtual_memory_max_bytes"),
            value("process_virtual_memory_bytes"));
  // The network namespace's IP bytes, as client_golang 1.20 serves them:
  // the answer above went out, and came in, over loopback before the next
  // reading (a second later: scrapes closer together share one).
  for (const char *name : {"process_network_receive_bytes_total",
                           "process_network_transmit_bytes_total"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(body.find(std::string("# TYPE ") + name + " counter\n"),
              std::string::npos);
    // Taken from the first body in both rounds. The counters in that body were read before it was
    // sent, so its own bytes cannot be in them yet. Over loopback the same bytes are both sent and
    // received in one namespace, so each counter must grow by at least the body's size.
    const double before = value(name);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const std::string again = HttpGet(port, "/metrics").body;
    EXPECT_GE(std::atof(Sample(again, name).c_str()) - before,
              static_cast<double>(body.size()));
  }
  // A one-shot run describes no serving process.
  EXPECT_EQ(RunToEnd(binary, {"-o"}, dir.path()).out.find("process_"),
            std::string::npos);
}

TEST(ExporterBinaryTest, ProcessFamiliesAreWholeWhereProcShowsOnlyProcesses) {
  // systemd's ProcSubset=pid mounts /proc with subset=pid: no /proc/stat.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount /proc";
  // A trial run of the same mount. It happens in a mount namespace of its own that ends with the
  // command, so the /proc of the machine, which this test reads too, stays as it is.
  if (system("unshare --mount sh -c 'mount -t proc -o subset=pid proc /proc' "
             ">/dev/null 2>&1") != 0)
    GTEST_SKIP() << "cannot mount /proc with subset=pid here";
  TempDir dir;
  dir.Write("monfile.mem",
            EntryBuilder().Integer(2, 0, "rt.a", 1).Terminator().bytes);
  const int port = FreeLoopbackPort();
  const double now = static_cast<double>(time(nullptr));
  // The shell gets the binary as "$0", the first argument after the script, which spares quoting
  // its path. "! test -e /proc/stat" makes the start fail if the mount did not hide the file, as
  // the test would then prove nothing. exec puts the exporter in the shell's place, so signals and
  // waiting reach it directly.
  Program p("/usr/bin/unshare",
            {"--mount", "sh", "-c",
             "mount -t proc -o subset=pid proc /proc && ! test -e /proc/stat "
             "&& exec \"$0\" -L 127.0.0.1:" +
                 std::to_string(port) + " monfile.mem",
             binary},
            dir.path(), "exporter");
  ASSERT_TRUE(WaitForListener(port)) << p.Err();
  const std::string body = HttpGet(port, "/metrics").body;
  for (const char *name :
       {"process_cpu_seconds_total", "process_resident_memory_bytes",
        "process_virtual_memory_bytes", "process_virtual_memory_max_bytes",
        "process_open_fds", "process_max_fds",
        "process_network_receive_bytes_total",
        "process_network_transmit_bytes_total"})
    EXPECT_NE(Sample(body, name), "") << name;
  // A process's own stat file gives its start in ticks since boot, and the boot time that turns
  // this into a date stands in /proc/stat, which is hidden here. The bounds show that the exporter
  // still serves a time since the epoch, and not 0 or the seconds since boot.
  const double start =
      std::atof(Sample(body, "process_start_time_seconds").c_str());
  EXPECT_LE(start, now + 2);
  EXPECT_GT(start, now - 60);
}

TEST_F(Serving, OneShotPrintsWhatAScrapeServes) {
  Start();
  const std::string served = HttpGet(port, "/metrics").body;
  // No file is named, so the one-shot run falls back to monfile.mem in its working directory, the
  // same file the fixture's exporter has open.
  const Finished once = RunToEnd(binary, {"-o"}, dir.path());
  EXPECT_EQ(once.status, 0);
  EXPECT_EQ(once.err, "");
  // The same item families as a scrape, then the exporter's own, and none
  // of the HTTP server's.
  EXPECT_EQ(VizLines(once.out), VizLines(served));
  EXPECT_EQ(once.out.find("exposer_"), std::string::npos);
  EXPECT_NE(once.out.find("\nviz_exporter_monitor_file_up 1\n"),
            std::string::npos);
  EXPECT_EQ(once.out.rfind("# TYPE viz_rt_errors gauge\n", 0), 0u);

  // A file that cannot be read is an error, as at a serving start.
  const Finished missing = RunToEnd(binary, {"-o", "nothing.mem"}, dir.path());
  EXPECT_EQ(missing.status, 255);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            heading + "\topen: nothing.mem: No such file or directory\n");
}

// Runs the one-shot exporter in `dir` with its standard output on `fd`.
Finished OneShotInto(int fd, const std::string &dir) {
  // Forks by hand because the output must go to a descriptor chosen by the caller. The statuses 97
  // to 99 tell which step of the child failed. They differ from the 0 and 255 that the exporter
  // gives in these tests, so a broken setup is not mistaken for its answer.
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, STDOUT_FILENO);
    if (chdir(dir.c_str()) != 0) _exit(97);
    // Comes after chdir, so the relative name lands in `dir`, where the parent reads it back once
    // the child has ended.
    if (!freopen("err.txt", "w", stderr)) _exit(98);
    execl(binary.c_str(), binary.c_str(), "-o", nullptr);
    // Reached only when execl fails. _exit leaves out the exit handlers and buffers copied from
    // the test process, which would otherwise run or be written a second time.
    _exit(99);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal gives exited false and status -1, which no real exit status equals.
  // Standard output is left empty because it went to `fd`, and the peak memory is 0 because it is
  // not measured here.
  return {WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : -1, "",
          TempDir::Read(dir + "/err.txt"), 0};
}

TEST_F(Serving, OneShotFailsWhenItsOutputIsNotWrittenWhole) {
  Start();
  // /dev/full refuses each write with ENOSPC, which stands for a full disk without having to fill
  // one.
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  close(pipeFds[0]);  // nobody reads: a closed pipe
  struct Case {
    const char *what;
    int fd;
    std::string message;
  } cases[] = {
      {"a full disk", full,
       "\twrite: standard output: No space left on device\n"},
      {"a closed pipe", pipeFds[1], "\twrite: standard output: Broken pipe\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Finished r = OneShotInto(c.fd, dir.path());
    EXPECT_TRUE(r.exited);  // not killed by SIGPIPE
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, heading + c.message);
  }
  close(full);
  close(pipeFds[1]);
}

TEST_F(Serving, ALiveValueChangeIsSeenByTheNextScrape) {
  Start();
  const int fd = open(path.c_str(), O_RDWR);
  // The mapping must be shared: the change then reaches the pages of the file that the exporter
  // also sees. A private mapping would keep it in this process. The file is not replaced either,
  // so no new attach is involved.
  void *map = mmap(nullptr, sampleFile.size(), PROT_READ | PROT_WRITE,
                   MAP_SHARED, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  // rt.commands.completed is the first entry; its value sits at offset 32.
  int64_t *value = reinterpret_cast<int64_t *>(static_cast<char *>(map) + 32);
  // Guards the offset used above. Two 32-bit numbers take 8 bytes, and the name of 21 characters
  // with its closing zero takes 22, padded to 24, so the value begins at 8 + 24 = 32. If the first
  // entry of the sample file or the layout changes, this stops the test before it writes over
  // something else.
  ASSERT_EQ(*value, 120);
  *value = 121;
  EXPECT_NE(
      HttpGet(port, "/metrics").body.find("\nviz_rt_commands_completed 121\n"),
      std::string::npos);
  munmap(map, sampleFile.size());
  close(fd);
}

TEST_F(Serving, GzipScrape) {
  Start();
  const HttpResponse plain = HttpGet(port, "/metrics");
  const HttpResponse gzip = HttpGet(port, "/metrics", true);
  ASSERT_EQ(gzip.status, 200);
  EXPECT_TRUE(gzip.gzipped);
  EXPECT_FALSE(plain.gzipped);
  // Only the item lines are compared. Other families, such as the count of scrapes, move between
  // the two requests, so the whole bodies need not be equal.
  EXPECT_EQ(VizLines(gzip.body), VizLines(plain.body));
}

TEST_F(Serving, SecondExporterOnTheSameAddressFails) {
  Start();
  Program second(binary, {"-L", "127.0.0.1:" + std::to_string(port), path},
                 dir.path(), "second");
  ASSERT_TRUE(second.Wait(60));
  EXPECT_EQ(second.exitStatus, 255);
  EXPECT_EQ(second.Out(), "");
  // The port is held by the fixture's exporter throughout. The report must lead with the address
  // and the plain reason, and only then give the HTTP library's general message about a null
  // context.
  EXPECT_EQ(second.Err(), heading + "\tCannot listen on 127.0.0.1:" +
                              std::to_string(port) + ": address in use.\n" +
                              "\tException thrown by Prometheus Exposer:\n"
                              "\tnull context when constructing CivetServer. "
                              "Possible problem binding to port.\n");
}

TEST_F(Serving, InterruptEndsTheExporterWith255) {
  Start();
  ASSERT_EQ(HttpGet(port, "/metrics").status, 200);
  exporter->Signal(SIGINT);
  ASSERT_TRUE(exporter->Wait(30));
  EXPECT_TRUE(exporter->exited);
  // SIGINT has to lead to an ordinary exit, which `exited` confirms; a process that the signal
  // killed would have no exit status. The comparison after this shows that the interrupt adds
  // nothing to standard error beyond the report of the start.
  EXPECT_EQ(exporter->exitStatus, 255);
  EXPECT_EQ(exporter->Err(), ServingLine(3, port));
}

TEST(ExporterBinaryTest,
     TerminateEndsTheExporterAlsoAsAContainersFirstProcess) {
  TempDir dir;
  dir.Write("monfile.mem",
            EntryBuilder().Integer(2, 0, "rt.a", 1).Terminator().bytes);
  const bool namespaces =
      geteuid() == 0 && system("unshare --pid --fork true 2>/dev/null") == 0;
  // The second case matters because the kernel drops a signal sent to the first process of a PID
  // namespace when its action there is the default one. A program that relies on the default for
  // SIGTERM ends as a service but would stay running in a container.
  struct Case {
    const char *what;
    bool first;  // the first process of its own PID namespace
  } cases[] = {{"as a service's process", false},
               {"as a container's first process", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.first && !namespaces) {
      std::printf("skipped: no PID namespace can be made here\n");
      // Goes on to the next case instead of calling GTEST_SKIP, which would mark the whole test as
      // skipped although the service case has already been checked.
      continue;
    }
    const int port = FreeLoopbackPort();
    std::vector<std::string> args = {"-L", "127.0.0.1:" + std::to_string(port),
                                     "monfile.mem"};
    std::unique_ptr<Program> p;
    if (c.first) {
      // unshare takes these first and then runs the binary with the remaining arguments. --fork is
      // needed because the new PID namespace applies to children only: the first one forked
      // becomes its process 1.
      args.insert(args.begin(), {"--pid", "--fork", binary});
      p = std::make_unique<Program>("/usr/bin/unshare", args, dir.path(),
                                    "exporter");
    } else {
      p = std::make_unique<Program>(binary, args, dir.path(), "exporter");
    }
    ASSERT_TRUE(WaitForListener(port)) << p->Err();
    // The exporter itself: unshare's only child, or the process started.
    pid_t target = p->pid;
    if (c.first) {
      const std::string children =
          ReadWhole("/proc/" + std::to_string(p->pid) + "/task/" +
                    std::to_string(p->pid) + "/children");
      // The signal has to go to the exporter and not to unshare, which is the process that `p`
      // knows. The kernel lists the children's numbers separated by blanks, and atoi reads the
      // first. An empty list gives 0, which must not reach kill, where it would mean the test's
      // own process group.
      target = std::atoi(children.c_str());
      ASSERT_GT(target, 0);
      const std::string status =
          ReadWhole("/proc/" + std::to_string(target) + "/status");
      // NSpid lists the process's number in each nested namespace, outermost first. A line such as
      // "NSpid: 4321 1" proves that the exporter really is process 1 inside, without which this
      // case would repeat the other one.
      ASSERT_NE(status.find("\nNSpid:\t" + std::to_string(target) + "\t1\n"),
                std::string::npos)
          << status;
    }
    kill(target, SIGTERM);
    ASSERT_TRUE(p->Wait(10))
        << "SIGTERM did not end it: " << p->Err()
        << ReadWhole("/proc/" + std::to_string(target) + "/status");
    if (c.first) {
      // SIGTERM is 15, so the status expected from unshare is 143. Without unshare between, the
      // parent sees the death by signal itself, which the other branch checks.
      EXPECT_EQ(p->exitStatus, 128 + SIGTERM);  // as unshare passes it on
    } else {
      EXPECT_EQ(p->termSignal, SIGTERM);
    }
  }
}

TEST_F(Serving, NodeExportersLongOptionsServe) {
  // --web.listen-address is repeatable (every address serves, the -L of
  // the fixture too); the metrics move; the exposer_* and process_*
  // families are left out, the items and viz_exporter_* ones stay.
  const int other = FreeLoopbackPort();
  Start({"--web.listen-address", "127.0.0.1:" + std::to_string(other),
         "--web.telemetry-path=/vizmetrics", "--web.disable-exporter-metrics"});
  ASSERT_NE(exporter, nullptr);
  ASSERT_TRUE(WaitForListener(other));
  for (const int p : {port, other}) {
    const HttpResponse r = HttpGet(p, "/vizmetrics");
    ASSERT_EQ(r.status, 200) << p;
    EXPECT_EQ(r.body.find("\nexposer_"), std::string::npos);
    EXPECT_EQ(r.body.find("\nprocess_"), std::string::npos);
    EXPECT_NE(r.body.find("\nviz_exporter_scrapes_refused_total 0\n"),
              std::string::npos);
    EXPECT_NE(r.body.find("\nviz_exporter_monitor_file_up 1\n"),
              std::string::npos);
    EXPECT_NE(VizLines(r.body), "");
  }
  EXPECT_EQ(HttpGet(port, "/metrics").status, 404);
  EXPECT_NE(HttpGet(port, "/").body.find("href=\"/vizmetrics\""),
            std::string::npos);
}

TEST_F(Serving, TheFirstListenFlagWins) {
  int other = FreeLoopbackPort();
  Start({"-L", "127.0.0.1:" + std::to_string(other)});
  // The two ports are picked separately and might come out the same. The last check would then
  // find the fixture's own listener, so the test stops here in that case.
  ASSERT_NE(port, other);
  EXPECT_EQ(HttpGet(port, "/metrics").status, 200);
  EXPECT_EQ(ConnectLoopback(other), -1);
}

// True when every line is a comment or a sample of a valid metric name.
bool WellFormed(const std::string &body) {
  // Static, so the pattern is compiled once and not for each scrape; the truncation test calls
  // this from two threads, and C++ makes the first initialisation of a local static happen once. A
  // line must match from end to end, so a name with a blank or a stray quote fails.
  static const std::regex sample(
      R"(([a-zA-Z_:][a-zA-Z0-9_:]*(\{.*\})? (-?[0-9.e+]+|NaN|Nan|[+-]Inf))|(# (HELP|TYPE) .*))");
  size_t at = 0;
  while (at < body.size()) {
    const size_t eol = body.find('\n', at);
    if (eol == std::string::npos) return false;  // cut short
    if (!std::regex_match(body.substr(at, eol - at), sample)) return false;
    at = eol + 1;
  }
  // An empty body has no bad line, but it is not an exposition either, so it counts as not well
  // formed.
  return !body.empty();
}

// Lines of `text` that contain `what`.
TEST_F(Serving, FollowsTheFileThroughServerRestartsAndRemoval) {
  Start();
  ASSERT_EQ(Sample(HttpGet(port, "/metrics").body, "viz_rt_sessions"), "3");

  // A server (re)starting lays out a new file and renames it into place.
  {
    Program server(monfileBinary, {"simulate", "monfile.mem", "-r", "2000"},
                   dir.path(), "server");
    std::string body;
    // Waits up to about ten seconds for the replaced file to be served. The simulated server's
    // file has rt.commands.completed but not rt.sessions, so seeing the one without the other
    // marks the change from the sample file. The checks below repeat the condition, because the
    // loop may also end by running out.
    for (int i = 0; i < 100; ++i) {
      body = HttpGet(port, "/metrics").body;
      if (!Sample(body, "viz_rt_commands_completed").empty() &&
          Sample(body, "viz_rt_sessions").empty())
        break;
      usleep(100000);
    }
    EXPECT_EQ(Sample(body, "viz_rt_sessions"), "");  // gone from the file
    EXPECT_EQ(Sample(body, "viz_exporter_monitor_file_up"), "1");
    // The attach at the start was the first and the renamed file is the second. Scrapes in between
    // must not raise the number, however many the loop above needed.
    EXPECT_EQ(Sample(body, "viz_exporter_monitor_file_attaches_total"), "2");
    // Values move live in the new file.
    const std::string first = Sample(body, "viz_rt_commands_completed");
    std::string later = first;
    // Polls for up to about five seconds, because a single pause might fall between two updates of
    // the value by the server.
    for (int i = 0; i < 50 && later == first; ++i) {
      usleep(100000);
      later =
          Sample(HttpGet(port, "/metrics").body, "viz_rt_commands_completed");
    }
    EXPECT_NE(later, first);
    server.Signal(SIGINT);
    ASSERT_TRUE(server.Wait(30));
  }

  // The server's file is removed: the target still answers, with up 0.
  ASSERT_EQ(unlink(path.c_str()), 0);
  // Three scrapes with the file gone, so that the check for a single "is missing" line at the end
  // has something to catch: a warning per scrape would give three.
  for (int i = 0; i < 3; ++i) {
    const HttpResponse r = HttpGet(port, "/metrics");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(Sample(r.body, "viz_exporter_monitor_file_up"), "0");
    EXPECT_EQ(VizLines(r.body), "");
  }
  dir.Write("monfile.mem", sampleFile);
  EXPECT_EQ(Sample(HttpGet(port, "/metrics").body, "viz_rt_sessions"), "3");

  // One line per change of state, not one per scrape; and of a kind, at
  // most one a minute: the second attach is not reported.
  const std::string err = exporter->Err();
  EXPECT_EQ(CountOf(err, "\tMonitor file monfile.mem is missing.\n"), 1) << err;
  EXPECT_EQ(CountOf(err, "\tMonitor file monfile.mem attached again: "), 1)
      << err;
  EXPECT_FALSE(exporter->Wait(0));
}

TEST_F(Serving, ADamagedFileAtStartIsServedWithAWarning) {
  // The entry "a" takes 8 bytes for its two leading numbers, 8 for the padded name and 8 for the
  // value, so "b" with the unknown type 9 begins at offset 24, as the warning says. What comes
  // before the damage is still served, while "up" shows 0.
  const std::string damaged =
      EntryBuilder().Integer(2, 0, "a", 1).Integer(9, 0, "b", 2).bytes;
  Start({}, damaged);
  const HttpResponse r = HttpGet(port, "/metrics");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(Sample(r.body, "viz_a"), "1");
  EXPECT_EQ(Sample(r.body, "viz_exporter_monitor_file_up"), "0");
  // The answer is not used. This second scrape of the unchanged file is there so that the exact
  // comparison below shows the warning is written once and not repeated.
  HttpGet(port, "/metrics");
  EXPECT_EQ(exporter->Err(),
            "Tarnwick Realtime Monitoring Prometheus Exporter warning:\n"
            "\tMonitor file monfile.mem is damaged at offset 24: unknown entry "
            "type.\n" +
                ServingLine(1, port));
}

// The peak resident memory of a running program, from /proc.
long PeakRssKiB(pid_t pid) {
  // VmHWM is the highest resident size so far, in KiB, so a peak during an earlier scrape still
  // counts. The 6 skips "VmHWM:", and atol passes over the blanks and stops at the unit. The
  // result is -1 when the line is missing.
  const std::string status =
      TempDir::Read("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

TEST(ExporterBinaryTest, ReportsAreOneJournalRecordWhenStderrIsTheJournal) {
  TempDir dir;
  dir.Write("monfile.mem", EntryBuilder().Integer(2, 0, "a", 1).bytes);
  // Standard error is "the journal" when JOURNAL_STREAM names its device
  // and inode, as systemd sets it. The journal's stream makes a record of
  // each line, so a report there is one line behind its priority.
  const std::string err = dir.Write("journal.err", "");
  // The file is made before the exporter starts, because its device and inode have to be known for
  // the variable. The program is named "journal" below so that its standard error goes to this
  // same file.
  struct stat st;
  ASSERT_EQ(stat(err.c_str(), &st), 0);
  const std::string journalStream =
      std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  const std::string tag = "Tarnwick Realtime Monitoring Prometheus Exporter ";
  const std::string usage =
      "zidev-prometheus-exporter [ -h [ -l ] ] [ -V ] [ -o ] [ -L address ] "
      "[ -w file ] [ monfile.mem ]";
  struct Case {
    std::vector<std::string> args;
    bool journal;
    int status;
    std::string err;
  };
  // The file has one entry of 24 bytes and then ends, so the missing terminator is noted at offset
  // 24. For the journal, line breaks and tabs become single blanks, and "<4>" or "<3>" in front is
  // the syslog priority for a warning or an error. Elsewhere the usual lines are expected.
  const Case cases[] = {
      {{"-o"},
       true,
       0,
       "<4>" + tag +
           "warning: Monitor file monfile.mem is damaged at offset 24: no "
           "terminator.\n"},
      {{"-o"},
       false,
       0,
       tag + "warning:\n\tMonitor file monfile.mem is damaged at offset 24: "
             "no terminator.\n"},
      // Two messages, newest first, still one record.
      {{"-x"},
       true,
       255,
       "<3>" + tag + "error: " + usage + " Invalid option: -x.\n"},
      {{"-x"},
       false,
       255,
       tag + "error:\n\t" + usage + "\n\tInvalid option: -x.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + (c.journal ? " journal" : " elsewhere"));
    // Set before the start, since the child takes its environment at that moment, and removed
    // right after it so that later programs do not inherit it. "1:1" stands for a variable that
    // names some other file, as when standard error has been redirected away from the journal.
    setenv("JOURNAL_STREAM", c.journal ? journalStream.c_str() : "1:1", 1);
    Program p(binary, c.args, dir.path(), "journal");
    unsetenv("JOURNAL_STREAM");
    ASSERT_TRUE(p.Wait(30));
    EXPECT_EQ(p.exitStatus, c.status);
    EXPECT_EQ(p.Err(), c.err);
  }
}

TEST(ExporterBinaryTest, HugeSparseDamagedFilesCostWhatASmallOneDoes) {
  TempDir dir;
  // A bad type code at offset 0; the rest is a hole.
  const std::string head = EntryBuilder().Int32(99).Int32(0).bytes;
  const std::string warning =
      "\tMonitor file monfile.mem is damaged at offset 0: unknown entry "
      "type.\n";
  // What a small damaged file costs, one-shot and served.
  dir.Write("monfile.mem", head + std::string(4088, '\0'));
  // The base for the comparisons below: a file of 8 + 4088 = 4096 bytes with the same damage at
  // offset 0. Measuring against it leaves out what the program and its libraries need anyway, so
  // the limit concerns the file's size alone.
  const Finished small = RunToEnd(binary, {"-o"}, dir.path());
  ASSERT_EQ(small.status, 0) << small.err;
  long smallServed = 0;
  {
    const int port = FreeLoopbackPort();
    Program p(binary, {"-L", "127.0.0.1:" + std::to_string(port)}, dir.path());
    ASSERT_TRUE(WaitForListener(port));
    // The same number of scrapes as for the large files below, so that both peaks include the same
    // work.
    for (int i = 0; i < 5; ++i) HttpGet(port, "/metrics");
    smallServed = PeakRssKiB(p.pid);
  }
  // The shift gives 16384 KiB, or 16 MiB. The smallest large file has 1 GiB, so an exporter that
  // walked or copied even a small part of the hole would exceed this.
  constexpr long kExtraKiB = 16 << 10;
  int tried = 0;
  for (const int64_t size :
       {int64_t{1} << 30, int64_t{64} << 30, int64_t{2} << 40}) {
    SCOPED_TRACE(size);
    const std::string path = dir.Write("monfile.mem", head);
    // Lengthens the file without writing to it, so it takes up hardly any disk space. A file
    // system with a lower size limit refuses, and the loop then moves on to the next size.
    if (truncate(path.c_str(), size) != 0) {
      std::printf(
          "skipped: this file system cannot hold a sparse file of "
          "%lld bytes (%s)\n",
          static_cast<long long>(size), std::strerror(errno));
      continue;
    }
    ++tried;
    const Finished once = RunToEnd(binary, {"-o"}, dir.path());
    EXPECT_EQ(once.status, 0) << once.err;
    EXPECT_NE(once.out.find("\nviz_exporter_monitor_file_up 0\n"),
              std::string::npos);
    EXPECT_NE(once.err.find(warning), std::string::npos) << once.err;
    EXPECT_LT(once.maxRssKiB - small.maxRssKiB, kExtraKiB);

    const int port = FreeLoopbackPort();
    Program served(binary, {"-L", "127.0.0.1:" + std::to_string(port)},
                   dir.path(), "served");
    ASSERT_TRUE(WaitForListener(port)) << served.Err();
    for (int i = 0; i < 5; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const HttpResponse r = HttpGet(port, "/metrics");
      EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                              start)
                    .count(),
                1.0);
      ASSERT_EQ(r.status, 200);
      EXPECT_EQ(Sample(r.body, "viz_exporter_monitor_file_up"), "0");
    }
    EXPECT_LT(PeakRssKiB(served.pid) - smallServed, kExtraKiB);
    EXPECT_FALSE(served.Wait(0));
    EXPECT_NE(served.Err().find(warning), std::string::npos) << served.Err();
  }
  // Sizes that were refused are passed over one by one, so without this the test would pass having
  // checked nothing.
  if (tried == 0) GTEST_SKIP() << "no sparse file could be made here";
}

TEST_F(Serving, ScrapesSurviveAWriterThatTruncatesTheFile) {
  EntryBuilder big;
  for (int i = 0; i < 300; ++i)
    big.Integer(2, 0, "rt.item." + std::to_string(i), i);
  const std::string bytes = big.Terminator().bytes;
  Start({}, bytes);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int round = 0; !stop; ++round) {
      // Even rounds cut the file to one page and odd rounds to nothing. Each of the 300 entries
      // takes 32 bytes, so the file is longer than 9600 bytes and both cuts remove pages that a
      // scrape may be reading. Touching a mapped page beyond the end of the file raises SIGBUS,
      // which the exporter has to survive. If the cut fails, the next round tries again.
      if (truncate(path.c_str(), round % 2 ? 0 : 4096) != 0) continue;
      dir.Write("monfile.mem", bytes);
    }
  });
  std::atomic<int> answered{0}, bad{0};
  auto client = [&] {
    RepeatBounded(300, 30, [&] {
      const HttpResponse r = HttpGet(port, "/metrics");
      if (r.status == 200 && WellFormed(r.body)) {
        // An answer counts only if it has status 200 and a body that is well formed to its last
        // newline, so a text cut off in the middle is bad as well. Only the first bad answer is
        // printed, as hundreds of whole bodies would bury it.
        ++answered;
      } else if (bad++ == 0) {
        ADD_FAILURE() << r.status << "\n" << r.headers << "\n" << r.body;
      }
    });
  };
  std::thread a(client), b(client);
  a.join();
  b.join();
  // Set only after both clients have finished, so that the writer disturbs the file for as long as
  // they scrape.
  stop = true;
  writer.join();
  EXPECT_EQ(bad, 0);
  EXPECT_GT(answered, 0);
  EXPECT_FALSE(exporter->Wait(0)) << exporter->Err();
  dir.Write("monfile.mem", bytes);
  // The file is whole again. rt.item.299 is its last entry, so its value shows that the exporter
  // reads to the end once more and did not stay with a shortened view.
  EXPECT_EQ(Sample(HttpGet(port, "/metrics").body, "viz_rt_item_299"), "299");
}

TEST_F(Serving, AnyItemNameGivesAnExpositionPromtoolAccepts) {
  Start({}, EntryBuilder()
                .Integer(2, 0, "with blank", 1)
                .Integer(2, 0, "with\nnewline 7\nviz_injected", 2)
                .Integer(2, 0, "with\"quote", 3)
                .Integer(2, 0, "caf\xc3\xa9", 4)
                .Integer(2, 0, "rt.a", 5)
                .Integer(2, 0, "rt_a", 6)
                .Terminator()
                .bytes);
  const HttpResponse r = HttpGet(port, "/metrics");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(WellFormed(r.body)) << r.body;
  // One of the names holds a line break followed by "viz_injected". If it were written unchanged,
  // that part would begin a line of its own and pass for another metric.
  EXPECT_EQ(r.body.find("\nviz_injected"), std::string::npos);
  EXPECT_EQ(Sample(r.body, "viz_rt_a"), "6");  // the first served wins
  const std::string file = dir.Write("scrape.txt", r.body);
  // Run through the shell because promtool reads the text from standard input. Its messages are
  // joined to standard output, where the checks below search them.
  const Finished lint =
      RunToEnd("/bin/sh", {"-c", "promtool check metrics < " + file + " 2>&1"},
               dir.path());
  // 0 clean, 3 lint notes only (no "_total" suffix, no help); 1 is an error.
  EXPECT_TRUE(lint.status == 0 || lint.status == 3) << lint.out;
  for (const char *bad : {"error", "duplicate", "invalid"})
    EXPECT_EQ(Lower(lint.out).find(bad), std::string::npos) << lint.out;
}

// Brings the loopback interface of the current network namespace up.
bool LoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ);
  // The present flags are read first and IFF_UP is added to them, because SIOCSIFFLAGS sets the
  // whole group of flags. If the reading fails, `ok` keeps the second call from running with flags
  // that were never filled in.
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  close(fd);
  return ok;
}

TEST(ExporterBinaryTest, BarePortListensOnEveryInterface) {
  // A bare port listens on every interface. So that nothing is exposed
  // beyond this machine, the exporter runs in a network namespace of its
  // own whose only interface is loopback.
  TempDir dir;
  dir.Write("monfile.mem", sampleFile);
  // The change of network namespace happens in a child, so that the test process keeps its own
  // network. The outcome travels back as printed text: "skip", an explanation, or a status and a
  // flag, with "200 1" for success.
  const ChildResult r = RunInChild([&] {
    if (unshare(CLONE_NEWNET) != 0 || !LoopbackUp()) {
      std::printf("skip");
      return;
    }
    // A fixed port will do here: nothing else listens in the new namespace, so it cannot clash
    // with a program on the machine.
    Program exporter(binary, {"-L", "9100"}, dir.path(), "bare");
    if (!WaitForListener(9100)) {
      std::printf("no listener: %s", exporter.Err().c_str());
      return;
    }
    HttpResponse response;
    for (int attempt = 0; attempt < 3; ++attempt) {
      response = HttpGet(9100, "/metrics");
      if (response.status == 200) break;
      usleep(200000);
    }
    const bool found =
        response.body.find("viz_rt_sessions 3") != std::string::npos;
    std::printf("%d %d", response.status, found);
    // On failure the body and the exporter's reports are printed as well. The comparison in the
    // parent then fails and shows them, which is the one way to see them from outside the child.
    if (response.status != 200 || !found)
      std::printf("\n%s\n%s", response.body.c_str(), exporter.Err().c_str());
  });
  if (r.out == "skip") GTEST_SKIP() << "no network namespaces here";
  EXPECT_EQ(r.out, "200 1");
}

}  // namespace
