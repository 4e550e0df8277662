// ServingFamilies: the front's own families (how it serves scrapes and
// reads its configuration), unlabelled counters, gauges and summaries. A
// scrape writes them straight as text, as prometheus-cpp's Registry and
// TextSerializer would give them (counters first, then gauges, then
// summaries, each kind in the order added), without building families.
#ifndef EXPORTER_WEB_SERVING_FAMILIES_H_
#define EXPORTER_WEB_SERVING_FAMILIES_H_

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/summary.h>

#include <memory>
#include <string>
#include <vector>

#include "exporter/web/text_collectable.h"

class ServingFamilies : public TextCollectable {
 public:
  ServingFamilies() = default;
  ServingFamilies(const ServingFamilies &) = delete;
  ServingFamilies &operator=(const ServingFamilies &) = delete;

  // Adds a family and returns its metric, which lives as long as this
  // object. Families are added before scrapes begin; the metrics are
  // thread-safe. `name` and `help` are kept as given (string literals).
  prometheus::Counter &AddCounter(const char *name, const char *help);
  prometheus::Gauge &AddGauge(const char *name, const char *help);
  prometheus::Summary &AddSummary(
      const char *name, const char *help,
      const prometheus::Summary::Quantiles &quantiles);

  std::vector<prometheus::MetricFamily> Collect() const override;
  // Allocates nothing but what a summary's quantile values take.
  void AppendText(std::string &out) const override;
  // The same families as protobuf messages.
  void AppendProto(std::string &out) const override;

 private:
  template <typename Metric>
  struct Family {
    const char *name;
    const char *help;
    std::unique_ptr<Metric> metric;
  };
  std::vector<Family<prometheus::Counter>> counters;
  std::vector<Family<prometheus::Gauge>> gauges;
  std::vector<Family<prometheus::Summary>> summaries;
};

#endif  // EXPORTER_WEB_SERVING_FAMILIES_H_
