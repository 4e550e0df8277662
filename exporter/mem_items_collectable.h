// MemItemsCollectable: turns the monitor items of the monitor file into
// Prometheus metric families on every scrape, following the file through
// the server's restarts and re-layouts.
#ifndef EXPORTER_MEM_ITEMS_COLLECTABLE_H_
#define EXPORTER_MEM_ITEMS_COLLECTABLE_H_

#include <prometheus/metric_family.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "exporter/items_proto.h"
#include "exporter/items_text.h"
#include "exporter/web/text_collectable.h"
#include "monitor/mem_items.h"
#include "support/str/str_ptr.h"

class Error;
class MonItem;

// Each exported item of the file's current layout becomes a family named
// "viz_" plus its name with every "." replaced by "_" (and any other
// character that a Prometheus metric name cannot hold also by "_"): a
// counter when its flags have MonFlagCounter, else a gauge. A MonIntMax
// adds a "_max" counter family directly ahead of it. Typeless items and
// items flagged MonFlagNoExport are skipped, and so is every family whose
// name an earlier family (or one of the exporter's own) already has.
// Families come in reverse file order, as a fresh walk registers them.
//
// Every Collect checks that the file is still the one walked (see
// MemItems::Current), reads the served values, and checks again: values
// are served only when both checks pass, as under a sequence lock. When a
// check fails, the file is attached again and served from that same call
// on. A damaged file is walked again only when it changes. The exporter's
// own families follow the items' families:
//   viz_exporter_monitor_file_up            1 attached and whole, else 0
//   viz_exporter_monitor_file_attaches_total  whole walks since start
//   viz_exporter_monitor_file_items         items served
//   viz_exporter_monitor_file_last_change_timestamp_seconds  when a served
//       value last differed from the previous scrape's (or the file was
//       attached)
//   viz_exporter_build_info{version,revision,compiler}  1
//
// AppendText writes the same families as text, with no MetricFamily
// objects, and CollectPart holds them as the values read and the layout
// they belong to (an ItemsText), written while they are sent; with buffers
// that have the capacity, and an unchanged layout, neither allocates.
// AppendProto and CollectProtoPart do the same in the protobuf exposition
// (an ItemsProto).
//
// In the protobuf exposition every counter family of the items carries a
// start time: when the file's counters started counting. It is the monitor
// file's birth time (statx), so it is the same across the exporter's
// restarts and moves when the server replaces the file with a new one.
// When the same file is laid out anew in place (its earlier items are no
// longer where they were, with their names: a re-walk that only finds
// items appended after them is not one), it moves to the last time the
// earlier layout was read intact, a moment before the counters restarted.
// A file system that gives no birth time gives no start time. A restarted
// exporter knows only the birth time: after an in-place re-layout it gives
// an earlier start than before, which Prometheus ignores (it is older
// than the samples it holds), never a later one.
//
// Concurrency: any number of Collect and AppendText calls may run at once. They
// read the served items and their mapping under a shared lock; re-attaching,
// which rebinds items and replaces the mapping, takes the lock exclusively, so
// no value is read from an area that is being unmapped.
class MemItemsCollectable : public TextCollectable, private MemItems {
 public:
  MemItemsCollectable() = default;
  ~MemItemsCollectable() override = default;

  // Attaches the monitor file (see MemItems::Attach) and remembers its
  // path, which every later Collect follows. Damage is left in `error` as
  // a warning for the caller to report; the sound entries are served.
  bool Attach(const char *monitorFile, Error &error);

  // The families of the items served from the file's current layout,
  // then the exporter's own families.
  std::vector<prometheus::MetricFamily> Collect() const override;

  // Appends the text of what Collect returns now (see TextCollectable).
  void AppendText(std::string &out) const override;
  size_t TextSizeHint() const override;
  // The same text as an ItemsText part (see TextCollectable).
  bool CollectPart(std::unique_ptr<TextPart> &part) const override;
  // The same families as protobuf messages, with the counters' start time.
  void AppendProto(std::string &out) const override;
  bool CollectProtoPart(std::unique_ptr<TextPart> &part) const override;

  // Items served from the current layout.
  int64_t ServedItems() const;

  // Empty while the monitor file is attached, whole and still the file
  // that was walked; otherwise why not, in one line. Reads no value; a
  // file that changed is attached again, as a scrape would.
  std::string NotReady() const;

  // Walks of the monitor file since start (see MemItems::Walks).
  int64_t Walks() const;

  // The family name of an item name: "viz_" + name with "." -> "_" and
  // every byte outside [a-zA-Z0-9_:] -> "_".
  static std::string FamilyName(const StrPtr &name);

  // Reports of the file's state (missing, damaged, attached again, ...)
  // go to standard error at most once a minute for each kind; the next
  // report of a kind says how many were held back. The minute is measured
  // on `steady`, a clock in seconds that never steps (the monotonic clock
  // by default), so that a system clock set back does not silence them.
  // `now` gives the time in seconds since the epoch, which stamps the last
  // change of the values (the system clock by default). Tests give their
  // own; without `steady`, `now` serves as both.
  void SetClock(std::function<double()> now,
                std::function<double()> steady = nullptr);
  static constexpr double kReportInterval = 60;

