#include "exporter/mem_items_collectable.h"

#include "monitor/mon_item.h"
#include "monitor/monitor_registry.h"
#include "support/error/error.h"
#include "support/str/str_util.h"

namespace {

// Appends one family with one metric, built in place.
void AddFamily(std::vector<prometheus::MetricFamily> &families,
               const std::string &name, prometheus::MetricType type,
               int64_t value) {
  prometheus::MetricFamily &family = families.emplace_back();
  family.name = name;
  family.type = type;
  family.metric.resize(1);
  prometheus::ClientMetric &metric = family.metric[0];
  if (type == prometheus::MetricType::Counter)
    metric.counter.value = static_cast<double>(value);
  else
    metric.gauge.value = static_cast<double>(value);
}

bool Exports(const MonItem &item) {
  const int type = item.TypeCode();
  return (type == MonTypeInteger || type == MonTypeIntMax) &&
         !(item.Flags() & MonFlagNoExport);
}

}  // namespace

std::string MemItemsCollectable::FamilyName(const MonItem &item) {
  static const StrLit dot("."), underscore("_");
  StrBuf name;
  StrUtil::Replace(name, item.Name(), dot, underscore);
  return "viz_" + std::string(name.Text(), name.Length());
}

bool MemItemsCollectable::Attach(const char *path, Error &error) {
  const bool attached = MemItems::Attach(path, error);
  exported.clear();
  preparedHead = MonitorRegistry::Head();
  Prepare(preparedHead, exported);
  return attached;
}

void MemItemsCollectable::Prepare(const MonItem *head,
                                  std::vector<Exported> &out) {
  for (const MonItem *item = head; item != nullptr; item = item->Next()) {
    if (!Exports(*item)) continue;
    Exported e{item, FamilyName(*item), std::string()};
    if (item->TypeCode() == MonTypeIntMax) e.maxName = e.name + "_max";
    out.push_back(std::move(e));
  }
}

std::vector<prometheus::MetricFamily> MemItemsCollectable::Collect() const {
  using prometheus::MetricType;
  // Items made after Attach (not in the exporter) are not in the prepared
  // list: name them for this call only.
  std::vector<Exported> fresh;
  const std::vector<Exported> *items = &exported;
  if (MonitorRegistry::Head() != preparedHead) {
    Prepare(MonitorRegistry::Head(), fresh);
    items = &fresh;
  }
  std::vector<prometheus::MetricFamily> families;
  families.reserve(items->size() * 2);
  for (const Exported &e : *items) {
    const auto *integer = static_cast<const MonInteger *>(e.item);
    if (e.item->TypeCode() == MonTypeIntMax) {
      const auto *withMax = static_cast<const MonIntMax *>(e.item);
      AddFamily(families, e.maxName, MetricType::Counter, withMax->Max());
    }
    const bool counter = e.item->Flags() & MonFlagCounter;
    AddFamily(families, e.name,
              counter ? MetricType::Counter : MetricType::Gauge,
              integer->Value());
  }
  return families;
}
