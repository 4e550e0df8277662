// The protobuf exposition: read back (by a reader of the wire format kept
// apart from the writer), every list of families and every monitor file
// gives the families that prometheus-cpp's own objects hold, whatever the
// pieces the answer is sent in; the monitor's counters carry the file's
// start time; and an answer's families are filtered by name exactly.
#include "exporter/web/proto_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <prometheus/text_serializer.h>
#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include "exporter/mem_items_collectable.h"
#include "exporter/process_metrics.h"
#include "exporter/web/answer_text.h"
#include "exporter/web/exposition.h"
#include "exporter/web/family_filter.h"
#include "exporter/web/serving_families.h"
#include "exporter/web/text_writer.h"
#include "support/error/error.h"
#include "tests/common/temp_dir.h"
#include "tests/exporter/proto_reader.h"
#include "tests/exporter/serialiser_cases.h"
#include "tests/monitor/entry_builder.h"

namespace {

using prometheus::MetricFamily;
using prometheus::MetricType;

// The families read back, as prometheus-cpp's serialiser writes them: two
// lists of families are the same when these are.
std::string AsText(const std::vector<ReadFamily> &read) {
  std::vector<MetricFamily> families;
  for (const ReadFamily &r : read) families.push_back(r.family);
  return prometheus::TextSerializer().Serialize(families);
}

StartTime BirthOf(const std::string &path) {
  struct statx sx;
  EXPECT_EQ(statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx), 0);
  EXPECT_NE(sx.stx_mask & STATX_BTIME, 0u) << "no birth time here";
  return StartTime{true, sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
}

TEST(ProtoWriterTest, FamiliesOfEveryKindReadBackAsTheyWere) {
  for (const auto &families : SerialiserCases()) {
    std::string bytes = "kept";
    AppendProtoFamilies(bytes, families);
    ASSERT_EQ(bytes.substr(0, 4), "kept");
    const std::vector<ReadFamily> read =
        ProtoReader(std::string_view(bytes).substr(4)).Families();
    ASSERT_EQ(read.size(), families.size());
    EXPECT_EQ(AsText(read), prometheus::TextSerializer().Serialize(families));
    for (size_t i = 0; i < read.size(); ++i)
      EXPECT_EQ(read[i].family.help, families[i].help);
  }
}

// A simple family written directly is the same bytes as the family written
// from prometheus-cpp's objects.
TEST(ProtoWriterTest, ASimpleFamilyIsWrittenAsItsObjectsAre) {
  for (const MetricType type : {MetricType::Counter, MetricType::Gauge})
    for (const std::string &help :
         {std::string(), std::string("some help"), std::string(300, 'h')})
      for (const double value : {0.0, -1.5, 1e300, std::nan("")}) {
        std::string direct, objects;
        AppendProtoFamily(direct, "a_family", help, type, value);
        AppendProtoFamilies(objects, {One("a_family", type, value, help)});
        EXPECT_EQ(direct, objects) << help.size() << " " << value;
      }
}

// The front's and the process's own families as protobuf: what their
// Collect gives (the process's values move between two readings: their
// names, types and help are compared).
TEST(ProtoWriterTest, ServingAndProcessFamiliesWriteWhatTheyCollect) {
  ServingFamilies own;
  own.AddCounter("c_total", "a counter").Increment(1e17);
  own.AddGauge("g", "a gauge").Set(-2.5);
  prometheus::Summary &summary = own.AddSummary(
      "s", "a summary", prometheus::Summary::Quantiles{{0.5, 0.05}});
  for (int i = 1; i <= 100; ++i) summary.Observe(i * 1.5);
  std::string bytes;
  own.AppendProto(bytes);
  EXPECT_EQ(AsText(ProtoReader(bytes).Families()),
            prometheus::TextSerializer().Serialize(own.Collect()));

  const ProcessMetrics process;
  bytes.clear();
  process.AppendProto(bytes);
  const std::vector<ReadFamily> read = ProtoReader(bytes).Families();
  const std::vector<MetricFamily> want = process.Collect();
  ASSERT_EQ(read.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(read[i].family.name, want[i].name);
    EXPECT_EQ(read[i].family.help, want[i].help);
    EXPECT_EQ(read[i].family.type, want[i].type);
  }
}

TEST(ProtoWriterTest, TheCollectorWritesItsFamiliesWithTheFilesStartTime) {
  for (const std::string &file : CollectorFiles()) {
    SCOPED_TRACE(testing::PrintToString(file.substr(0, 64)));
    TempDir dir;
    const std::string path = dir.Write("monfile.mem", file);
    MemItemsCollectable collector;
    collector.SetClock([] { return 1700000000.5; });
    Error e;
    ASSERT_TRUE(collector.Attach(path.c_str(), e));
    const std::vector<MetricFamily> want = collector.Collect();
    std::string bytes;
    collector.AppendProto(bytes);
    const std::vector<ReadFamily> read = ProtoReader(bytes).Families();
    EXPECT_EQ(AsText(read), prometheus::TextSerializer().Serialize(want));
    const StartTime born = BirthOf(path);
    for (const ReadFamily &r : read) {
      const bool item = r.family.name.rfind("viz_exporter_", 0) != 0;
      const bool counter = r.family.type == MetricType::Counter;
      ASSERT_EQ(r.starts.size(), 1u) << r.family.name;
      EXPECT_EQ(r.starts[0], item && counter ? born : StartTime())
          << r.family.name;
    }
    // As a part of an answer: as long as it says, whatever the pieces.
    std::unique_ptr<TextPart> part;
    ASSERT_TRUE(collector.CollectProtoPart(part));
    EXPECT_EQ(part->Size(), bytes.size());
    for (const size_t piece : {1, 7, 100, 65536})
      EXPECT_EQ(ReadInPieces(*part, piece), bytes) << piece;
  }
}

// What the filter keeps of an answer: the families named, whole, in the
// answer's order, in either format; names cut across the pieces the
// answer is read in (one name is longer than a piece) change nothing.
TEST(FamilyFilterTest, KeepsExactlyTheFamiliesNamed) {
  const std::string longName(70000, 'x');
  std::vector<MetricFamily> families = {
      One("a", MetricType::Counter, 1, "help of a"),
      One("ab", MetricType::Gauge, 2),
      One(longName, MetricType::Gauge, 3),
      One("s", MetricType::Summary, 0, "a summary"),
      One("a_total", MetricType::Counter, 4),
  };
  families[3].metric[0].summary.quantile = {{0.5, 1}};
  const auto select = [&](const std::vector<std::string> &names) {
    std::vector<MetricFamily> out;
    for (const MetricFamily &f : families)
      for (const std::string &n : names)
        if (f.name == n) out.push_back(f);
    return out;
  };
  struct Case {
    std::string query;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"name[]=a", {"a"}},
      {"name%5B%5D=ab&name[]=s", {"ab", "s"}},
      {"name[]=s&other=1&name[]=a_total", {"s", "a_total"}},
      {"name[]=" + longName, {longName}},
      {"name[]=nothing", {}},
      {"name[]=", {}},
      {"name[]=a%5Ftotal", {"a_total"}},
  };
  AnswerText text, proto;
  AppendFamilies(text.Run(), families);
  AppendProtoFamilies(proto.Run(), families);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.query);
    const FamilyFilter filter(c.query.c_str());
    ASSERT_TRUE(filter.Active());
    std::string got;
    filter.Append(text, Exposition::kText, got);
    std::string want;
    AppendFamilies(want, select(c.kept));
    EXPECT_EQ(got, want);
    got.clear();
    filter.Append(proto, Exposition::kProtobuf, got);
    want.clear();
    AppendProtoFamilies(want, select(c.kept));
    EXPECT_EQ(got, want);
  }
  for (const char *query :
       {static_cast<const char *>(nullptr), "", "a=1", "name=a", "name[=a"})
    EXPECT_FALSE(FamilyFilter(query).Active()) << (query ? query : "null");
}

