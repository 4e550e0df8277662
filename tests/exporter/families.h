// What a collector returned, summarised for comparison in tests.
#ifndef TESTS_EXPORTER_FAMILIES_H_
#define TESTS_EXPORTER_FAMILIES_H_

#include <gtest/gtest.h>
#include <prometheus/metric_family.h>

#include <ostream>
#include <string>
#include <vector>

using prometheus::MetricFamily;
using prometheus::MetricType;

struct Family {
  std::string name;
  MetricType type;
  double value;
  bool operator==(const Family &o) const {
    return name == o.name && type == o.type && value == o.value;
  }
};

inline std::ostream &operator<<(std::ostream &os, const Family &f) {
  return os << "{" << f.name << " "
            << (f.type == MetricType::Counter ? "counter" : "gauge") << " "
            << f.value << "}";
}

inline bool IsOwn(const MetricFamily &f) {
  return f.name.rfind("viz_exporter_", 0) == 0;
}

// The families of the monitor items (the exporter's own left out).
inline std::vector<Family> Summarise(
    const std::vector<MetricFamily> &families) {
  std::vector<Family> out;
  for (const MetricFamily &f : families) {
    if (IsOwn(f)) continue;
    EXPECT_EQ(f.help, "");
    EXPECT_EQ(f.metric.size(), 1u);
    const prometheus::ClientMetric &m = f.metric[0];
    EXPECT_TRUE(m.label.empty());
    EXPECT_EQ(m.timestamp_ms, 0);
    const double value =
        f.type == MetricType::Counter ? m.counter.value : m.gauge.value;
    // The field of the other type stays at its zero default.
    EXPECT_EQ(f.type == MetricType::Counter ? m.gauge.value : m.counter.value,
              0);
    out.push_back({f.name, f.type, value});
  }
  return out;
}

// The value of one of the exporter's own families, or -1 when absent.
inline double OwnValue(const std::vector<prometheus::MetricFamily> &families,
                       const std::string &name) {
  for (const prometheus::MetricFamily &f : families) {
    if (f.name != name || f.metric.empty()) continue;
    return f.type == prometheus::MetricType::Counter ? f.metric[0].counter.value
                                                     : f.metric[0].gauge.value;
  }
  return -1;
}

#endif  // TESTS_EXPORTER_FAMILIES_H_
