// The tables of families and monitor files that every writer of the
// expositions is checked on: whatever prometheus-cpp's serialiser can be
// given, and monitor files of every kind of item, value and name.
#ifndef TESTS_EXPORTER_SERIALISER_CASES_H_
#define TESTS_EXPORTER_SERIALISER_CASES_H_

#include <prometheus/metric_family.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "exporter/web/text_part.h"
#include "tests/monitor/entry_builder.h"

constexpr double kInf = std::numeric_limits<double>::infinity();

inline prometheus::MetricFamily One(const std::string &name,
                                    prometheus::MetricType type, double value,
                                    const std::string &help = "") {
  prometheus::MetricFamily f;
  f.name = name;
  f.help = help;
  f.type = type;
  f.metric.resize(1);
  f.metric[0].counter.value = value;
  f.metric[0].gauge.value = value;
  f.metric[0].untyped.value = value;
  return f;
}

// Lists of families: every kind of value, type, help, label and timestamp.
inline std::vector<std::vector<prometheus::MetricFamily>> SerialiserCases() {
  using prometheus::MetricFamily;
  using prometheus::MetricType;
  std::vector<std::vector<MetricFamily>> cases;
  // Values: every kind of double the format has a spelling for.
  for (const double v :
       {0.0,
        -0.0,
        1.0,
        -1.0,
        0.1,
        1e-7,
        123456789.125,
        1e15,
        1e16,
        1e17,
        9007199254740993.0,
        std::ldexp(1.0, 63),
        -std::ldexp(1.0, 63),
        static_cast<double>(std::numeric_limits<int64_t>::max()),
        static_cast<double>(std::numeric_limits<int64_t>::min()),
        std::numeric_limits<double>::max(),
        std::numeric_limits<double>::min(),
        std::numeric_limits<double>::denorm_min(),
        kInf,
        -kInf,
        std::nan("")}) {
    cases.push_back({One("v", MetricType::Gauge, v)});
  }
  // Every type, help, labels that need escapes, timestamps.
  std::vector<MetricFamily> mixed = {
      One("c", MetricType::Counter, 3, "a counter"),
      One("u", MetricType::Untyped, 2.5, "help with \" kept"),
  };
  MetricFamily labelled = One("l", MetricType::Gauge, 7);
  labelled.metric[0].label = {
      {"a", "x\ny"}, {"b", "back\\slash"}, {"c", "\"quoted\""}};
  labelled.metric[0].timestamp_ms = 1700000000123;
  labelled.metric.push_back(labelled.metric[0]);
  labelled.metric[1].label = {};
  labelled.metric[1].timestamp_ms = -5;
  mixed.push_back(labelled);
  MetricFamily summary = One("s", MetricType::Summary, 0, "latencies");
  summary.metric[0].summary.sample_count = 18446744073709551615u;
  summary.metric[0].summary.sample_sum = 0.25;
  summary.metric[0].summary.quantile = {{0.5, 1}, {0.99, kInf}, {0.999, -0.0}};
  summary.metric.push_back(summary.metric[0]);
  summary.metric[1].summary.quantile = {};
  summary.metric[1].label = {{"k", "v"}};
  mixed.push_back(summary);
  MetricFamily histogram = One("h", MetricType::Histogram, 0);
  histogram.metric[0].histogram.sample_count = 9;
  histogram.metric[0].histogram.sample_sum = -3.5;
  histogram.metric[0].histogram.bucket = {{2, 0.1}, {9, 1e3}};
  histogram.metric.push_back(histogram.metric[0]);
  histogram.metric[1].histogram.bucket.push_back({9, kInf});
  histogram.metric[1].label = {{"k", "v"}};
  mixed.push_back(histogram);
  mixed.push_back(MetricFamily{"empty", "", MetricType::Counter, {}});
  cases.push_back(mixed);

  return cases;
}

// Monitor files: every kind of item, extreme values, names that need
// sanitising or clash, damage, and names longer than a piece of an answer.
inline std::vector<std::string> CollectorFiles() {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  return {
      EntryBuilder().Terminator().bytes,
      EntryBuilder()
          .Integer(3, 2, "max.counter", 5, 6)
          .Integer(3, 0, "max.gauge", 3, 9)
          .Integer(2, 2, "int.counter", 7)
          .Integer(2, 0, "int.gauge", 8)
          .Integer(3, 1, "no.export", 1, 1)
          .Typeless(0)
          .Terminator()
          .bytes,
      // The largest and smallest values, and ones doubles round.
      EntryBuilder()
          .Integer(2, 0, "big", kMax)
          .Integer(2, 2, "small", kMin)
          .Integer(3, 0, "limits", kMin, kMax)
          .Integer(2, 0, "above.2.53", (int64_t{1} << 53) + 1)
          .Integer(2, 0, "e16", 10000000000000000)
          .Integer(2, 0, "below.e16", 9999999999999999)
          .Integer(2, 0, "negative", -42)
          .Terminator()
          .bytes,
      // Names that needed sanitising, and clashes served once.
      EntryBuilder()
          .Integer(2, 2, "odd-chars.x y", -5)
          .Integer(2, 0, "line\nbreak\"quote\xc3\xa9:ok", 6)
          .Integer(2, 2, "rt.a.b", 4)
          .Integer(2, 0, "rt_a.b", 1)
          .Integer(3, 0, "pair", 7, 8)
          .Integer(2, 0, "pair.max", 9)
          .Integer(2, 0, "exporter.monitor.file.up", 3)
          .Terminator()
          .bytes,
      // Damaged after its first entry: served as far as it is sound.
      EntryBuilder().Integer(2, 0, "a", 1).Int32(99).bytes,
      // Names longer than any piece an answer is sent in, among short ones.
      EntryBuilder()
          .Integer(2, 0, "short", 1)
          .Integer(3, 2, std::string(70000, 'm'), kMin, kMax)
          .Integer(2, 2, std::string(20000, 'n'), 3)
          .Integer(2, 0, "last", -1)
          .Terminator()
          .bytes,
  };
}

// A part's bytes, written `piece` bytes at a time at most.
inline std::string ReadInPieces(const TextPart &part, size_t piece) {
  std::string text;
  TextCursor cursor;
  std::string buffer(piece, '\0');
  for (size_t n; (n = part.Write(cursor, buffer.data(), piece)) > 0;)
    text.append(buffer, 0, n);
  return text;
}

#endif  // TESTS_EXPORTER_SERIALISER_CASES_H_
