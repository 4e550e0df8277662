// The collector following its monitor file through changes made by another
// party: shrinking, replacing, re-laying out, appending, removing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "exporter/mem_items_collectable.h"
#include "monitor/mon_item.h"
#include "monitor/monitor_registry.h"
#include "support/error/error.h"
#include "tests/common/bounded_loop.h"
#include "tests/common/count_text.h"
#include "tests/common/temp_dir.h"
#include "tests/exporter/families.h"
#include "tests/exporter/proto_reader.h"
#include "tests/monitor/entry_builder.h"

namespace {

const size_t kPage = 4096;

// Two items at the end of a three-page file, so that cutting the file to
// one page leaves their values on pages past its end.
std::string Original() {
  return EntryBuilder()
      .Integer(2, 2, "rt.a", 1)
      .Integer(3, 0, "rt.b", 2, 5)
      .Terminator()
      .PadFrontTo(3 * kPage)
      .bytes;
}

// Overwrites the file in place from offset 0 (same inode; longer bytes
// grow it, shorter ones leave the rest as it was).
void WriteInPlace(const std::string &path, const std::string &bytes) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0),
            static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// A whole file's `bytes` with a gauge entry `name` of `value` written over
// its terminator, and a terminator after it: what a writer appending an
// entry leaves.
std::string WithEntryAppended(std::string bytes, const std::string &name,
                              int64_t value) {
  bytes.resize(bytes.size() - 4);  // the terminator
  return EntryBuilder()
      .Raw(bytes.data(), bytes.size())
      .Integer(2, 0, name, value)
      .Terminator()
      .bytes;
}

// As `cp new file`: same inode, truncated, then written.
void CopyOver(const std::string &path, const std::string &bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
  close(fd);
}

void WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// As a server laying out a new file and renaming it into place.
void RenameOver(const std::string &path, const std::string &bytes) {
  const std::string fresh = path + ".new";
  WriteFile(fresh, bytes);
  ASSERT_EQ(rename(fresh.c_str(), path.c_str()), 0);
}

struct Outcome {
  std::vector<Family> items;
  double up;
  double attaches;
  double served;
};

Outcome Scrape(const MemItemsCollectable &collector) {
  const std::vector<MetricFamily> families = collector.Collect();
  return {Summarise(families),
          OwnValue(families, "viz_exporter_monitor_file_up"),
          OwnValue(families, "viz_exporter_monitor_file_attaches_total"),
          OwnValue(families, "viz_exporter_monitor_file_items")};
}

