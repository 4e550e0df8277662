/*
 * Keeps one vector per metric kind and renders them for a scrape in three forms: MetricFamily
 * objects, text or protobuf messages. All three walk counters, then gauges, then summaries, so the
 * order of families does not depend on the form. No lock guards the vectors, so an Add call must
 * not overlap a rendering; only the metrics' values may change meanwhile.
 */
#include "exporter/web/serving_families.h"

#include "exporter/web/proto_writer.h"
#include "exporter/web/text_writer.h"

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

prometheus::Counter &ServingFamilies::AddCounter(const char *name,
                                                 const char *help) {
  // The metric has its own heap allocation, so the reference returned stays valid when a later
  // push_back reallocates the vector.
  counters.push_back({name, help, std::make_unique<prometheus::Counter>()});
  return *counters.back().metric;
}

prometheus::Gauge &ServingFamilies::AddGauge(const char *name,
                                             const char *help) {
  gauges.push_back({name, help, std::make_unique<prometheus::Gauge>()});
  return *gauges.back().metric;
}

prometheus::Summary &ServingFamilies::AddSummary(
    const char *name, const char *help,
    const prometheus::Summary::Quantiles &quantiles) {
  summaries.push_back(
      {name, help, std::make_unique<prometheus::Summary>(quantiles)});
  return *summaries.back().metric;
}

std::vector<MetricFamily> ServingFamilies::Collect() const {
  std::vector<MetricFamily> families;
  auto add = [&](const char *name, const char *help, MetricType type,
                 ClientMetric metric) {
    families.push_back(MetricFamily{name, help, type, {std::move(metric)}});
  };
  for (const auto &f : counters)
    add(f.name, f.help, MetricType::Counter, f.metric->Collect());
  for (const auto &f : gauges)
    add(f.name, f.help, MetricType::Gauge, f.metric->Collect());
  for (const auto &f : summaries)
    add(f.name, f.help, MetricType::Summary, f.metric->Collect());
  return families;
}

void ServingFamilies::AppendText(std::string &out) const {
  for (const auto &f : counters) {
    AppendFamilyHead(out, f.name, f.help, MetricType::Counter);
    AppendSample(out, f.name, {}, f.metric->Value());
  }
  for (const auto &f : gauges) {
    AppendFamilyHead(out, f.name, f.help, MetricType::Gauge);
    AppendSample(out, f.name, {}, f.metric->Value());
  }
  for (const auto &f : summaries) {
    AppendFamilyHead(out, f.name, f.help, MetricType::Summary);
    // A summary's quantiles, sum and count come only from Collect(), so unlike the kinds above it
    // goes through a temporary ClientMetric.
    AppendSummary(out, f.name, f.metric->Collect().summary);
  }
}

void ServingFamilies::AppendProto(std::string &out) const {
  for (const auto &f : counters)
    AppendProtoFamily(out, f.name, f.help, MetricType::Counter,
                      f.metric->Value());
  for (const auto &f : gauges)
    AppendProtoFamily(out, f.name, f.help, MetricType::Gauge,
                      f.metric->Value());
  // AppendProtoFamily takes a single value and so cannot carry a summary; each one is wrapped in a
  // temporary one-family vector for the general writer.
  for (const auto &f : summaries)
    AppendProtoFamilies(
        out, {MetricFamily{
                 f.name, f.help, MetricType::Summary, {f.metric->Collect()}}});
}
