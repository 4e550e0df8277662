// The exposition text written without prometheus-cpp's TextSerializer must
// be the serialiser's own, byte for byte: for any families (AppendFamilies)
// and for the collector's direct writing (AppendText) on a table of
// monitor files. And once warm, writing a scrape of an unchanged file
// allocates nothing.
#include "exporter/web/text_writer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/summary.h>
#include <prometheus/text_serializer.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench/alloc_counter.h"
#include "exporter/mem_items_collectable.h"
#include "exporter/process_metrics.h"
#include "exporter/web/metrics_answer.h"
#include "exporter/web/serving_families.h"
#include "exporter/web/shared_collection.h"
#include "exporter/web/text_part.h"
#include "support/error/error.h"
#include "tests/common/http_client.h"
#include "tests/common/temp_dir.h"
#include "tests/exporter/serialiser_cases.h"
#include "tests/monitor/entry_builder.h"

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

TEST(TextWriterTest, WritesWhatTheSerialiserWrites) {
  for (const auto &families : SerialiserCases()) {
    const std::string want = prometheus::TextSerializer().Serialize(families);
    std::string got = "kept ";
    AppendFamilies(got, families);
    EXPECT_EQ(got, "kept " + want);
  }
}

// Integer values: the bytes AppendValue writes for their double, and their
// count, at every power of ten and around 2^53 and the int64 limits.
TEST(TextWriterTest, IntegerValuesAreWrittenAndCountedAsDoubles) {
  std::vector<int64_t> values = {0,
                                 (int64_t{1} << 53) - 1,
                                 int64_t{1} << 53,
                                 (int64_t{1} << 53) + 1,
                                 std::numeric_limits<int64_t>::max(),
                                 std::numeric_limits<int64_t>::min()};
  int64_t power = 1;
  for (int exponent = 0; exponent <= 18; ++exponent) {
    for (const int64_t v : {power - 1, power, power + 1}) {
      values.push_back(v);
      values.push_back(-v);
    }
    if (exponent < 18) power *= 10;
  }
  for (const int64_t v : values) {
    std::string want;
    AppendValue(want, static_cast<double>(v));
    char text[kMaxIntegerValueText];
    const std::string got(text, WriteIntegerValue(text, v));
    EXPECT_EQ(got, want) << v;
    EXPECT_EQ(IntegerValueLength(v), want.size()) << v;
  }
}

TEST(TextWriterTest, HelpTextIsEscapedAsTheFormatAsks) {
  // A backslash and a line feed are escaped (prometheus-cpp 1.0.1 writes
  // them raw, and a raw line feed would start a line of its own); a quote
  // is not.
  std::string out;
  AppendFamilyHead(out, "x", "a\\b\nc\"d", MetricType::Gauge);
  EXPECT_EQ(out, "# HELP x a\\\\b\\nc\"d\n# TYPE x gauge\n");
}

// The whole text of `part`, read `piece` bytes at a time from a new
// cursor, as an answer is sent.
std::string File(const std::vector<std::pair<std::string, int64_t>> &items) {
  EntryBuilder b;
  for (const auto &[name, value] : items) b.Integer(2, 2, name, value);
  return b.Terminator().bytes;
}

TEST(TextWriterTest, TheCollectorWritesWhatItsFamiliesSerialiseTo) {
  for (const std::string &bytes : CollectorFiles()) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    TempDir dir;
    const std::string path = dir.Write("monfile.mem", bytes);
    MemItemsCollectable collector;
    collector.SetClock([] { return 1700000000.5; });
    Error e;
    ASSERT_TRUE(collector.Attach(path.c_str(), e));
    const std::string want =
        prometheus::TextSerializer().Serialize(collector.Collect());
    std::string got;
    collector.AppendText(got);
    EXPECT_EQ(got, want);
    // The same bytes as a part of an answer: as long as it says, whatever
    // the pieces it is read in (a family cut anywhere, or larger than a
    // piece).
    std::unique_ptr<TextPart> part;
    ASSERT_TRUE(collector.CollectPart(part));
    EXPECT_EQ(part->Size(), want.size());
    for (const size_t piece : {1, 7, 100, 65536})
      EXPECT_EQ(ReadInPieces(*part, piece), want) << piece;
  }
  // A missing file: no values, the exporter's own families alike.
  TempDir dir;
  const std::string path = dir.Write("monfile.mem", File({{"a", 1}}));
  MemItemsCollectable collector;
  Error e;
  ASSERT_TRUE(collector.Attach(path.c_str(), e));
  std::remove(path.c_str());
  const std::string want =
      prometheus::TextSerializer().Serialize(collector.Collect());
  std::string got;
  collector.AppendText(got);
  EXPECT_EQ(got, want);
  EXPECT_NE(got.find("\nviz_exporter_monitor_file_up 0\n"), std::string::npos);
}

