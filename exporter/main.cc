// zidev-prometheus-exporter: publishes the realtime counters of a VIZ
// server's monitor file to Prometheus on HTTP "/metrics".
#include <pthread.h>
#include <signal.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "exporter/build_info.h"
#include "exporter/heap_policy.h"
#include "exporter/legal_text.h"
#include "exporter/mem_items_collectable.h"
#include "exporter/process_metrics.h"
#include "exporter/systemd_notify.h"
#include "exporter/web/listen_address.h"
#include "exporter/web/self_probe.h"
#include "exporter/web/web_config.h"
#include "exporter/web/web_front.h"
#include "support/error/error.h"
#include "support/error/message_template.h"
#include "support/error/report_log.h"
#include "support/process/cmd_flags.h"
#include "support/process/version_stamp.h"

namespace {

const char reportTag[] = "Tarnwick Realtime Monitoring Prometheus Exporter";
const char flagOptions[] = "L:hlVow:";
// Codes of the long options with no letter (the process-wide table's).
constexpr int kVersionCode = 1010;
constexpr int kTelemetryPathCode = 1011;
constexpr int kNoExporterMetricsCode = 1012;
constexpr int kSystemdSocketCode = 1013;
constexpr int kLogLevelCode = 1014;
constexpr int kLogFormatCode = 1015;
const char defaultListen[] = "0.0.0.0:8080";
const char defaultMonitorFile[] = "monfile.mem";

const ErrorDef usageDef = {
    ErrorDef::PlainCode(SeverityFatal),
    "zidev-prometheus-exporter [ -h [ -l ] ] [ -V ] [ -o ] [ -L address ] "
    "[ -w file ] [ monfile.mem ]"};
const ErrorDef listenProblem = {ErrorDef::MakeCode(SeverityError, 1, 0, 5, 2),
                                "%reason%"};
const ErrorDef cannotListen = {ErrorDef::MakeCode(SeverityError, 2, 0, 5, 3),
                               "Cannot listen on %address%: %problem%."};
const ErrorDef servingDef = {
    ErrorDef::MakeCode(SeverityInfo, 5, 0, 5, 4),
    "Serving %items% items of %path% on %addresses% (TLS %tls%, basic auth "
    "%auth%)."};
const ErrorDef emptyWebConfig = {
    ErrorDef::MakeCode(SeverityWarning, 1, 0, 5, 6),
    "Web configuration %path% is empty: TLS and basic authentication are "
    "off."};
const ErrorDef addressSkipped = {
    ErrorDef::MakeCode(SeverityWarning, 1, 0, 5, 7), "%what%."};
const ErrorDef legalDef = {ErrorDef::PlainCode(SeverityInfo), legalText};
const ErrorDef exposerHeading = {ErrorDef::PlainCode(SeverityError),
                                 "Exception thrown by Prometheus Exposer:"};

const char usageText[] =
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

// The long options, as node_exporter names them ("--name=value" or
// "--name value"): --help, --web.listen-address and --web.config.file are
// -h, -L and -w.
const int longCodes[] = {'h',
                         'L',
                         'w',
                         kVersionCode,
                         kTelemetryPathCode,
                         kNoExporterMetricsCode,
                         kSystemdSocketCode,
                         kLogLevelCode,
                         kLogFormatCode,
                         0};

const char longUsageText[] =
    "    Long options, as node_exporter names them:\n"
    "\t--help\t\t\t\tprint this message\n"
    "\t--version\t\t\tprint the version on one line\n"
    "\t--web.listen-address=address\tas -L; given again, each one serves\n"
    "\t--web.config.file=file\t\tas -w\n"
    "\t--web.telemetry-path=path\tserve the metrics there (/metrics)\n"
    "\t--web.disable-exporter-metrics\tleave out the exposer_* and "
    "process_*\n\t\t\t\t\tfamilies\n"
    "\t--web.systemd-socket\t\tserve on the sockets systemd hands over\n"
    "\t\t\t\t\t(socket activation) in place of -L\n"
    "\t--log.level=level\t\tdebug, info (the default), warn or error\n"
    "\t--log.format=format\t\ttext (the default: a heading and indented\n"
    "\t\t\t\t\tlines a report), logfmt (one line a report:\n"
    "\t\t\t\t\tts, level, tag, msg) or json (one object)\n";

std::string Text(const StrPtr *value, const char *fallback) {
  return value != nullptr ? std::string(value->Text(), value->Length())
                          : fallback;
}

// Ends the process on SIGTERM: as the signal's default action would, so
// that a service manager sees it stopped by the signal it sent; and as the
// first process of a container, where the kernel ignores that default,
// with the status a shell gives a process that SIGTERM ended (143).
[[noreturn]] void EndByTerminate() {
  signal(SIGTERM, SIG_DFL);
  sigset_t terminate;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &terminate, nullptr);
  raise(SIGTERM);
  _exit(128 + SIGTERM);
}

}  // namespace