 private:
  // A fingerprint of one reading of the values, in place of a copy of
  // them (8 bytes a value): four interleaved chains of (h ^ v) * odd, each
  // a bijection of its state for a given value, so two readings that
  // differ in one value always differ here, and ones that differ in more
  // coincide only by chance (about 1 in 2^256).
  struct ValuesPrint {
    uint64_t lane[4] = {1, 2, 3, 4};
    size_t count = 0;
    bool operator==(const ValuesPrint &other) const = default;
  };

  MemItems &Items() const { return const_cast<MemItemsCollectable &>(*this); }
  bool ReadValues(std::vector<int64_t> &values, ValuesPrint &print) const;
  // Reads the served values as Collect describes, then calls
  // emit(values, valuesRead, changed) under the shared lock.
  template <typename Emit>
  void WithValues(std::vector<int64_t> &values, const Emit &emit) const;
  std::vector<prometheus::MetricFamily> Families(
      const std::vector<int64_t> &values, bool valuesRead,
      double changed) const;
  // The exporter's own families, appended to `families`.
  void AddOwn(std::vector<prometheus::MetricFamily> &families, bool valuesRead,
              double changed) const;
  // Writes the exporter's own families (WriteOwn or WriteOwnProto).
  using OwnWriter = void (MemItemsCollectable::*)(std::string &, bool,
                                                  double) const;
  // Fills an ItemsText or ItemsProto as CollectPart and CollectProtoPart
  // describe, and the same in a part slot (see TextCollectable).
  template <typename Part>
  void FillPart(Part &part, OwnWriter writeOwn) const;
  template <typename Part>
  void RefillSlot(std::unique_ptr<TextPart> &slot, OwnWriter writeOwn) const;
  // Appends the exporter's own families, as text or as protobuf messages.
  void WriteOwn(std::string &out, bool valuesRead, double changed) const;
  void WriteOwnProto(std::string &out, bool valuesRead, double changed) const;
  // The start time of the layout `made`, walked from the file mapped now,
  // after `before` (see the class comment).
  StartTime StartOf(const ItemsLayout &made, const ItemsLayout &before) const;
  double Now() const;
  double Steady() const;  // seconds on a clock that never steps
  // Notes the values read from the layout of walk `walk`, which was intact
  // at `readAt`; returns when they last changed.
  double NoteValues(const ValuesPrint &print, uint64_t walk,
                    double readAt) const;
  void Refresh() const;
  void ServeWalk(bool attached) const;
  void ReportChange(Error &state, bool always,
                    const std::function<void(Error &)> &extend = {}) const;

  // Guards everything below, and the bindings of the items and the
  // mapping of the MemItems base: shared while values are read,
  // exclusive while the file is attached again.
  mutable std::shared_mutex lock;
  std::string path;  // the followed monitor file
  // What the current layout serves; replaced (never changed) by a walk,
  // so that answers made from an earlier one can still be written.
  mutable std::shared_ptr<ItemsLayout> layout;
  mutable bool mapped = false;      // the last attach mapped the file
  mutable bool whole = false;       // mapped, and the walk was whole
  mutable int64_t attaches = 0;     // whole walks since start
  mutable int64_t servedItems = 0;  // items with a family served
  mutable std::string lastReport;   // the last state change reported
  // Per kind of report (its first identity's code): when one was last
  // written, and how many were held back since.
  struct Told {
    double at;
    int64_t heldBack;
  };
  mutable std::unordered_map<uint32_t, Told> told;
  std::function<double()> clock;
  std::function<double()> steadyClock;
  mutable uint64_t generation = 0;  // walks served, for NoteValues
  mutable double attachedAt = 0;    // when the current layout was walked
  // The file last mapped, by device, inode and birth time (`known` false:
  // none with a birth time), and when its counters started.
  struct FileIdentity {
    bool known = false;
    uint64_t device = 0, inode = 0;
    StartTime birth;
  };
  mutable FileIdentity file;
  mutable StartTime fileStart;

  // The values of the last scrape, to tell when they change. Guarded by
  // changeLock alone (scrapes hold `lock` shared).
  mutable std::mutex changeLock;
  mutable ValuesPrint lastValues;
  mutable uint64_t lastGeneration = 0;
  mutable double lastChange = 0;
  mutable double lastIntact = 0;  // when values of the layout were last read
                                  // with the layout intact
  mutable std::unordered_set<std::string> warnedNames;  // clashes told

  // The part that AppendText fills, kept from one call to the next; a
  // call that finds it in use fills one of its own.
  mutable std::mutex scratchLock;
  mutable ItemsText scratch;
};

#endif  // EXPORTER_MEM_ITEMS_COLLECTABLE_H_
