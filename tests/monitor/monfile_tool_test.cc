// The zidev-monfile tool, run as a program.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "monitor/mem_items.h"
#include "monitor/mon_item.h"
#include "monitor/monitor_registry.h"
#include "support/error/error.h"
#include "tests/common/exporter_process.h"
#include "tests/common/temp_dir.h"
#include "tests/monitor/entry_builder.h"

namespace {

const std::string tool = MONFILE_BINARY;

// Relative file names in args are resolved against dir. The exit check matters because status
// means little for a program killed by a signal.
Finished RunTool(const std::vector<std::string> &args, const std::string &dir) {
  const Finished r = RunToEnd(tool, args, dir);
  EXPECT_TRUE(r.exited);
  return r;
}

// The numbered items asked for with -n 2 are listed ahead of the nine built-in ones, highest
// number first. The whole text is compared, so adding a built-in item, or changing a flag or the
// order, means changing this list and the count of 14 further down.
TEST(MonfileToolTest, DumpOfACreatedFileListsEveryItem) {
  TempDir dir;
  ASSERT_EQ(RunTool({"create", "new.mem", "-n", "2"}, dir.path()).status, 0);
  const Finished dump = RunTool({"dump", "new.mem"}, dir.path());
  EXPECT_EQ(dump.status, 0);
  EXPECT_EQ(dump.err, "");
  EXPECT_EQ(dump.out,
            "rt.load.item.1 (flags 0) 0\n"
            "rt.load.item.0 (flags 0) 0\n"
            "rt.internal.heartbeat (flags 1) 0\n"
            "rt.errors (flags 2) 0\n"
            "rt.locks.waited (flags 2) 0\n"
            "rt.locks.held (flags 0) 0 max -1\n"
            "rt.net.bytes.out (flags 2) 0\n"
            "rt.net.bytes.in (flags 2) 0\n"
            "rt.sessions.active (flags 0) 0 max -1\n"
            "rt.commands.completed (flags 2) 0\n"
            "rt.commands.running (flags 0) 0 max -1\n");
}

TEST(MonfileToolTest, DumpOfADamagedFileReportsTheDamage) {
  TempDir dir;
  // The good entry takes 8 bytes of header, 8 for "good" with its NUL and padding, and 8 of value,
  // so the next one starts at offset 24. That one ends after "cut" with no NUL.
  dir.Write("bad.mem", EntryBuilder()
                           .Integer(2, 2, "good", 7)
                           .Int32(3)
                           .Int32(0)
                           .Text("cut")
                           .bytes);
  const Finished dump = RunTool({"dump", "bad.mem"}, dir.path());
  // Damage makes the exit status 255 even though the entries ahead of it are still printed.
  EXPECT_EQ(dump.status, 255);
  EXPECT_EQ(dump.out, "good (flags 2) 7\n");
  EXPECT_EQ(dump.err,
            "zidev-monfile warning:\n\tMonitor file bad.mem is damaged at "
            "offset 24: entry name runs past the end.\n");
}

// Help that was asked for goes to standard output with status 0; a bad command line goes to
// standard error with status 255.
TEST(MonfileToolTest, UsageAndBadCommandLines) {
  TempDir dir;
  for (const char *flag : {"-h", "--help"}) {
    const Finished help = RunTool({flag}, dir.path());
    EXPECT_EQ(help.status, 0) << flag;
    EXPECT_NE(help.out.find("zidev-monfile simulate FILE"), std::string::npos);
  }
  const std::string usage =
      "\tzidev-monfile dump FILE | create FILE [ -n N ] | simulate FILE [ -r "
      "RATE ] [ -n N ] [ -e ]\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "zidev-monfile error:\n" + usage},
      {{"frob", "x"},
       "zidev-monfile error:\n" + usage + "\tUnknown command 'frob'.\n"},
      {{"create"},
       "zidev-monfile error:\n" + usage +
           "\tMissing/wrong number of arguments.\n"},
      {{"create", "x.mem", "-n", "-3"},
       "zidev-monfile error:\n" + usage +
           "\tOption: -n needs a non-negative integer argument.\n"},
      // Counts that would make a file beyond any server's: refused before
      // anything is made (99999999999 once grew until the kernel killed it).
      {{"create", "x.mem", "-n", "99999999999"},
       "zidev-monfile error:\n\t-n 99999999999: the count of numbered items "
       "must be a number from 0 to 10000000 (a file of about 400 MB).\n"},
      {{"simulate", "x.mem", "-n", "10000001"},
       "zidev-monfile error:\n\t-n 10000001: the count of numbered items "
       "must be a number from 0 to 10000000 (a file of about 400 MB).\n"},
      {{"dump", "/no/such"},
       "zidev-monfile error:\n\topen: /no/such: No such file or directory\n"},
      {{"create", "/no/such/dir/x.mem"},
       "zidev-monfile error:\n\tCannot create monitor file "
       "/no/such/dir/x.mem.\n"
       "\tcreate: /no/such/dir/x.mem: No such file or directory\n"},
  };
  for (const Case &c : cases) {
    const Finished r = RunTool(c.args, dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, c.err);
    // 256 << 10 KiB is 256 MiB, well under the 400 MB or so that a file at the permitted limit
    // would take, so a count refused only after building the items would be noticed.
    EXPECT_LT(r.maxRssKiB, 256 << 10);  // nothing large was made
  }
  // Three of the cases name x.mem in this directory; a refusal must come before the file is
  // created.
  EXPECT_FALSE(std::ifstream(dir.File("x.mem")).good());
}

