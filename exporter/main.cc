// zidev-prometheus-exporter: publishes the realtime counters of a VIZ
// server's monitor file to Prometheus on HTTP "/metrics".
#include <prometheus/exposer.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "exporter/legal_text.h"
#include "exporter/mem_items_collectable.h"
#include "support/error/error.h"
#include "support/error/message_template.h"
#include "support/error/report_log.h"
#include "support/process/cmd_flags.h"
#include "support/process/version_stamp.h"

namespace {

const char reportTag[] = "Tarnwick Realtime Monitoring Prometheus Exporter";
const char flagOptions[] = "L:hlV";
const char defaultListen[] = "0.0.0.0:8080";
const char defaultMonitorFile[] = "monfile.mem";
const char metricsPath[] = "/metrics";
constexpr int httpThreads = 2;

const ErrorDef usageDef = {
    0x40000000,
    "zidev-prometheus-exporter [ -h [ -l ] ] [ -V ] [ -L port ] [ monfile.mem ]"};
const ErrorDef legalDef = {0x10000000, legalText};
const ErrorDef exposerHeading = {0x30000000,
                                 "Exception thrown by Prometheus Exposer:"};

const char usageText[] =
    "Usage:\n\n    vxmon-prometheus-exporter [ -h [ -l ] ] [ -V ] [ -L port ] "
    "[ monfile.mem ]\n\n    Options:\n\t-h\t\tprint this message\n\t-h -l\t\t"
    "print this message and legal information\n\t-V\t\tprint version\n\t-L "
    "port\t\tport on which to start the HTTP server\n\n    The single "
    "argument provided to vxmon-prometheus-exporter is\n    the path to "
    "VIZ's rt.monitorfile shared memory file (defaults\n    to monfile.mem "
    "in the current working directory).\n";

// Serves the collector until the process is ended; returns only when the
// exposer could not be made, with its exception's text in `what`.
void Serve(const std::string &listen,
           const std::shared_ptr<MemItemsCollectable> &collector,
           std::string &what) {
  try {
    prometheus::Exposer exposer(listen, httpThreads);
    exposer.RegisterCollectable(std::weak_ptr<prometheus::Collectable>(collector),
                                metricsPath);
    for (;;) sleep(1000);
  } catch (const std::exception &e) {
    what = e.what();
  }
}

}  // namespace

int main(int argc, char **argv) {
  reportLog.SetTag(reportTag);

  Error error;
  std::vector<StrPtr> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(StrLit(argv[i]));
  int count = argc - 1;
  StrPtr *args = words.data();
  CmdFlags flags;
  flags.Parse(count, args, flagOptions, ArgsNone | ArgsOne, usageDef, error);
  reportLog.Abort(error);

  if (flags.GetValue('h') != nullptr) {
    std::puts(usageText);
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
  if (flags.GetValue('V') != nullptr) {
    StrBuf banner;
    versionStamp.Banner(banner, 0);
    std::printf("%s", banner.Text());
    return 0;
  }

  const StrPtr *listenFlag = flags.GetValue('L');
  const std::string listen = listenFlag != nullptr
                                 ? std::string(listenFlag->Text(), listenFlag->Length())
                                 : defaultListen;

  auto collector = std::make_shared<MemItemsCollectable>();
  const char *path = count > 0 ? args[0].Text() : defaultMonitorFile;
  if (!collector->Attach(path, error)) reportLog.Abort(error);
  if (error.Severity() > SeverityInfo) {
    // A damaged file is being laid out or was cut short: its sound entries
    // are served, and every scrape looks at it again.
    reportLog.Report(error, ReportTagged);
    error.Reset();
  }

  std::string what;
  Serve(listen, collector, what);
  // The exception's text is a message, not a template: its percent signs
  // are doubled so that it prints as it is.
  StrBuf detailText;
  detailText.Set(what.c_str());
  EscapePercents(detailText, 0);
  const ErrorDef exposerDetail = {0x30000000, detailText.Text()};
  error.Add(exposerDetail);
  error.Add(exposerHeading);
  reportLog.Abort(error);
  return 255;
}