TEST(FollowTest, FileChangesAreServedFromTheNextScrape) {
  const std::vector<Family> original = {
      {"viz_rt_b_max", MetricType::Counter, 5},
      {"viz_rt_b", MetricType::Gauge, 2},
      {"viz_rt_a", MetricType::Counter, 1}};
  const std::string small =
      EntryBuilder().Integer(2, 0, "rt.c", 7).Terminator().bytes;
  const std::string renewed = EntryBuilder()
                                  .Integer(2, 2, "rt.a", 10)
                                  .Integer(3, 0, "rt.b", 20, 50)
                                  .Terminator()
                                  .bytes;
  const std::vector<Family> renewedFamilies = {
      {"viz_rt_b_max", MetricType::Counter, 50},
      {"viz_rt_b", MetricType::Gauge, 20},
      {"viz_rt_a", MetricType::Counter, 10}};
  struct Case {
    const char *what;
    std::function<void(const std::string &, const MemItemsCollectable &)>
        change;
    std::vector<Family> want;
    double up, attaches;
  } cases[] = {
      {"truncate to 0",
       [](const std::string &p, const MemItemsCollectable &) {
         ASSERT_EQ(truncate(p.c_str(), 0), 0);
       },
       {},
       0,
       1},
      {"truncate to one page",  // the values now lie past the end
       [](const std::string &p, const MemItemsCollectable &) {
         ASSERT_EQ(truncate(p.c_str(), kPage), 0);
       },
       {},
       0,
       1},
      {"copy a smaller file over",
       [&](const std::string &p, const MemItemsCollectable &) {
         CopyOver(p, small);
       },
       {{"viz_rt_c", MetricType::Gauge, 7}},
       1,
       2},
      {"rename a new file over",
       [&](const std::string &p, const MemItemsCollectable &) {
         RenameOver(p, renewed);
       },
       renewedFamilies, 1, 2},
      {"unlink",
       [](const std::string &p, const MemItemsCollectable &) {
         ASSERT_EQ(unlink(p.c_str()), 0);
       },
       {},
       0,
       1},
      {"unlink and re-create",
       [&](const std::string &p, const MemItemsCollectable &c) {
         ASSERT_EQ(unlink(p.c_str()), 0);
         EXPECT_EQ(Scrape(c).up, 0);
         WriteFile(p, renewed);
       },
       renewedFamilies, 1, 2},
      {"re-layout in place in another order",  // same inode, same size
       [](const std::string &p, const MemItemsCollectable &) {
         WriteInPlace(p, EntryBuilder()
                             .Integer(3, 0, "rt.b", 20, 50)
                             .Integer(2, 2, "rt.a", 30)
                             .Terminator()
                             .PadFrontTo(3 * kPage)
                             .bytes);
       },
       {{"viz_rt_a", MetricType::Counter, 30},
        {"viz_rt_b_max", MetricType::Counter, 50},
        {"viz_rt_b", MetricType::Gauge, 20}},
       1,
       2},
      {"append an entry",  // over the terminator, growing the file
       [](const std::string &p, const MemItemsCollectable &) {
         WriteInPlace(p, WithEntryAppended(Original(), "rt.new", 9));
       },
       {{"viz_rt_new", MetricType::Gauge, 9},
        {"viz_rt_b_max", MetricType::Counter, 5},
        {"viz_rt_b", MetricType::Gauge, 2},
        {"viz_rt_a", MetricType::Counter, 1}},
       1,
       2},
      {"shrink then regrow",
       [&](const std::string &p, const MemItemsCollectable &c) {
         ASSERT_EQ(truncate(p.c_str(), 0), 0);
         EXPECT_EQ(Scrape(c).up, 0);
         CopyOver(p, renewed);
       },
       renewedFamilies, 1, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.Write("monfile.mem", Original());
    MemItemsCollectable collector;
    Error error;
    ASSERT_TRUE(collector.Attach(path.c_str(), error));
    const Outcome before = Scrape(collector);
    ASSERT_EQ(before.items, original);
    ASSERT_EQ(before.up, 1);
    ASSERT_EQ(before.attaches, 1);

    c.change(path, collector);
    const Outcome after = Scrape(collector);
    EXPECT_EQ(after.items, c.want);
    EXPECT_EQ(after.up, c.up);
    EXPECT_EQ(after.attaches, c.attaches);
    double items = 0;  // a MonIntMax's "_max" family is not an item
    for (const Family &f : c.want) items += !f.name.ends_with("_max");
    EXPECT_EQ(after.served, items);
    // Nothing changes until the file does again.
    const Outcome again = Scrape(collector);
    EXPECT_EQ(again.items, c.want);
    EXPECT_EQ(again.attaches, c.attaches);
  }
}

TEST(FollowTest, AnEntryWrittenIntoTheFreeRoomIsServedFromTheNextScrape) {
  // A server that grows its file ahead of its entries writes a new one
  // over the terminator, into room already there: same inode, same size.
  TempDir dir;
  const std::string first =
      EntryBuilder().Integer(2, 0, "rt.a", 1).Terminator().bytes;
  const std::string path =
      dir.Write("monfile.mem", first + std::string(2 * kPage, '\0'));
  MemItemsCollectable collector;
  Error error;
  ASSERT_TRUE(collector.Attach(path.c_str(), error));
  const std::vector<Family> before = {{"viz_rt_a", MetricType::Gauge, 1}};
  ASSERT_EQ(Scrape(collector).items, before);
  WriteInPlace(path, WithEntryAppended(first, "rt.new", 9));
  const Outcome after = Scrape(collector);
  const std::vector<Family> want = {{"viz_rt_new", MetricType::Gauge, 9},
                                    {"viz_rt_a", MetricType::Gauge, 1}};
  EXPECT_EQ(after.items, want);
  EXPECT_EQ(after.served, 2);
  EXPECT_EQ(after.attaches, 2);
}

TEST(FollowTest, ADamagedFileServesItsSoundEntriesUntilItIsWhole) {
  TempDir dir;
  // A writer in the middle of its layout: no terminator yet.
  const std::string partial = EntryBuilder().Integer(2, 0, "rt.a", 4).bytes;
  const std::string path = dir.Write("monfile.mem", partial);
  MemItemsCollectable collector;
  Error error;
  ASSERT_TRUE(collector.Attach(path.c_str(), error));
  EXPECT_EQ(error.Severity(), SeverityWarning);
  Outcome o = Scrape(collector);
  EXPECT_EQ(o.items, (std::vector<Family>{{"viz_rt_a", MetricType::Gauge, 4}}));
  EXPECT_EQ(o.up, 0);
  EXPECT_EQ(o.attaches, 0);

  // The writer finishes: the next scrape serves the whole layout.
  WriteInPlace(path, EntryBuilder()
                         .Integer(2, 0, "rt.a", 4)
                         .Integer(2, 0, "rt.b", 6)
                         .Terminator()
                         .bytes);
  o = Scrape(collector);
  EXPECT_EQ(o.items, (std::vector<Family>{{"viz_rt_b", MetricType::Gauge, 6},
                                          {"viz_rt_a", MetricType::Gauge, 4}}));
  EXPECT_EQ(o.up, 1);
  EXPECT_EQ(o.attaches, 1);
}

int RegistrySize() {
  int n = 0;
  for (MonItem *item = MonitorRegistry::Head(); item; item = item->Next()) ++n;
  return n;
}

TEST(FollowTest, ADamagedFileIsWalkedAgainOnlyWhenItChanges) {
  TempDir dir;
  const std::string sound = EntryBuilder()
                                .Integer(2, 0, "rt.a", 4)
                                .Integer(2, 1, "", 1)
                                .Typeless(0)
                                .Integer(3, 0, "rt.b", 5, 6)
                                .bytes;
  const std::string path =
      dir.Write("monfile.mem", sound + EntryBuilder().Int32(99).bytes);
  MemItemsCollectable collector;
  Error error;
  ASSERT_TRUE(collector.Attach(path.c_str(), error));
  const int items = RegistrySize();
  for (int i = 0; i < 1000; ++i) {
    const Outcome o = Scrape(collector);
    ASSERT_EQ(o.up, 0);
    ASSERT_EQ(o.items.size(), 3u);  // rt.b_max, rt.b, rt.a
  }
  EXPECT_EQ(collector.Walks(), 1);
  EXPECT_EQ(RegistrySize(), items);

  // A value is not the layout: still no walk, and the new value is served.
  WriteInPlace(path, EntryBuilder().Integer(2, 0, "rt.a", 7).bytes);
  EXPECT_EQ(Scrape(collector).items.back(),
            (Family{"viz_rt_a", MetricType::Gauge, 7}));
  EXPECT_EQ(collector.Walks(), 1);

  // The damaged bytes change: walked again, and now whole.
  WriteInPlace(path, sound + EntryBuilder().Terminator().bytes);
  const Outcome whole = Scrape(collector);
  EXPECT_EQ(whole.up, 1);
  EXPECT_EQ(collector.Walks(), 2);
  EXPECT_EQ(RegistrySize(), items);
}

TEST(FollowTest, ReportsOfAFlappingFileAreWrittenOnceAMinuteForEachKind) {
  TempDir dir;
  const std::string a =
      EntryBuilder().Integer(2, 0, "rt.a", 1).Terminator().bytes;
  const std::string b =
      EntryBuilder().Integer(2, 0, "rt.b", 2).Terminator().bytes;
  const std::string path = dir.Write("monfile.mem", a);
  MemItemsCollectable collector;
  double now = 1000;
  collector.SetClock([&now] { return now; });
  Error error;
  ASSERT_TRUE(collector.Attach(path.c_str(), error));
  auto flap = [&](int times) {
    for (int i = 0; i < times; ++i) {
      RenameOver(path, i % 2 ? a : b);
      Scrape(collector);
      ASSERT_EQ(unlink(path.c_str()), 0);
      Scrape(collector);
    }
  };
  ::testing::internal::CaptureStderr();
  flap(10);
  now += MemItemsCollectable::kReportInterval - 1;
  flap(1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountOf(err, "\tMonitor file " + path + " attached again:"), 1)
      << err;
  EXPECT_EQ(CountOf(err, "\tMonitor file " + path + " is missing.\n"), 1)
      << err;

  // A minute on, each kind is written again with what was held back.
  now += 1;
  ::testing::internal::CaptureStderr();
  flap(1);
  err = ::testing::internal::GetCapturedStderr();
  const std::string heldBack =
      "\t10 reports like the following one were not written since the last "
      "was.\n\tMonitor file " +
      path;
  EXPECT_NE(err.find(heldBack + " attached again: 1 items served.\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(heldBack + " is missing.\n"), std::string::npos) << err;
  // Every attach is counted all the same.
  RenameOver(path, a);
  EXPECT_EQ(Scrape(collector).attaches, 1 + 12 + 1);
}

TEST(FollowTest, ASystemClockSetBackDoesNotSilenceReports) {
  TempDir dir;
  const std::string a =
      EntryBuilder().Integer(2, 0, "rt.a", 1).Terminator().bytes;
  const std::string path = dir.Write("monfile.mem", a);
  MemItemsCollectable collector;
  double wall = 100000, steady = 50;
  collector.SetClock([&wall] { return wall; }, [&steady] { return steady; });
  Error error;
  ASSERT_TRUE(collector.Attach(path.c_str(), error));
  auto vanish = [&] {
    ASSERT_EQ(unlink(path.c_str()), 0);
    Scrape(collector);
    RenameOver(path, a);
    Scrape(collector);
  };
  ::testing::internal::CaptureStderr();
  vanish();
  // The system clock is set back an hour; a minute passes.
  wall -= 3600;
  steady += MemItemsCollectable::kReportInterval;
  vanish();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountOf(err, "\tMonitor file " + path + " is missing.\n"), 2)
      << err;
}

TEST(FollowTest, TheLastChangeOfTheValuesIsStamped) {
  TempDir dir;
  const std::string path = dir.Write("monfile.mem", Original());
  MemItemsCollectable collector;
  double now = 1000;
  collector.SetClock([&now] { return now; });
  Error error;
  ASSERT_TRUE(collector.Attach(path.c_str(), error));
  auto stamp = [&] {
    return OwnValue(collector.Collect(),
                    "viz_exporter_monitor_file_last_change_timestamp_seconds");
  };
  struct Step {
    const char *what;
    std::function<void()> change;
    double stamped;
  } steps[] = {
      {"the attach", [] {}, 1000},
      {"no change", [] {}, 1000},
      {"a value changes",
       [&] {
         WriteInPlace(path, EntryBuilder()
                                .Integer(2, 2, "rt.a", 7)
                                .Integer(3, 0, "rt.b", 2, 5)
                                .Terminator()
                                .PadFrontTo(3 * kPage)
                                .bytes);
       },
       1020},
      {"no change again", [] {}, 1020},
      {"a new layout", [&] { RenameOver(path, Original()); }, 1040},
      {"its values stay", [] {}, 1040},
  };
  for (Step &s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    EXPECT_EQ(stamp(), s.stamped);
    now += 10;
  }
}

// Items of the file generation `gen`: names and values tell which
// generation and which item they come from.
std::string Generation(int gen, int items) {
  EntryBuilder b;
  for (int j = 0; j < items; ++j) {
    // Appended in steps: GCC 12 warns wrongly (-Wrestrict) about
    // "literal" + a temporary string at -O3.
    std::string name = "g";
    name += std::to_string(gen);
    name += ".i";
    name += std::to_string(j);
    b.Integer(2, 0, name, gen * 1000 + j);
  }
  return b.Terminator().PadFrontTo(2 * kPage).bytes;
}

TEST(FollowTest, ScrapesSurviveAWriterThatTruncatesAndRegrowsTheFile) {
  TempDir dir;
  const std::string path = dir.Write("monfile.mem", Generation(0, 40));
  MemItemsCollectable collector;
  Error error;
  ASSERT_TRUE(collector.Attach(path.c_str(), error));

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int round = 1; !stop; ++round) {
      const std::string bytes = Generation(round % 4, 40);
      if (round % 3 == 0) {
        RenameOver(path, bytes);
      } else {
        // A failed cut only makes the round a plain copy.
        (void)!truncate(path.c_str(), round % 2 ? 0 : kPage);
        CopyOver(path, bytes);
      }
    }
  });
  // Each served value belongs to its name: generation * 1000 + item, or 0
  // where a scrape met a file whose values were not yet written.
  std::atomic<int> bad{0}, scrapes{0};
  auto reader = [&] {
    scrapes += RepeatBounded(1000, 20, [&] {
      for (const Family &f : Summarise(collector.Collect())) {
        int gen = -1, item = -1;
        if (std::sscanf(f.name.c_str(), "viz_g%d_i%d", &gen, &item) != 2 ||
            (f.value != gen * 1000 + item && f.value != 0))
          ++bad;
      }
    });
  };
  // The same of the protobuf exposition, written beside the text.
  auto protoReader = [&] {
    scrapes += RepeatBounded(1000, 20, [&] {
      std::string bytes;
      collector.AppendProto(bytes);
      for (const ReadFamily &r : ProtoReader(bytes).Families()) {
        int gen = -1, item = -1;
        if (r.family.name.rfind("viz_exporter_", 0) == 0) continue;
        const double value = r.family.metric.at(0).gauge.value;
        if (std::sscanf(r.family.name.c_str(), "viz_g%d_i%d", &gen, &item) !=
                2 ||
            (value != gen * 1000 + item && value != 0))
          ++bad;
      }
    });
  };
  std::thread first(reader), second(reader), third(protoReader);
  first.join();
  second.join();
  third.join();
  stop = true;
  writer.join();
  EXPECT_EQ(bad, 0);
  EXPECT_GT(scrapes, 0);

  // Once the writer stops, the file's last layout is served whole.
  RenameOver(path, Generation(2, 40));
  const Outcome last = Scrape(collector);
  EXPECT_EQ(last.up, 1);
  EXPECT_EQ(last.items.size(), 40u);
}

