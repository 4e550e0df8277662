// zidev-monfile: looks into a monitor file and plays a VIZ server that
// writes one.
//
//   zidev-monfile dump FILE                 every item, newest first
//   zidev-monfile create FILE [-n N]        lay out a server's counters
//   zidev-monfile simulate FILE [-r RATE] [-n N] [-e]
//                                           create, then update until SIGINT;
//                                           -e: a server that fails often
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "monitor/mem_items.h"
#include "monitor/monitor_registry.h"
#include "support/error/error.h"
#include "support/error/report_log.h"
#include "support/process/cmd_flags.h"
#include "support/process/signal_hub.h"
#include "support/str/number_parse.h"
#include "tools/monfile/server_counters.h"

namespace {

const ErrorDef usageDef = {ErrorDef::PlainCode(SeverityFatal),
                           "zidev-monfile dump FILE | create FILE [ -n N ] | "
                           "simulate FILE [ -r RATE ] [ -n N ] [ -e ]"};
const ErrorDef unknownCommand = {
    ErrorDef::MakeCode(SeverityError, 1, GenericUsage, 2, 10),
    "Unknown command '%command%'."};
const ErrorDef badCount = {
    ErrorDef::MakeCode(SeverityError, 2, GenericUsage, 2, 12),
    "-n %count%: the count of numbered items must be a number from 0 to "
    "%limit% (a file of about %megabytes% MB)."};
const ErrorDef cannotCreate = {
    ErrorDef::MakeCode(SeverityError, 1, GenericNone, 2, 11),
    "Cannot create monitor file %path%."};

const char usageText[] =
    "Usage:\n\n"
    "    zidev-monfile dump FILE\n"
    "    zidev-monfile create FILE [ -n N ]\n"
    "    zidev-monfile simulate FILE [ -r RATE ] [ -n N ] [ -e ]\n\n"
    "    dump      print every item of a monitor file: name, flags (octal),\n"
    "              value and max\n"
    "    create    lay out a new monitor file with a VIZ server's realtime\n"
    "              counters and N extra numbered items (default 0)\n"
    "    simulate  create the file, then update its items about RATE times\n"
    "              a second (default 100) until interrupted; a healthy\n"
    "              server, or with -e one that fails about one command in\n"
    "              six (the shipped VizErrorRateHigh alert then fires)\n";

// The most numbered items a file is laid out with: a 40-byte entry each,
// so about 400 MB, far beyond any server's counters.
constexpr int64_t kMaxExtra = 10000000;
constexpr int64_t kExtraEntryBytes = 40;

int64_t NumberFlag(const CmdFlags &flags, char letter, int64_t fallback) {
  const StrPtr *value = flags.GetValue(letter);
  int64_t number = fallback;
  if (value != nullptr) ParseInt64(value->Text(), number);
  return number;
}

// The -n count, checked before anything is made; a bad one ends the
// program with a report.
int ExtraCount(const CmdFlags &flags) {
  const StrPtr *value = flags.GetValue('n');
  if (value == nullptr) return 0;
  int64_t number = -1;
  if (!ParseInt64(value->Text(), number) || number < 0 || number > kMaxExtra) {
    Error error;
    error.Add(badCount)
        .Arg(value->Text())
        .Arg(kMaxExtra)
        .Arg(kMaxExtra * kExtraEntryBytes / 1000000);
    reportLog.Abort(error);
  }
  return static_cast<int>(number);
}

// Lays the counters out in a new file next to `path` and renames it into
// place, so that a reader never maps a half-written file.
bool CreateFile(const char *path, MemItems &items) {
  const std::string fresh = std::string(path) + ".new";
  unlink(fresh.c_str());
  if (!items.Create(fresh.c_str())) return false;
  return rename(fresh.c_str(), path) == 0;
}

int Dump(const char *path) {
  MemItems items;
  Error error;
  items.Attach(path, error);
  MonitorRegistry::Dump();
  std::fflush(stdout);
  if (error.Severity() > SeverityInfo) reportLog.Abort(error);
  return 0;
}

int Create(const char *path, int extra, bool simulate, int64_t rate,
           bool failing) {
  Error error;
  ServerCounters counters(extra, failing);
  MemItems items;
  if (!CreateFile(path, items)) {
    error.AddSystemError("create", path);
    error.Add(cannotCreate).Arg(path);
    reportLog.Abort(error);
  }
  if (!simulate) return 0;

  // An interrupt is only remembered, and the loop ends cleanly on it.
  signalHub.Defer();
  std::printf("simulating %s at %lld updates per second\n", path,
              static_cast<long long>(rate));
  std::fflush(stdout);
  std::mt19937_64 random(std::random_device{}());
  using Clock = std::chrono::steady_clock;
  const auto tick = std::chrono::milliseconds(10);
  double owed = 0;
  auto next = Clock::now();
  while (!signalHub.IsPending()) {
    owed += static_cast<double>(rate) / 100.0;
    for (; owed >= 1; owed -= 1) counters.Step(random);
    next += tick;
    std::this_thread::sleep_until(next);
  }
  signalHub.Resume();
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  reportLog.SetTag("zidev-monfile");
  Error error;
  if (argc < 2 || std::strcmp(argv[1], "-h") == 0 ||
      std::strcmp(argv[1], "--help") == 0) {
    if (argc < 2) {
      error.Add(usageDef);
      reportLog.Abort(error);
    }
    std::fputs(usageText, stdout);
    return 0;
  }
  const std::string command = argv[1];
  // The file comes first ("create FILE -n 10"); the flag parser wants
  // flags before arguments, so the file goes to the end.
  std::vector<StrPtr> words;
  for (int i = 2; i < argc; ++i) words.emplace_back(StrLit(argv[i]));
  if (!words.empty() && words[0].Text()[0] != '-')
    std::rotate(words.begin(), words.begin() + 1, words.end());
  int count = argc - 2;
  StrPtr *args = words.data();
  CmdFlags flags;
  const char *options =
      command == "dump" ? "" : (command == "create" ? "n#" : "n#r#e");
  if (command != "dump" && command != "create" && command != "simulate") {
    error.Add(unknownCommand).Arg(command.c_str());
    error.Add(usageDef);
    reportLog.Abort(error);
  }
  flags.Parse(count, args, options, ArgsOne, usageDef, error);
  reportLog.Abort(error);
  const char *path = args[0].Text();

  if (command == "dump") return Dump(path);
  const int extra = ExtraCount(flags);
  const int64_t rate = NumberFlag(flags, 'r', 100);
  return Create(path, extra, command == "simulate", rate,
                flags.GetValue('e') != nullptr);
}
