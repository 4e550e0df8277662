#include "exporter/mem_items_collectable.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include "exporter/build_info.h"
#include "exporter/web/own_families.h"
#include "exporter/web/proto_writer.h"
#include "exporter/web/text_writer.h"
#include "monitor/file_mapping.h"
#include "monitor/mon_item.h"
#include "support/error/error.h"
#include "support/error/report_log.h"
#include "support/os/bus_guard.h"
#include "support/str/str_view_map.h"

namespace {

using prometheus::MetricFamily;
using prometheus::MetricType;

const ErrorDef reattached = {
    ErrorDef::MakeCode(SeverityInfo, 2, 0, 4, 1),
    "Monitor file %path% attached again: %items% items served."};
const ErrorDef fileMissing = {ErrorDef::MakeCode(SeverityWarning, 1, 0, 4, 2),
                              "Monitor file %path% is missing."};
const ErrorDef fileEmpty = {ErrorDef::MakeCode(SeverityWarning, 1, 0, 4, 3),
                            "Monitor file %path% is empty."};
const ErrorDef fileShrank = {
    ErrorDef::MakeCode(SeverityWarning, 3, 0, 4, 4),
    "Monitor file %path% shrank from %before% to %after% bytes."};
const ErrorDef heldBack = {
    ErrorDef::MakeCode(SeverityInfo, 1, 0, 4, 6),
    "%count% reports like the following one were not written since the "
    "last was."};
const ErrorDef nameTaken = {
    ErrorDef::MakeCode(SeverityWarning, 1, 0, 4, 5),
    "Family %family% is served once: later monitor items of that name are "
    "skipped."};

const char *const upName = own::kMonitorFileUp.name;
const char *const attachesName = own::kMonitorFileAttaches.name;
const char *const itemsName = own::kMonitorFileItems.name;
const char *const buildInfoName = own::kBuildInfo.name;
const char *const lastChangeName = own::kMonitorFileLastChange.name;
const char *const upHelp = own::kMonitorFileUp.help;
const char *const attachesHelp = own::kMonitorFileAttaches.help;
const char *const itemsHelp = own::kMonitorFileItems.help;
const char *const lastChangeHelp = own::kMonitorFileLastChange.help;
const char *const buildHelp = own::kBuildInfo.help;

// The build family's labels as the text format writes them between the
// braces; made once.
const std::string &BuildLabelsText() {
  static const std::string text = [] {
    std::string t = "compiler=\"";
    AppendEscaped(t, BuildCompiler());
    t += "\",package=\"";
    AppendEscaped(t, BuildPackage());
    t += "\",revision=\"";
    AppendEscaped(t, BuildRevision());
    t += "\",version=\"";
    AppendEscaped(t, BuildVersion());
    t += '"';
    return t;
  }();
  return text;
}

// Appends one family with one unlabelled metric.
MetricFamily &AddFamily(std::vector<MetricFamily> &families,
                        std::string_view name, MetricType type, double value,
                        std::string_view prefix = {}) {
  MetricFamily &family = families.emplace_back();
  family.name.reserve(prefix.size() + name.size());
  family.name.assign(prefix.data(), prefix.size());
  family.name.append(name.data(), name.size());
  family.type = type;
  family.metric.resize(1);
  prometheus::ClientMetric &metric = family.metric[0];
  if (type == MetricType::Counter)
    metric.counter.value = value;
  else
    metric.gauge.value = value;
  return family;
}

// Appends the build's family: always 1, labelled with the build.
void AddBuildFamily(std::vector<MetricFamily> &families) {
  MetricFamily &build =
      AddFamily(families, buildInfoName, MetricType::Gauge, 1);
  build.help = buildHelp;
  build.metric[0].label = {{"compiler", BuildCompiler()},
                           {"package", BuildPackage()},
                           {"revision", BuildRevision()},
                           {"version", BuildVersion()}};
}

bool Exports(int type, int flags) {
  return (type == MonTypeInteger || type == MonTypeIntMax) &&
         !(flags & MonFlagNoExport);
}

bool MetricNameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_' || c == ':';
}

}  // namespace