// An item larger than the piece it is written in is staged whole; a
// worker that wrote it lets the copy go, so that no worker keeps the
// longest name it ever served (512 workers of a 1 MiB name would hold
// half a gigabyte).
TEST(TextWriterTest, NoWorkerKeepsTheCopyOfALongName) {
  TempDir dir;
  const std::string path = dir.Write(
      "monfile.mem", EntryBuilder()
                         .Integer(2, 0, "short", 1)
                         .Integer(3, 2, std::string(1000000, 'm'), 5, 6)
                         .Integer(2, 0, "last", 2)
                         .Terminator()
                         .bytes);
  MemItemsCollectable collector;
  Error e;
  ASSERT_TRUE(collector.Attach(path.c_str(), e));
  std::unique_ptr<TextPart> part;
  ASSERT_TRUE(collector.CollectPart(part));
  int64_t kept = -1;
  size_t written = 0;
  // A worker of its own: what it keeps once the answer is written.
  std::thread worker([&] {
    std::vector<char> piece(65536);
    const int64_t before = bench::liveBytes.load();
    TextCursor cursor;
    for (size_t n; (n = part->Write(cursor, piece.data(), piece.size())) > 0;)
      written += n;
    kept = bench::liveBytes.load() - before;
  });
  worker.join();
  EXPECT_EQ(written, part->Size());
  EXPECT_GT(written, 2000000u);  // the name twice: its TYPE line and sample
  EXPECT_LT(kept, 64 << 10);
}

// The front's own families, written directly, read as a prometheus-cpp
// registry holding the same metrics serialises: kinds in the registry's
// order (counters, gauges, summaries), each in the order added.
TEST(TextWriterTest, ServingFamiliesWriteWhatARegistryWould) {
  prometheus::Registry registry;
  ServingFamilies own;
  const prometheus::Summary::Quantiles quantiles{{0.5, 0.05}, {0.99, 0.001}};
  prometheus::Gauge &gauge =
      prometheus::BuildGauge().Name("g").Help("a gauge").Register(registry).Add(
          {});
  prometheus::Gauge &ownGauge = own.AddGauge("g", "a gauge");
  prometheus::Summary &summary = prometheus::BuildSummary()
                                     .Name("s")
                                     .Help("a summary")
                                     .Register(registry)
                                     .Add({}, quantiles);
  prometheus::Summary &ownSummary = own.AddSummary("s", "a summary", quantiles);
  prometheus::Counter &counter = prometheus::BuildCounter()
                                     .Name("c_total")
                                     .Help("a counter")
                                     .Register(registry)
                                     .Add({});
  prometheus::Counter &ownCounter = own.AddCounter("c_total", "a counter");
  gauge.Set(-2.5);
  ownGauge.Set(-2.5);
  counter.Increment(1e17);
  ownCounter.Increment(1e17);
  for (int i = 1; i <= 100; ++i) {
    summary.Observe(i * 1.5);
    ownSummary.Observe(i * 1.5);
  }
  std::string text;
  own.AppendText(text);
  EXPECT_EQ(text, prometheus::TextSerializer().Serialize(registry.Collect()));
  EXPECT_EQ(text, prometheus::TextSerializer().Serialize(own.Collect()));
}

// The process families: written and serialised alike, but for values that
// move between two readings (CPU time, memory).
TEST(TextWriterTest, ProcessFamiliesWriteWhatTheySerialiseTo) {
  const ProcessMetrics process;
  auto shape = [](const std::string &text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      out += line[0] == '#' ? line : line.substr(0, line.rfind(' '));
      out += '\n';
      at = end + 1;
    }
    return out;
  };
  std::string text;
  process.AppendText(text);
  EXPECT_NE(text.find("# TYPE process_open_fds gauge\nprocess_open_fds "),
            std::string::npos);
  EXPECT_EQ(shape(text),
            shape(prometheus::TextSerializer().Serialize(process.Collect())));
}