// Reads every exported value of the file by attaching it afresh in a
// child process (each attach needs a fresh registry).
std::map<std::string, std::pair<int64_t, int64_t>> Snapshot(
    const std::string &path) {
  const ChildResult r = RunInChild([&] {
    MemItems items;
    Error error;
    // A true result is not enough: Attach can succeed and still leave a warning, and here that
    // counts as a failure too.
    if (!items.Attach(path.c_str(), error) ||
        error.Severity() != SeverityEmpty) {
      std::printf("attach failed\n");
      return;
    }
    for (MonItem *item = MonitorRegistry::Head(); item; item = item->Next()) {
      // Holds only while the file has no typeless items, as the cast is not checked against the
      // type code.
      const auto *integer = static_cast<MonInteger *>(item);
      // Items without a max report 0 here, so the second number is meaningful only for names known
      // to have one.
      const int64_t max = item->TypeCode() == MonTypeIntMax
                              ? static_cast<MonIntMax *>(item)->Max()
                              : 0;
      std::printf("%s %lld %lld\n", item->NameText(),
                  static_cast<long long>(integer->Value()),
                  static_cast<long long>(max));
    }
  });
  // Item names contain no blanks, so each line splits into three fields. The failure message does
  // not parse as such a line and would leave the map empty, hence the separate check for it below.
  std::map<std::string, std::pair<int64_t, int64_t>> values;
  std::istringstream in(r.out);
  std::string name;
  long long value, max;
  while (in >> name >> value >> max) values[name] = {value, max};
  EXPECT_EQ(r.out.find("attach failed"), std::string::npos);
  return values;
}

// The accepted ranges, at most 2 % and 8 to 30 %, keep clear of the 5 % threshold on both sides,
// so random variation in the simulation does not blur the two modes.
TEST(MonfileToolTest, TheSimulatedServerIsHealthyUnlessToldToFail) {
  // The shipped VizErrorRateHigh alert fires above 5 % of commands.
  struct Case {
    const char *what;
    std::vector<std::string> flags;
    double least, most;  // errors per completed command
  } cases[] = {
      {"healthy", {}, 0.0, 0.02},
      {"failing (-e)", {"-e"}, 0.08, 0.3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.File("sim.mem");
    std::vector<std::string> args = {"simulate", "sim.mem", "-r", "20000"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Program simulator(tool, args, dir.path(), "simulator");
    // Waits up to 200 * 50 ms = 10 s for the simulator to publish its file.
    for (int i = 0; i < 200 && TempDir::Read(path).empty(); ++i) usleep(50000);
    ASSERT_FALSE(TempDir::Read(path).empty());
    std::map<std::string, std::pair<int64_t, int64_t>> values;
    // Until a few thousand commands have completed (bounded).
    for (int i = 0; i < 100; ++i) {
      values = Snapshot(path);
      // A name absent from the snapshot is created as 0 by the lookup, so the loop simply goes on.
      // At 3000 commands the healthy limit of 2 % still allows 60 errors, enough for a steady
      // ratio.
      if (values["rt.commands.completed"].first >= 3000) break;
      usleep(100000);
    }
    const double completed =
        static_cast<double>(values["rt.commands.completed"].first);
    ASSERT_GE(completed, 3000);
    // Both numbers come from the same snapshot; mixing snapshots would skew the ratio while the
    // simulator runs on.
    const double ratio =
        static_cast<double>(values["rt.errors"].first) / completed;
    EXPECT_GE(ratio, c.least);
    EXPECT_LE(ratio, c.most);
  }
}

TEST(MonfileToolTest, SimulateMovesValuesAndKeepsTheFileAttachable) {
  TempDir dir;
  const std::string path = dir.File("sim.mem");
  Program simulator(tool, {"simulate", "sim.mem", "-r", "5000", "-n", "5"},
                    dir.path(), "simulator");
  // The file appears once it is fully laid out.
  for (int i = 0; i < 200 && TempDir::Read(path).empty(); ++i) usleep(50000);
  ASSERT_FALSE(TempDir::Read(path).empty());

  std::map<std::string, std::pair<int64_t, int64_t>> first = Snapshot(path),
                                                     last;
  // Nine built-in items plus the five from -n 5.
  ASSERT_EQ(first.size(), 14u);
  // The highest value and max seen in earlier snapshots: a max never falls
  // below them. (Within one snapshot the value may run ahead of its max,
  // as an update and the raise of the max are two steps.)
  std::map<std::string, int64_t> seen;
  for (int round = 0; round < 5; ++round) {
    usleep(100000);
    last = Snapshot(path);
    ASSERT_EQ(last.size(), 14u);
    for (const char *withMax :
         {"rt.commands.running", "rt.sessions.active", "rt.locks.held"}) {
      const auto [value, max] = last[withMax];
      // The first round has nothing to compare with and only records a baseline.
      if (seen.count(withMax)) {
        EXPECT_GE(max, seen[withMax]) << withMax;
      }
      // The value is remembered as well as the max. If a snapshot catches value 12 with max 11,
      // the max in the next one must be at least 12.
      seen[withMax] = std::max({seen[withMax], value, max});
    }
  }
  // Compares against the snapshot taken before the rounds, which proves that the counter moved
  // while readers were attaching.
  EXPECT_GT(last["rt.commands.completed"].first,
            first["rt.commands.completed"].first);
  EXPECT_GT(last["rt.net.bytes.in"].first, 0);

  simulator.Signal(SIGINT);
  ASSERT_TRUE(simulator.Wait(30));
  // SIGINT kills a process that does not handle it, so a normal exit shows that the simulator
  // caught the signal. The exit status is only worth reading after this.
  EXPECT_TRUE(simulator.exited);
  EXPECT_EQ(simulator.exitStatus, 0);  // an interrupt ends it cleanly
}

}  // namespace