int main(int argc, char **argv) {
  TuneHeap();
  reportLog.SetTag(reportTag);

  Error error;
  std::vector<StrPtr> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(StrLit(argv[i]));
  int count = argc - 1;
  StrPtr *args = words.data();
  CmdFlags flags;
  flags.Parse(count, args, flagOptions, longCodes, ArgsNone | ArgsOne, usageDef,
              error);
  reportLog.Abort(error);

  // How reports are written, before anything else is reported.
  const std::string level = Text(flags.GetValue(kLogLevelCode), "info");
  const std::string format = Text(flags.GetValue(kLogFormatCode), "text");
  if (format != "text" && format != "logfmt" && format != "json") {
    error.Add(listenProblem)
        .Arg(("--log.format must be text, logfmt or json, not \"" + format +
              "\".")
                 .c_str());
    reportLog.Abort(error);
  }
  reportLog.SetStyle(format == "json"     ? ReportLog::Style::kJson
                     : format == "logfmt" ? ReportLog::Style::kLogfmt
                                          : ReportLog::Style::kText);
  if (level == "warn") reportLog.SetLevel(SeverityWarning);
  if (level == "error") reportLog.SetLevel(SeverityError);
  if (level != "debug" && level != "info" && level != "warn" &&
      level != "error") {
    error.Add(listenProblem)
        .Arg(("--log.level must be debug, info, warn or error, not \"" + level +
              "\".")
                 .c_str());
    reportLog.Abort(error);
  }

  if (flags.GetValue('h') != nullptr) {
    std::puts(usageText);
    // -h stays as it always was; --help adds the long options.
    bool longHelp = false;
    for (int i = 1; i < argc; ++i)
      longHelp = longHelp || std::strcmp(argv[i], "--help") == 0;
    if (longHelp) std::fputs(longUsageText, stdout);
    if (flags.GetValue('l') != nullptr) {
      error.Add(legalDef);
      StrBuf legal;
      error.Format(legal, FormatFinalNewline);
      std::printf("\n\n%s", legal.Text());
    }
    return 0;
  }
  if (flags.GetValue('l') != nullptr) {
    error.Add(usageDef);
    reportLog.Abort(error);
  }
  if (flags.GetValue(kVersionCode) != nullptr) {
    // One line, as node_exporter's --version starts.
    std::printf(
        "zidev-prometheus-exporter, version %s (revision: %s, package: %s)\n",
        BuildVersion().c_str(), BuildRevision().c_str(),
        BuildPackage().c_str());
    return 0;
  }
  const std::string telemetryPath =
      Text(flags.GetValue(kTelemetryPathCode), "/metrics");
  if (telemetryPath.empty() || telemetryPath[0] != '/' ||
      telemetryPath == "/" || telemetryPath.rfind("/-/", 0) == 0) {
    error.Add(listenProblem)
        .Arg(("--web.telemetry-path \"" + telemetryPath +
              "\" must be a path from \"/\", not \"/\" itself nor under "
              "\"/-/\".")
                 .c_str());
    reportLog.Abort(error);
  }
  if (flags.GetValue('V') != nullptr) {
    StrBuf banner;
    versionStamp.Banner(banner, 0);
    std::printf("%s", banner.Text());
    return 0;
  }

  // Everything that can be checked is checked before the monitor file is
  // attached and the server started.
  WebConfig web;
  const StrPtr *webFile = flags.GetValue('w');
  std::string webPath;
  if (webFile != nullptr) {
    std::string reason;
    if (!ExpandCredentialsPath(webFile->Text(), webPath, reason)) {
      error.Add(listenProblem).Arg(("-w " + reason).c_str());
      reportLog.Abort(error);
    }
    if (!LoadWebConfig(webPath.c_str(), web, error)) reportLog.Abort(error);
    if (web.empty) {
      // Likely a template that rendered nothing: say what it means.
      Error warning;
      warning.Add(emptyWebConfig).Arg(webPath.c_str());
      reportLog.Report(warning, ReportTagged);
    }
  }
  std::vector<ListenAddress> addresses;
  std::string reason;
  // The first -L is the listen address; --web.listen-address may be given
  // again, as node_exporter's, and then every one (-L's too) is served.
  bool repeatable = false;
  for (int i = 1; i < argc; ++i)
    repeatable =
        repeatable || std::strncmp(argv[i], "--web.listen-address", 20) == 0;
  std::string listen;
  std::vector<std::string> unserved;
  for (int i = 0; flags.GetValue('L', 0, i) != nullptr; ++i) {
    const std::string given = Text(flags.GetValue('L', 0, i), "");
    if (i > 0 && !repeatable) {
      unserved.push_back(given);
      continue;
    }
    listen += (i > 0 ? "," : "") + given;
  }
  if (!ParseListen(flags.GetValue('L') == nullptr ? defaultListen : listen,
                   web.tls, addresses, reason)) {
    error.Add(listenProblem).Arg(reason.c_str());
    reportLog.Abort(error);
  }
  std::vector<std::string> skipped = DropAbsent(addresses);
  for (const std::string &once : DropDuplicates(addresses))
    skipped.push_back(once);
  // Only the first -L is served unless --web.listen-address is given, as
  // it always was; the others are named, not dropped in silence.
  for (const std::string &given : unserved)
    skipped.push_back("-L " + given +
                      " is not served: only the first -L is (give each "
                      "address as --web.listen-address to serve them all)");
  for (const std::string &line : skipped) {
    Error warning;
    warning.Add(addressSkipped).Arg(line.c_str());
    reportLog.Report(warning, ReportTagged);
  }
  if (FindOverlap(addresses, reason)) {
    error.Add(listenProblem).Arg(reason.c_str());
    reportLog.Abort(error);
  }

  // Socket activation: the sockets systemd listens on for the exporter,
  // served in place of the listen addresses (which it then ignores, as
  // exporter-toolkit does).
  std::vector<int> adopted;
  if (flags.GetValue(kSystemdSocketCode) != nullptr) {
    const int handed = sd_listen_fds(1);
    if (handed <= 0) {
      error.Add(listenProblem)
          .Arg(
              "--web.systemd-socket: systemd handed over no socket "
              "(LISTEN_FDS is not set for this process).");
      reportLog.Abort(error);
    }
    addresses.clear();
    for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + handed;
         ++fd) {
      ListenAddress address;
      if (!AdoptedAddress(fd, address)) {
        error.Add(listenProblem)
            .Arg(("--web.systemd-socket: descriptor " + std::to_string(fd) +
                  " is not a listening TCP socket.")
                     .c_str());
        reportLog.Abort(error);
      }
      addresses.push_back(address);
      adopted.push_back(fd);
    }
  }

  auto collector = std::make_shared<MemItemsCollectable>();
  const char *path = count > 0 ? args[0].Text() : defaultMonitorFile;
  if (!collector->Attach(path, error)) reportLog.Abort(error);
  if (error.Severity() > SeverityInfo) {
    // A damaged file is being laid out or was cut short: its sound entries
    // are served, and every scrape looks at it again.
    reportLog.Report(error, ReportTagged);
    error.Reset();
  }

  if (flags.GetValue('o') != nullptr) {
    // One scrape's exposition on standard output, written whole, for a
    // textfile collector or for a look.
    std::string text;
    collector->AppendText(text);
    // A closed pipe is an error to report, not a signal to die of; a
    // textfile recipe must not install what was cut short.
    signal(SIGPIPE, SIG_IGN);
    if (!ReportLog::StdioWrite(
            StrLit(text.c_str(), static_cast<uint32_t>(text.size())), stdout)) {
      error.AddSystemError("write", "standard output");
      reportLog.Abort(error);
    }
    return 0;
  }

  FrontSettings settings;
  settings.addresses = addresses;
  settings.web = web;
  settings.webConfigPath = webPath;
  settings.monitorFile = path;
  settings.version = BuildVersion() + "/" + BuildRevision();
  // The process families first, as client libraries serve them, then the
  // monitor file's.
  const auto process = std::make_shared<ProcessMetrics>();
  settings.collectors = {std::weak_ptr<prometheus::Collectable>(process),
                         std::weak_ptr<prometheus::Collectable>(collector)};
  settings.telemetryPath = telemetryPath;
  if (flags.GetValue(kNoExporterMetricsCode) != nullptr) {
    settings.exporterMetrics = false;
    settings.collectors.erase(settings.collectors.begin());  // the process's
  }
  settings.notReady = [collector] { return collector->NotReady(); };
  settings.adopted = adopted;
  // With systemd's watchdog, a loopback port of the exporter's own that
  // serves nothing but its probe: no client certificate, rate limit,
  // listen family or stranger stands between the two.
  uint64_t watchdogUsec = 0;
  settings.ownProbe = sd_watchdog_enabled(0, &watchdogUsec) > 0;
  HeapGiveBack giveBack;
  // What the walk at start freed (its name index, the copy it read) goes
  // back now, not at the first scrape.
  giveBack.AfterScrape();
  settings.afterScrape = [&giveBack] { giveBack.AfterScrape(); };
  // SIGHUP reloads the web configuration, and SIGTERM ends the exporter:
  // both are taken by this thread alone (every thread the front makes
  // inherits the blocked mask, so it is set before the front is made) and
  // waited for. A blocked signal reaches the exporter
  // also as the first process of a container, which the kernel shields
  // from signals it has no handler for.
  sigset_t hangup;
  sigemptyset(&hangup);
  sigaddset(&hangup, SIGHUP);
  sigaddset(&hangup, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &hangup, nullptr);
  WebFront front(std::move(settings));
  std::string what;
  if (front.Start(what)) {
    Error serving;
    serving.Add(servingDef)
        .Arg(collector->ServedItems())
        .Arg(path)
        .Arg(DescribeListen(addresses, web.tls).c_str())
        .Arg(web.tls ? "on" : "off")
        .Arg(web.users.empty() ? "off" : "on");
    reportLog.Report(serving, ReportTagged);
    // systemd (Type=notify) learns that it listens, and, with a watchdog,
    // that its front can still serve.
    FrontLiveness liveness(front);
    SystemdNotify notify([&liveness](std::chrono::milliseconds timeout) {
      return liveness.Serves(timeout);
    });
    notify.Ready("Serving " + std::to_string(collector->ServedItems()) +
                 " items of " + path + " on " +
                 DescribeListen(addresses, web.tls) + ".");
    for (;;) {
      int signal = 0;
      if (sigwait(&hangup, &signal) != 0) continue;
      if (signal == SIGHUP) front.Reload(true);
      if (signal == SIGTERM) EndByTerminate();
    }
  }
  // The server's complaint is a message, not a template: its percent signs
  // are doubled so that it prints as it is.
  StrBuf detailText;
  detailText.Set(what.c_str());
  EscapePercents(detailText, 0);
  const ErrorDef exposerDetail = {ErrorDef::PlainCode(SeverityError),
                                  detailText.Text()};
  error.Add(exposerDetail);
  error.Add(exposerHeading);
  for (const ListenAddress &address : addresses) {
    const std::string problem = BindProblem(address);
    if (problem.empty()) continue;
    error.Add(cannotListen).Arg(address.text.c_str()).Arg(problem.c_str());
    break;
  }
  reportLog.Abort(error);
  return 255;
}
