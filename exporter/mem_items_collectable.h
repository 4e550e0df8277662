// MemItemsCollectable: turns the monitor items of the attached monitor file
// into Prometheus metric families on every scrape.
#ifndef EXPORTER_MEM_ITEMS_COLLECTABLE_H_
#define EXPORTER_MEM_ITEMS_COLLECTABLE_H_

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include <string>
#include <vector>

#include "monitor/mem_items.h"

class Error;
class MonItem;

// Each exported item becomes a family named "viz_" plus its name with every
// "." replaced by "_": a counter when its flags have MonFlagCounter, else a
// gauge. A MonIntMax adds a "_max" counter family directly ahead of it.
// Typeless items and items flagged MonFlagNoExport are skipped.
//
// The set of items is fixed once the file is attached, so the family names
// are computed then; the values are read live from the mapping at every
// call. Collect only reads, so concurrent scrapes need no lock.
class MemItemsCollectable : public prometheus::Collectable, private MemItems {
 public:
  MemItemsCollectable() = default;
  ~MemItemsCollectable() override = default;

  // Attaches the monitor file (see MemItems::Attach) and prepares the
  // family names of the registered items.
  bool Attach(const char *path, Error &error);

  // The families of all exported items, in registry order.
  std::vector<prometheus::MetricFamily> Collect() const override;

  // The family name of an item: "viz_" + name with "." -> "_".
  static std::string FamilyName(const MonItem &item);

 private:
  struct Exported {
    const MonItem *item;
    std::string name;     // the main family
    std::string maxName;  // the "_max" family of a MonIntMax, else empty
  };
  static void Prepare(const MonItem *head, std::vector<Exported> &out);

  // Built by Attach for the registry as it was then.
  std::vector<Exported> exported;
  const MonItem *preparedHead = nullptr;
};

#endif  // EXPORTER_MEM_ITEMS_COLLECTABLE_H_
