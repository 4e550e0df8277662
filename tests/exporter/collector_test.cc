#include <fcntl.h>
#include <gtest/gtest.h>
#include <prometheus/text_serializer.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "exporter/mem_items_collectable.h"
#include "monitor/mon_item.h"
#include "support/error/error.h"
#include "tests/common/temp_dir.h"
#include "tests/exporter/families.h"
#include "tests/monitor/entry_builder.h"

namespace {

// Attaches a collector to the given file bytes.
class CollectorTest : public ::testing::Test {
 protected:
  std::vector<Family> Attach(const std::string &bytes) {
    path = dir.Write("monfile.mem", bytes);
    Error e;
    EXPECT_TRUE(collector.Attach(path.c_str(), e));
    EXPECT_EQ(e.Severity(), SeverityEmpty);
    return Summarise(collector.Collect());
  }
  TempDir dir;
  std::string path;
  MemItemsCollectable collector;
};

TEST_F(CollectorTest, EmptyFileGivesNoFamilies) {
  EXPECT_TRUE(Attach(EntryBuilder().Terminator().bytes).empty());
}

TEST_F(CollectorTest, MappingTable) {
  // File order is reversed in the registry, so the families come last
  // entry first.
  const std::string bytes = EntryBuilder()
                                .Integer(3, 2, "max.counter", 5, 6)
                                .Integer(3, 0, "max.gauge", 3, 9)
                                .Integer(2, 2, "int.counter", 7)
                                .Integer(2, 0, "int.gauge", 8)
                                .Integer(2, 3, "both.bits", 1)
                                .Integer(3, 1, "no.export", 1, 1)
                                .Typeless(0)
                                .Integer(2, 0, "plain", 4)
                                .Terminator()
                                .bytes;
  const std::vector<Family> want = {
      {"viz_plain", MetricType::Gauge, 4},
      {"viz_int_gauge", MetricType::Gauge, 8},
      {"viz_int_counter", MetricType::Counter, 7},
      {"viz_max_gauge_max", MetricType::Counter, 9},
      {"viz_max_gauge", MetricType::Gauge, 3},
      {"viz_max_counter_max", MetricType::Counter, 6},
      {"viz_max_counter", MetricType::Counter, 5},
  };
  EXPECT_EQ(Attach(bytes), want);
}

TEST_F(CollectorTest, NamesAndValues) {
  const int64_t big = (int64_t{1} << 53) + 1;
  const std::string bytes =
      EntryBuilder()
          .Integer(2, 2, "rt.a.b", 4)
          .Integer(2, 0, "rt_a.b", 1)
          .Integer(2, 0, "nodots", big)
          .Integer(2, 2, "odd-chars.x y", -5)
          .Integer(2, 0, "line\nbreak\"quote\xc3\xa9:ok", 6)
          .Integer(3, 0, "pair", 7, 8)
          .Integer(2, 0, "pair.max", 9)
          .Integer(2, 0, "exporter.monitor.file.up", 3)
          .Terminator()
          .bytes;
  // Every byte a metric name cannot hold becomes "_". Of two families of
  // one name the first served wins: "rt_a.b" comes before "rt.a.b", and
  // "pair.max" before the "_max" family of "pair"; an item never takes the
  // name of one of the exporter's own families.
  const std::vector<Family> want = {
      {"viz_pair_max", MetricType::Gauge, 9},
      {"viz_pair", MetricType::Gauge, 7},
      {"viz_line_break_quote__:ok", MetricType::Gauge, 6},
      {"viz_odd_chars_x_y", MetricType::Counter, -5},          // not clamped
      {"viz_nodots", MetricType::Gauge, std::ldexp(1.0, 53)},  // rounded
      {"viz_rt_a_b", MetricType::Gauge, 1},
  };
  EXPECT_EQ(Attach(bytes), want);
  // The serialised output is sound for a Prometheus text parser: one
  // family of each name.
  const std::string text =
      prometheus::TextSerializer().Serialize(collector.Collect());
  EXPECT_EQ(text.find("\nviz_exporter_monitor_file_up 3"), std::string::npos);
  EXPECT_NE(text.find("\nviz_exporter_monitor_file_up 1\n"), std::string::npos);
}

TEST_F(CollectorTest, ANameMetTwiceIsServedOnceWhereAndAsItsFirstEntrySays) {
  // One item for both entries of "twice": bound to the last one (its
  // value), served in the place and with the type of the first.
  const std::string bytes = EntryBuilder()
                                .Integer(2, 0, "twice", 1)
                                .Integer(2, 0, "other", 2)
                                .Integer(2, 2, "twice", 3)
                                .Terminator()
                                .bytes;
  const std::vector<Family> want = {{"viz_other", MetricType::Gauge, 2},
                                    {"viz_twice", MetricType::Gauge, 3}};
  EXPECT_EQ(Attach(bytes), want);
}

TEST_F(CollectorTest, TheItemCountCountsOnlyTheItemsServed) {
  // "rt.a" and "rt_a" come to one name (the later in the file is served),
  // and the last one to one of the exporter's own: the two not served are
  // not counted.
  const std::string bytes = EntryBuilder()
                                .Integer(2, 0, "rt.a", 1)
                                .Integer(2, 0, "rt_a", 2)
                                .Integer(2, 0, "rt.b", 3)
                                .Integer(2, 0, "exporter.monitor.file.up", 4)
                                .Terminator()
                                .bytes;
  const std::vector<Family> want = {{"viz_rt_b", MetricType::Gauge, 3},
                                    {"viz_rt_a", MetricType::Gauge, 2}};
  EXPECT_EQ(Attach(bytes), want);
  EXPECT_EQ(OwnValue(collector.Collect(), "viz_exporter_monitor_file_items"),
            2);
}

TEST_F(CollectorTest, ValuesAreReadLiveAtEveryCall) {
  Attach(EntryBuilder().Integer(3, 2, "live", 1, 1).Terminator().bytes);
  const int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  void *map = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  int64_t *values = reinterpret_cast<int64_t *>(static_cast<char *>(map) + 16);
  values[0] = 41;
  values[1] = 99;
  EXPECT_EQ(Summarise(collector.Collect()),
            (std::vector<Family>{{"viz_live_max", MetricType::Counter, 99},
                                 {"viz_live", MetricType::Counter, 41}}));
  munmap(map, 4096);
  close(fd);
}

TEST_F(CollectorTest, TextExposition) {
  Attach(EntryBuilder()
             .Integer(2, 0, "rt.sessions", 3)
             .Integer(3, 2, "rt.cmds", 12, 40)
             .Terminator()
             .bytes);
  const std::string text =
      prometheus::TextSerializer().Serialize(collector.Collect());
  EXPECT_EQ(text.substr(0, text.find("# HELP viz_exporter_")),
            "# TYPE viz_rt_cmds_max counter\n"
            "viz_rt_cmds_max 40\n"
            "# TYPE viz_rt_cmds counter\n"
            "viz_rt_cmds 12\n"
            "# TYPE viz_rt_sessions gauge\n"
            "viz_rt_sessions 3\n");
}

// AppendText from several threads at once (as overlapping collections and
// a one-shot reader may call it): each gets the whole text, whether it
// has the kept value buffer or one of its own.
TEST_F(CollectorTest, TextWrittenFromSeveralThreadsAtOnceIsWhole) {
  EntryBuilder b;
  for (int i = 0; i < 500; ++i) b.Integer(2, 0, "n." + std::to_string(i), i);
  Attach(b.Terminator().bytes);
  std::string want;
  collector.AppendText(want);
  std::vector<std::string> got(4);
  std::vector<std::thread> threads;
  for (std::string &text : got) {
    threads.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        text.clear();
        collector.AppendText(text);
        if (text != want) return;
      }
    });
  }
  for (std::thread &t : threads) t.join();
  for (const std::string &text : got) EXPECT_EQ(text, want);
}

TEST_F(CollectorTest, OnlyItemsOfTheFileAreServed) {
  Attach(EntryBuilder().Integer(2, 0, "from.file", 1).Terminator().bytes);
  new MonInteger("made.later", 0, 6);  // on the registry, not in the file
  const std::vector<Family> want = {{"viz_from_file", MetricType::Gauge, 1}};
  EXPECT_EQ(Summarise(collector.Collect()), want);
}

}  // namespace