namespace {

// Appends the family name of an item name to `out`, less its prefix.
void AppendSanitisedName(std::string &out, const StrPtr &name) {
  const char *text = name.Text();
  for (uint32_t i = 0; i < name.Length(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out.push_back(MetricNameByte(c) ? static_cast<char>(c) : '_');
  }
}

}  // namespace

std::string MemItemsCollectable::FamilyName(const StrPtr &name) {
  std::string family(ItemsLayout::kPrefix);
  family.reserve(family.size() + name.Length());
  AppendSanitisedName(family, name);
  return family;
}

bool MemItemsCollectable::Attach(const char *monitorFile, Error &error) {
  std::unique_lock<std::shared_mutex> write(lock);
  path = monitorFile;
  const bool attached = MemItems::Attach(monitorFile, error);
  ServeWalk(attached);
  if (attached && error.Severity() > SeverityInfo) {
    // Told by the caller now; the next scrapes tell only a change.
    StrBuf text;
    error.Format(text, FormatTab | FormatFinalNewline);
    lastReport.assign(text.Text(), text.Length());
  }
  return attached;
}

int64_t MemItemsCollectable::ServedItems() const {
  std::shared_lock<std::shared_mutex> read(lock);
  return servedItems;
}

int64_t MemItemsCollectable::Walks() const {
  std::shared_lock<std::shared_mutex> read(lock);
  return MemItems::Walks();
}

// Serves the entries of the walk just made: each bound, exported item once,
// in reverse order of its first entry (the order in which a fresh walk
// registers items), under names no earlier family has.
void MemItemsCollectable::ServeWalk(bool attached) const {
  ++generation;
  attachedAt = Now();
  const std::shared_ptr<const ItemsLayout> before = layout;
  layout = std::make_shared<ItemsLayout>();
  servedItems = 0;
  mapped = attached;
  whole = attached && DamageOffset() < 0;
  if (whole) ++attaches;
  if (!attached) {
    layout->Seal();
    return;
  }

  // The first entry of each item decides whether and how it is served: in
  // a fresh process its flags are the item's own, and after a re-layout
  // they follow the file (an item found by name keeps its earlier flags).
  // Items are served in reverse order of their first entries.
  size_t count = 0, bytes = 0;
  for (const WalkedEntry &entry : Walked()) {
    if (entry.item == nullptr || !entry.firstOfItem ||
        !Exports(entry.item->TypeCode(), entry.flags))
      continue;
    ++count;
    bytes += entry.item->Name().Length() +
             (entry.item->TypeCode() == MonTypeIntMax ? 4 : 0);
  }
  auto made = std::make_shared<ItemsLayout>();
  made->served.reserve(count);
  made->names.reserve(bytes + ItemsLayout::kSlack);
  for (auto it = Walked().rbegin(); it != Walked().rend(); ++it) {
    const WalkedEntry &entry = *it;
    if (entry.item == nullptr || !entry.firstOfItem ||
        !Exports(entry.item->TypeCode(), entry.flags))
      continue;
    const MonItem *item = entry.item;
    made->Add(item->Data(), (entry.flags & MonFlagCounter) != 0,
              item->TypeCode() == MonTypeIntMax, [&](std::string &names) {
                AppendSanitisedName(names, item->Name());
              });
  }

  // Each family name is served once, by the first family that has it (the
  // exporter's own come last but are always served). Names are views of
  // the layout's names, which no longer change, less the prefix that all
  // of them have.
  size_t familyNames = kOwnFamilies.size();
  for (const ItemsLayout::Served &s : made->served)
    familyNames += s.withMax ? 2 : 1;
  StrViewMap<bool> taken;
  taken.Reserve(familyNames);
  // Every family the exporter serves of its own, also those of the HTTP
  // front: an item of one of their names would double it.
  // (Those without the prefix cannot meet an item's.)
  for (const OwnFamily *family : kOwnFamilies) {
    const std::string_view name = family->name;
    if (name.substr(0, ItemsLayout::kPrefix.size()) == ItemsLayout::kPrefix)
      taken.Insert(name.substr(ItemsLayout::kPrefix.size()), true);
  }
  // False, with one warning per name for the life of the process, when an
  // earlier family has `name` (less the prefix).
  auto claim = [&](std::string_view name) {
    if (taken.Insert(name, true)) return true;
    const std::string text =
        std::string(ItemsLayout::kPrefix) + std::string(name);
    if (warnedNames.insert(text).second) {
      Error warning;
      warning.Add(nameTaken).Arg(text.c_str());
      reportLog.Report(warning, ReportTagged);
    }
    return false;
  };
  size_t at = 0;
  for (ItemsLayout::Served &s : made->served) {
    if (s.withMax) s.serveMax = claim(made->MaxName(s, at));
    s.serveMain = claim(made->MainName(s, at));
    if (s.serveMain || s.serveMax) ++servedItems;
    at = ItemsLayout::NextName(s, at);
  }
  made->Seal();
  made->base = reinterpret_cast<uintptr_t>(Area());
  made->start = StartOf(*made, before ? *before : ItemsLayout());
  made->protoBytes = ItemsProtoBytes(*made);
  layout = std::move(made);
  Items().ForgetWalked();  // served: only the check lengths are needed
}

namespace {

// True when `now` serves every item that `before` served, at the same
// place in the file under the same name: the file was walked again after
// items were appended to it (or after damage), not laid out anew. The
// items appended come first in serving order.
bool Extends(const ItemsLayout &now, const ItemsLayout &before) {
  if (before.served.size() > now.served.size()) return false;
  const size_t skipped = now.served.size() - before.served.size();
  const std::string_view nowNames(now.names.data(),
                                  now.names.size() - ItemsLayout::kSlack);
  const std::string_view beforeNames(
      before.names.data(),
      before.names.empty() ? 0 : before.names.size() - ItemsLayout::kSlack);
  if (nowNames.size() < beforeNames.size() ||
      nowNames.substr(nowNames.size() - beforeNames.size()) != beforeNames)
    return false;
  for (size_t i = 0; i < before.served.size(); ++i) {
    const ItemsLayout::Served &b = before.served[i];
    const ItemsLayout::Served &n = now.served[skipped + i];
    if (reinterpret_cast<uintptr_t>(n.data) - now.base !=
            reinterpret_cast<uintptr_t>(b.data) - before.base ||
        n.nameLength != b.nameLength || n.withMax != b.withMax ||
        n.counter != b.counter)
      return false;
  }
  return true;
}

StartTime AsStartTime(double seconds) {
  StartTime start;
  if (!(seconds > 0)) return start;
  start.known = true;
  start.seconds = static_cast<int64_t>(seconds);
  start.nanos = static_cast<uint32_t>(std::min(
      999999999.0, (seconds - static_cast<double>(start.seconds)) * 1e9));
  return start;
}

bool Later(const StartTime &a, const StartTime &b) {
  return a.seconds > b.seconds || (a.seconds == b.seconds && a.nanos > b.nanos);
}

}  // namespace

StartTime MemItemsCollectable::StartOf(const ItemsLayout &made,
                                       const ItemsLayout &before) const {
  const FileMapping *mapping = Items().Mapping();
  FileIdentity now;
  if (mapping == nullptr || !mapping->Born(now.birth.seconds, now.birth.nanos))
    return StartTime();  // no birth time: no start time
  if (!mapped) return StartTime();
  now.known = now.birth.known = true;
  now.device = mapping->Device();
  now.inode = mapping->Inode();
  const bool sameFile = file.known && file.device == now.device &&
                        file.inode == now.inode && file.birth == now.birth;
  if (!sameFile) {
    fileStart = now.birth;  // a new file: its counters started with it
  } else if (!Extends(made, before)) {
    // Laid out anew in place: the counters restarted after the earlier
    // layout was last read intact.
    double intact;
    {
      std::lock_guard<std::mutex> hold(changeLock);
      intact = lastIntact;
    }
    const StartTime restarted = AsStartTime(intact);
    if (restarted.known && Later(restarted, fileStart)) fileStart = restarted;
  }
  file = now;
  return fileStart;
}

// Reads every served value (a MonIntMax's max first) into `values`. False
// when the file was truncated under the mapping.
bool MemItemsCollectable::ReadValues(std::vector<int64_t> &values,
                                     ValuesPrint &print) const {
  values.resize(layout->values);
  int64_t *out = values.data();
  const std::vector<ItemsLayout::Served> &list = layout->served;
  const bool read = GuardedRead([&] {
    for (const ItemsLayout::Served &s : list) {
      if (s.withMax) *out++ = __atomic_load_n(s.data + 1, __ATOMIC_RELAXED);
      *out++ = __atomic_load_n(s.data, __ATOMIC_RELAXED);
    }
  });
  // Printed from the copy, four values at a time, one to each lane.
  constexpr uint64_t kOdd = 0x9E3779B97F4A7C15u;
  print = ValuesPrint();
  print.count = values.size();
  size_t i = 0;
  for (; i + 4 <= values.size(); i += 4)
    for (size_t lane = 0; lane < 4; ++lane)
      print.lane[lane] =
          (print.lane[lane] ^ static_cast<uint64_t>(values[i + lane])) * kOdd;
  for (; i < values.size(); ++i)
    print.lane[i % 4] =
        (print.lane[i % 4] ^ static_cast<uint64_t>(values[i])) * kOdd;
  return read;
}

// Attaches the file again unless it is (again) as it was walked, and says
// on standard error what changed.
void MemItemsCollectable::Refresh() const {
  if (mapped && Items().Current(path.c_str())) return;  // another scrape did
  const int64_t before = Length();
  struct stat st;
  const int statError = stat(path.c_str(), &st) == 0 ? 0 : errno;

  Error error;
  const bool attached = Items().Attach(path.c_str(), error);
  ServeWalk(attached);

  Error change;
  if (whole) {
    change.Add(reattached).Arg(path.c_str()).Arg(servedItems);
    ReportChange(change, true);
    return;
  }
  if (statError == ENOENT) {
    change.Add(fileMissing).Arg(path.c_str());
  } else if (!attached && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
             st.st_size == 0) {
    change.Add(fileEmpty).Arg(path.c_str());
  } else {
    change.CopyFrom(error);  // why it cannot be mapped, or where it is damaged
  }
  const bool shrank = attached && before > 0 && Length() < before;
  ReportChange(change, false, [&](Error &report) {
    if (shrank)
      report.Add(fileShrank).Arg(path.c_str()).Arg(before).Arg(Length());
  });
}

void MemItemsCollectable::SetClock(std::function<double()> now,
                                   std::function<double()> steady) {
  std::unique_lock<std::shared_mutex> write(lock);
  steadyClock = steady ? std::move(steady) : now;
  clock = std::move(now);
}

double MemItemsCollectable::Steady() const {
  if (steadyClock) return steadyClock();
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double MemItemsCollectable::Now() const {
  if (clock) return clock();
  return std::chrono::duration<double>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double MemItemsCollectable::NoteValues(const ValuesPrint &print, uint64_t walk,
                                       double readAt) const {
  std::lock_guard<std::mutex> hold(changeLock);
  if (readAt > lastIntact) lastIntact = readAt;
  if (walk != lastGeneration) {
    // A new layout: its values are new as of its walk.
    lastGeneration = walk;
    lastValues = print;
    lastChange = attachedAt;
  } else if (!(print == lastValues)) {
    lastValues = print;
    lastChange = Now();
  }
  return lastChange;
}

// Reports a state of the file, unless it is the state last told and
// `always` is false. `extend` may add what led to it. A file that keeps
// changing would fill the log: each kind of report is written at most once
// per kReportInterval, and the next one written says how many were not.
void MemItemsCollectable::ReportChange(
    Error &state, bool always,
    const std::function<void(Error &)> &extend) const {
  StrBuf text;
  state.Format(text, FormatTab | FormatFinalNewline);
  std::string now(text.Text(), text.Length());
  if (!always && now == lastReport) return;
  lastReport = std::move(now);
  const double at = Steady();
  const uint32_t kind = state.IdCount() > 0 ? state.IdAt(0)->code : 0;
  const auto found = told.find(kind);
  if (found != told.end() && at - found->second.at < kReportInterval) {
    ++found->second.heldBack;
    return;
  }
  const int64_t before = found != told.end() ? found->second.heldBack : 0;
  told[kind] = Told{at, 0};
  if (extend) extend(state);
  if (before > 0) state.Add(heldBack).Arg(before);
  reportLog.Report(state, ReportTagged);
}

std::vector<MetricFamily> MemItemsCollectable::Families(
    const std::vector<int64_t> &values, bool valuesRead, double changed) const {
  std::vector<MetricFamily> families;
  families.reserve(values.size() + 4);
  if (valuesRead) {
    size_t k = 0, at = 0;
    for (const ItemsLayout::Served &s : layout->served) {
      if (s.withMax) {
        const int64_t max = values[k++];
        if (s.serveMax)
          AddFamily(families, layout->MaxName(s, at), MetricType::Counter,
                    static_cast<double>(max), ItemsLayout::kPrefix);
      }
      const int64_t value = values[k++];
      if (s.serveMain)
        AddFamily(families, layout->MainName(s, at),
                  s.counter ? MetricType::Counter : MetricType::Gauge,
                  static_cast<double>(value), ItemsLayout::kPrefix);
      at = ItemsLayout::NextName(s, at);
    }
  }
  AddOwn(families, valuesRead, changed);
  return families;
}

void MemItemsCollectable::AddOwn(std::vector<MetricFamily> &families,
                                 bool valuesRead, double changed) const {
  AddFamily(families, upName, MetricType::Gauge, whole && valuesRead ? 1 : 0)
      .help = upHelp;
  AddFamily(families, attachesName, MetricType::Counter,
            static_cast<double>(attaches))
      .help = attachesHelp;
  AddFamily(families, itemsName, MetricType::Gauge,
            valuesRead ? static_cast<double>(servedItems) : 0)
      .help = itemsHelp;
  AddFamily(families, lastChangeName, MetricType::Gauge, changed).help =
      lastChangeHelp;
  AddBuildFamily(families);
}

template <typename Emit>
void MemItemsCollectable::WithValues(std::vector<int64_t> &values,
                                     const Emit &emit) const {
  bool walked = false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    {
      // The entries are compared with the walk's after the values are
      // read: values read before a passing comparison were read from the
      // layout their names belong to, unless the file changed and changed
      // back while they were read (which a comparison before the read as
      // well would not see either). Before the read, only the file's
      // identity is looked at, so that a replaced file is not read; one
      // replaced during the read was read as it was, under its names. A
      // damaged file's sound entries are served the same way; it is walked
      // again when it changes.
      std::shared_lock<std::shared_mutex> read(lock);
      ValuesPrint print;
      const double readAt = Now();
      if ((mapped || walked) && Items().SameFile(path.c_str()) &&
          ReadValues(values, print) && Items().EntriesUnchanged()) {
        emit(values, true, NoteValues(print, generation, readAt));
        return;
      }
      if (walked && !mapped) break;  // missing or unusable: nothing to read
    }
    std::unique_lock<std::shared_mutex> write(lock);
    Refresh();
    walked = true;
  }
  // The file kept changing under every read: serve no values rather than
  // values that may belong to other names.
  std::shared_lock<std::shared_mutex> read(lock);
  double changed;
  {
    std::lock_guard<std::mutex> hold(changeLock);
    changed = lastChange;
  }
  emit(values, false, changed);
}

std::string MemItemsCollectable::NotReady() const {
  {
    std::shared_lock<std::shared_mutex> read(lock);
    if (mapped && whole && Items().Current(path.c_str())) return "";
  }
  {
    std::unique_lock<std::shared_mutex> write(lock);
    if (!mapped || !Items().Current(path.c_str())) Refresh();
  }
  std::shared_lock<std::shared_mutex> read(lock);
  if (mapped && whole) return "";
  return "the monitor file " + path +
         (mapped ? " is damaged or being laid out" : " is not attached");
}

std::vector<MetricFamily> MemItemsCollectable::Collect() const {
  std::vector<int64_t> values;
  std::vector<MetricFamily> families;
  WithValues(values, [&](const std::vector<int64_t> &read, bool valuesRead,
                         double changed) {
    families = Families(read, valuesRead, changed);
  });
  return families;
}

// Fills `part` (an ItemsText or an ItemsProto) with the values read now,
// the layout they belong to and the exporter's own families, which
// `writeOwn` writes in the part's format.
template <typename Part>
void MemItemsCollectable::FillPart(Part &part, OwnWriter writeOwn) const {
  WithValues(part.values, [&](const std::vector<int64_t> &, bool valuesRead,
                              double changed) {
    part.layout = layout;
    part.valuesRead = valuesRead;
    part.tail.clear();
    (this->*writeOwn)(part.tail, valuesRead, changed);
    part.Seal();
  });
}

// Refills the part in `slot` when an earlier collection left one of this
// kind there, or puts a new one there.
template <typename Part>
void MemItemsCollectable::RefillSlot(std::unique_ptr<TextPart> &slot,
                                     OwnWriter writeOwn) const {
  auto *part = dynamic_cast<Part *>(slot.get());
  if (part == nullptr) {
    slot = std::make_unique<Part>();
    part = static_cast<Part *>(slot.get());
  }
  FillPart(*part, writeOwn);
}

bool MemItemsCollectable::CollectPart(std::unique_ptr<TextPart> &part) const {
  RefillSlot<ItemsText>(part, &MemItemsCollectable::WriteOwn);
  return true;
}

bool MemItemsCollectable::CollectProtoPart(
    std::unique_ptr<TextPart> &part) const {
  RefillSlot<ItemsProto>(part, &MemItemsCollectable::WriteOwnProto);
  return true;
}

void MemItemsCollectable::AppendProto(std::string &out) const {
  ItemsProto proto;
  FillPart(proto, &MemItemsCollectable::WriteOwnProto);
  AppendWhole(proto, out);
}

void MemItemsCollectable::AppendText(std::string &out) const {
  std::unique_lock<std::mutex> hold(scratchLock, std::try_to_lock);
  ItemsText own;
  ItemsText &text = hold.owns_lock() ? scratch : own;
  FillPart(text, &MemItemsCollectable::WriteOwn);
  AppendWhole(text, out);
  text.layout.reset();  // an earlier layout is not kept for this buffer
}

size_t MemItemsCollectable::TextSizeHint() const {
  std::shared_lock<std::shared_mutex> read(lock);
  // The families' fixed bytes, a few digits a value, then the exporter's
  // own families.
  return layout->fixedBytes + 4 * layout->values + 2048;
}

// The same as protobuf messages.
void MemItemsCollectable::WriteOwnProto(std::string &out, bool valuesRead,
                                        double changed) const {
  AppendProtoFamily(out, upName, upHelp, MetricType::Gauge,
                    whole && valuesRead ? 1 : 0);
  AppendProtoFamily(out, attachesName, attachesHelp, MetricType::Counter,
                    static_cast<double>(attaches));
  AppendProtoFamily(out, itemsName, itemsHelp, MetricType::Gauge,
                    valuesRead ? static_cast<double>(servedItems) : 0);
  AppendProtoFamily(out, lastChangeName, lastChangeHelp, MetricType::Gauge,
                    changed);
  // The build's family never changes: made once.
  static const std::string build = [] {
    std::vector<MetricFamily> families;
    AddBuildFamily(families);
    std::string bytes;
    AppendProtoFamilies(bytes, families);
    return bytes;
  }();
  out += build;
}

// The exporter's own families, after the items' ones.
void MemItemsCollectable::WriteOwn(std::string &out, bool valuesRead,
                                   double changed) const {
  AppendFamilyHead(out, upName, upHelp, MetricType::Gauge);
  AppendSample(out, upName, {}, whole && valuesRead ? 1 : 0);
  AppendFamilyHead(out, attachesName, attachesHelp, MetricType::Counter);
  AppendSample(out, attachesName, {}, static_cast<double>(attaches));
  AppendFamilyHead(out, itemsName, itemsHelp, MetricType::Gauge);
  AppendSample(out, itemsName, {},
               valuesRead ? static_cast<double>(servedItems) : 0);
  AppendFamilyHead(out, lastChangeName, lastChangeHelp, MetricType::Gauge);
  AppendSample(out, lastChangeName, {}, changed);
  AppendFamilyHead(out, buildInfoName, buildHelp, MetricType::Gauge);
  AppendSample(out, buildInfoName, BuildLabelsText(), 1);
}