TEST(FamilyFilterTest, QueryTextIsDecodedAsGoDecodesIt) {
  const std::pair<const char *, const char *> cases[] = {
      {"a+b", "a b"},     {"%41%7e", "A~"}, {"%", "%"},
      {"%4", "%4"},       {"%zz", "%zz"},   {"name%5B%5D", "name[]"},
      {"%e2%82%ac", "€"}, {"", ""},
  };
  for (const auto &[in, out] : cases) EXPECT_EQ(DecodeQueryText(in), out);
}

TEST(ExpositionTest, ProtobufOnlyWhenRankedAboveText) {
  const std::string proto =
      "application/vnd.google.protobuf;"
      "proto=io.prometheus.client.MetricFamily;encoding=delimited";
  const std::pair<std::string, Exposition> cases[] = {
      // Prometheus with protobuf negotiation on, and off.
      {proto + ";q=0.8,application/openmetrics-text;version=0.0.1;q=0.75,"
               "text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
       Exposition::kProtobuf},
      {"application/openmetrics-text;version=1.0.0,"
       "application/openmetrics-text;version=0.0.1;q=0.75,"
       "text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
       Exposition::kText},
      {"", Exposition::kText},
      {"*/*", Exposition::kText},
      {proto, Exposition::kProtobuf},
      {proto + ", */*", Exposition::kProtobuf},  // same quality, first
      {"*/*, " + proto, Exposition::kText},      // same quality, second
      {"text/plain;q=0.9, " + proto + ";q=0.5", Exposition::kText},
      {"text/*;q=0.2, " + proto + ";q=0.3", Exposition::kProtobuf},
      // The most specific range decides text's quality.
      {"text/plain;q=0.1, */*;q=1, " + proto + ";q=0.5", Exposition::kProtobuf},
      {proto + ";q=0", Exposition::kText},
      {proto + ";q=abc", Exposition::kText},
      // Another message or encoding is not this format.
      {"application/vnd.google.protobuf;proto=other;encoding=delimited",
       Exposition::kText},
      {"application/vnd.google.protobuf;"
       "proto=io.prometheus.client.MetricFamily;encoding=text",
       Exposition::kText},
      // Case and blanks as HTTP allows them.
      {"Application/Vnd.Google.Protobuf ; proto=io.prometheus.client."
       "MetricFamily ; encoding=delimited ; Q=0.9, text/plain;q=0.8",
       Exposition::kProtobuf},
  };
  for (const auto &[accept, want] : cases)
    EXPECT_EQ(NegotiateExposition(accept.c_str()), want) << accept;
  EXPECT_EQ(NegotiateExposition(nullptr), Exposition::kText);
}

}  // namespace