// Where the protobuf exposition's counters say they started: with the file,
// and again when it is laid out anew in place, never when entries are only
// added to it or when the exporter starts again.
StartTime BirthOf(const std::string &path) {
  struct statx sx;
  EXPECT_EQ(statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx), 0);
  EXPECT_NE(sx.stx_mask & STATX_BTIME, 0u) << "no birth time here";
  return StartTime{true, sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
}

// The start time that every counter of the items has (each must).
StartTime CounterStart(const MemItemsCollectable &collector) {
  std::string bytes;
  collector.AppendProto(bytes);
  StartTime start;
  bool first = true;
  for (const ReadFamily &r : ProtoReader(bytes).Families()) {
    if (r.family.name.rfind("viz_exporter_", 0) == 0 ||
        r.family.type != MetricType::Counter)
      continue;
    EXPECT_TRUE(r.starts.at(0).known) << r.family.name;
    if (!first) {
      EXPECT_EQ(r.starts[0], start) << r.family.name;
    }
    start = r.starts[0];
    first = false;
  }
  EXPECT_FALSE(first) << "no counter";
  return start;
}

TEST(FollowTest, CountersStartWithTheFileAndAgainWhenItIsLaidOutAnew) {
  TempDir dir;
  const std::string first = EntryBuilder()
                                .Integer(2, 2, "rt.a", 1)
                                .Integer(3, 2, "rt.b", 2, 5)
                                .Terminator()
                                .bytes;
  const std::string room(2 * kPage, '\0');
  const std::string path = dir.Write("monfile.mem", first + room);
  double now = 0;
  MemItemsCollectable collector;
  collector.SetClock([&] { return now; });
  Error error;
  ASSERT_TRUE(collector.Attach(path.c_str(), error));
  const StartTime born = BirthOf(path);
  now = static_cast<double>(born.seconds) + 100;  // ahead of the file
  EXPECT_EQ(CounterStart(collector), born);

  // An entry added in the free room: the counters before it go on.
  now += 10;
  WriteInPlace(path, WithEntryAppended(first, "rt.c", 3));
  EXPECT_EQ(CounterStart(collector), born);
  const double lastIntact = now;

  // Laid out anew in place, other items first: the counters restarted
  // after the layout before was last read intact.
  const std::string relaid = EntryBuilder()
                                 .Integer(2, 2, "rt.z", 0)
                                 .Integer(2, 2, "rt.a", 0)
                                 .Terminator()
                                 .bytes;
  now += 10;
  WriteInPlace(path, relaid + std::string(64, '\0'));
  const StartTime restarted{true, static_cast<int64_t>(lastIntact), 0};
  EXPECT_EQ(CounterStart(collector), restarted);
  now += 10;
  EXPECT_EQ(CounterStart(collector), restarted);  // read again: unchanged

  // The same layout copied over it (same inode): nothing to tell a
  // restart by, so the start time stays.
  now += 10;
  CopyOver(path, relaid + room);
  EXPECT_EQ(CounterStart(collector), restarted);

  // A new file renamed into place: its own birth time.
  now += 10;
  RenameOver(path, first + room);
  const StartTime renewed = BirthOf(path);
  ASSERT_NE(renewed, born);
  EXPECT_EQ(CounterStart(collector), renewed);

  // An exporter started again on it: the same start time.
  MemItemsCollectable again;
  ASSERT_TRUE(again.Attach(path.c_str(), error));
  EXPECT_EQ(CounterStart(again), renewed);
}

}  // namespace