// /proc/net/netstat's IpExt lines read exactly: each number from the
// numbers line that follows the names, in the names' places; any other
// text (the two cases a review found among them) is no reading at all.
TEST(ProcessMetricsTest, TheNetstatReadingIsExact) {
  const std::string tcp = "TcpExt: A B\nTcpExt: 1 2\n";
  const struct {
    const char *what;
    std::string text;
    bool read;
    double in, out;
  } cases[] = {
      {"as the kernel writes it",
       tcp + "IpExt: InNoRoutes InOctets OutOctets\nIpExt: 0 1500 2500\n", true,
       1500, 2500},
      {"the largest number",
       "IpExt: InOctets OutOctets\nIpExt: "
       "18446744073709551615 7\n",
       true, 18446744073709551615.0, 7},
      {"a name twice", "IpExt: InOctets InOctets\nIpExt: 1 2\n", false, 0, 0},
      {"InOctets twice beside OutOctets",
       "IpExt: InOctets OutOctets InOctets\nIpExt: 1 2 3\n", false, 0, 0},
      {"a numbers line shorter than the names",
       "IpExt: InOctets X OutOctets\nIpExt: 1 2\nMPTcpExt: 7 8\n", false, 0, 0},
      {"a numbers line longer than the names",
       "IpExt: InOctets OutOctets\nIpExt: 1 2 3\n", false, 0, 0},
      {"a number past 64 bits",
       "IpExt: InOctets OutOctets\nIpExt: 18446744073709551616 2\n", false, 0,
       0},
      {"a number that is not a number",
       "IpExt: InOctets OutOctets\nIpExt: 12x 2\n", false, 0, 0},
      {"a negative number", "IpExt: InOctets OutOctets\nIpExt: -1 2\n", false,
       0, 0},
      {"no numbers line", "IpExt: InOctets OutOctets\n", false, 0, 0},
      {"the numbers not right after the names",
       "IpExt: InOctets OutOctets\nTcpExt: 1 2\nIpExt: 3 4\n", false, 0, 0},
      {"IpExt only inside a line", "XIpExt: InOctets OutOctets\nIpExt: 1 2\n",
       false, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    double in = -1, out = -1;
    EXPECT_EQ(ParseIpExtOctets(c.text.c_str(), in, out), c.read);
    EXPECT_EQ(in, c.read ? c.in : -1);
    EXPECT_EQ(out, c.read ? c.out : -1);
  }
}

// The network counters are read at most once a second: scrapes within it
// share a reading, and the next one after it sees the traffic between.
TEST(TextWriterTest, NetworkCountersAreReadAtMostOncePerInterval) {
  double now = 100;
  const ProcessMetrics process([&] { return now; });
  auto received = [&] {
    std::string text;
    process.AppendText(text);
    const std::string name = "\nprocess_network_receive_bytes_total ";
    const size_t at = text.find(name);
    if (at == std::string::npos) return -1.0;
    return std::atof(text.c_str() + at + name.size());
  };
  const double first = received();
  if (first < 0) GTEST_SKIP() << "no IpExt counters here";
  // Traffic over loopback: 32 kB to a listener that never accepts.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), size), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(
      getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size), 0);
  const int client = ConnectLoopback(ntohs(address.sin_port));
  ASSERT_GE(client, 0);
  const std::string bytes(32768, 'x');
  EXPECT_EQ(send(client, bytes.data(), bytes.size(), 0),
            static_cast<ssize_t>(bytes.size()));
  close(client);
  close(listener);
  now += ProcessMetrics::kNetworkInterval / 2;
  EXPECT_EQ(received(), first);
  now += ProcessMetrics::kNetworkInterval / 2;
  EXPECT_GE(received(), first + 32768);
}

// Scrapes of an unchanged file, after the first: the collector's text, the
// shared answer and its gzip copy allocate nothing, whatever the file's
// size.
TEST(TextWriterTest, ScrapesOfAnUnchangedFileAllocateNothing) {
  for (const int items : {10, 10000}) {
    SCOPED_TRACE(items);
    std::vector<std::pair<std::string, int64_t>> list;
    for (int i = 0; i < items; ++i)
      list.emplace_back("item." + std::to_string(i), i * 7);
    TempDir dir;
    const std::string path = dir.Write("monfile.mem", File(list));
    MemItemsCollectable collector;
    Error e;
    ASSERT_TRUE(collector.Attach(path.c_str(), e));
    SharedCollection shared(8, [&](AnswerText &answer, Exposition) {
      ASSERT_TRUE(collector.CollectPart(answer.PartSlot()));
      answer.EndPart();
    });
    auto scrape = [&] {
      AnswerRef answer = shared.Get(std::chrono::milliseconds(100));
      ASSERT_TRUE(answer);
      ASSERT_FALSE(answer->Gzipped().empty());
      ASSERT_NE(answer->Text().find("viz_item_1 7\n"), std::string::npos);
    };
    scrape();  // warms the buffers
    const uint64_t before = bench::allocations.load();
    for (int i = 0; i < 5; ++i) scrape();
    EXPECT_EQ(bench::allocations.load() - before, 0u);
  }
}

// The whole text of a scrape, with the front's own families and the
// process's: one allocation (the quantile list that prometheus-cpp's
// summary returns), the same for a file of 10 items as for 10,000.
TEST(TextWriterTest, WhatAScrapeAllocatesDoesNotGrowWithTheFile) {
  std::vector<uint64_t> perScrape;
  for (const int items : {10, 10000}) {
    std::vector<std::pair<std::string, int64_t>> list;
    for (int i = 0; i < items; ++i)
      list.emplace_back("item." + std::to_string(i), i);
    TempDir dir;
    const std::string path = dir.Write("monfile.mem", File(list));
    auto collector = std::make_shared<MemItemsCollectable>();
    auto process = std::make_shared<ProcessMetrics>();
    Error e;
    ASSERT_TRUE(collector->Attach(path.c_str(), e));
    MetricsEndpoint endpoint({process, collector},
                             MetricsLimits{8, std::chrono::milliseconds(100),
                                           std::chrono::milliseconds(100)},
                             nullptr);
    std::string text;
    endpoint.AppendText(text);  // warm
    const uint64_t before = bench::allocations.load();
    for (int i = 0; i < 5; ++i) {
      text.clear();
      endpoint.AppendText(text);
    }
    perScrape.push_back((bench::allocations.load() - before) / 5);
    EXPECT_NE(text.find("viz_item_1 1\n"), std::string::npos);
  }
  EXPECT_EQ(perScrape[0], perScrape[1]);
  EXPECT_LE(perScrape[0], 1u);
}

}  // namespace
