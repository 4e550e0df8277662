#include "monitor/mem_items.h"

#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <string_view>

#include "monitor/entry_format.h"
#include "monitor/file_mapping.h"
#include "monitor/mon_item.h"
#include "monitor/monitor_registry.h"
#include "support/error/error.h"
#include "support/os/bus_guard.h"
#include "support/str/str_view_map.h"

namespace {

const ErrorDef damagedFile = {
    ErrorDef::MakeCode(SeverityWarning, 3, 0, 2, 1),
    "Monitor file %path% is damaged at offset %offset%: %reason%."};

// How far a walk of the area reads: to the terminator or to the bytes
// that show the damage (and the bytes a typeless entry's name was read
// from), so that a walk of a copy that long meets the same entries and the
// same damage, and costs what the sound part of the file does, whatever
// its length. Counts the entries before the terminator or the damage into
// `entries`, and those of them that have a name to look up into `named`.
// Only loads from the area.
int64_t WalkExtent(const char *area, int64_t length, int64_t &entries,
                   int64_t &named) {
  int64_t offset = 0, extent = 0;
  entries = named = 0;
  for (;;) {
    EntryInfo info;
    const char *reason;
    switch (DecodeEntry(area, length, offset, info, &reason)) {
      case EntryStep::kTerminator:
      case EntryStep::kDamaged:
        return std::max(extent, offset + info.touched);
      case EntryStep::kEntry:
        ++entries;
        if (info.type != MonTypeItem && info.nameLength > 0) ++named;
        extent = std::max(extent, offset + info.touched);
        offset += info.size;
        break;
    }
  }
}

// Bytes that Layout writes for the unbound items from an entry boundary:
// every entry, the terminator, and the full name copy of a typeless entry
// (which the next entry then overwrites).
int64_t UnboundExtent() {
  int64_t pos = 0, extent = 0;
  for (MonItem *item = MonitorRegistry::Head(); item; item = item->Next()) {
    if (item->IsBound()) continue;
    extent = std::max<int64_t>(extent, pos + 8 + item->Name().Length() + 1);
    pos += item->EntrySize();
    extent = std::max(extent, pos);
  }
  return std::max(extent, pos + 4);
}

// The longest header and name that a walked entry's check compares.
constexpr int64_t kMaxCheckLength = (int64_t{1} << 31) - 1;

MemItems::WalkedEntry MakeWalked(int64_t checkLength, bool first, int32_t flags,
                                 MonItem *item) {
  MemItems::WalkedEntry entry;
  entry.checkLength = static_cast<uint32_t>(checkLength);
  entry.firstOfItem = first ? 1 : 0;
  entry.flags = flags;
  entry.item = item;
  return entry;
}

}  // namespace

MemItems::~MemItems() {
  ReleaseMapping();
}

// Lets go of the current area. A mapping is unmapped after the items bound
// into it are unbound. A private block stays allocated for the items bound
// into it (they live for the process); one that no item uses is freed.
void MemItems::ReleaseMapping() {
  if (mapping == nullptr) {
    if (area != nullptr && !AnyItemBoundInto(area, AreaEnd()))
      delete[] reinterpret_cast<int64_t *>(area);
    area = append = nullptr;
    return;
  }
  const char *begin = mapping->Address();
  const char *end = begin + mapping->Length();
  const char *names = reference.get();
  for (MonItem *item = MonitorRegistry::Head(); item; item = item->Next()) {
    if (begin != nullptr) item->Release(begin, end);
    if (names != nullptr) item->Release(names, names + referenceLength);
  }
  delete mapping;  // unmaps
  mapping = nullptr;
  area = nullptr;
  append = nullptr;
  image.reset();
  imageLength = 0;
  reference.reset();
  referenceLength = 0;
  damageBytes.clear();
  walked.clear();
  checks.clear();
}

bool MemItems::AnyItemBoundInto(const char *begin, const char *end) {
  for (MonItem *item = MonitorRegistry::Head(); item; item = item->Next()) {
    const char *at = reinterpret_cast<const char *>(item->Data());
    if (at != nullptr && at >= begin && at <= end) return true;
  }
  return false;
}

int64_t MemItems::RequiredSize() {
  int64_t total = 4;
  for (MonItem *item = MonitorRegistry::Head(); item; item = item->Next())
    total += item->EntrySize();
  return total;
}

void MemItems::NoteDamage(int64_t offset, const char *reason) {
  if (damageOffset >= 0) return;  // the first damage is the one reported
  damageOffset = offset;
  damageReason = reason;
}

bool MemItems::Attach(const char *path, Error &error) {
  ReleaseMapping();
  mapping = new FileMapping;
  mapping->MapReadOnly(path, error);
  if (error.HasProblem()) return false;
  area = append = mapping->Address();
  length = mapping->Length();
  if (area == nullptr) return false;
  damageOffset = -1;
  damageReason = nullptr;
  ++walks;
  int64_t entries = 0, named = 0;
  switch (CopyImage(entries, named)) {
    case Copied::kWhole:
      try {
        referenceLength = ReferenceSize(image.get(), imageLength);
        reference.reset(new char[std::max<int64_t>(referenceLength, 1)]);
        WalkAndBind(image.get(), imageLength, area, entries, named,
                    reference.get(), referenceLength);
      } catch (const std::bad_alloc &) {
        // Items of the entries before are bound; the rest is not served.
        NoteDamage(append - area, "not enough memory to walk the file");
      }
      break;
    case Copied::kShrank:
      NoteDamage(0, "the file shrank while it was read");
      break;
    case Copied::kNoMemory:
      NoteDamage(0, "not enough memory to read the file");
      break;
  }
  if (image) {
    // What Current compares besides the entries: the bytes that showed the
    // damage. With no memory for them there is no reference: the file is
    // walked again at the next look.
    try {
      if (!reference) {
        reference.reset(new char[1]);
        referenceLength = 0;
      }
      if (damageOffset >= 0 && damageOffset < imageLength)
        damageBytes.assign(image.get() + damageOffset,
                           static_cast<size_t>(imageLength - damageOffset));
    } catch (const std::bad_alloc &) {
      reference.reset();
      referenceLength = 0;
    }
  }
  image.reset();
  imageLength = 0;
  if (damageOffset >= 0)
    error.Add(damagedFile).Arg(path).Arg(damageOffset).Arg(damageReason);
  return true;
}

// Copies the bytes that a walk reads into `image`, counting the entries it
// will meet into `entries` and `named` (see WalkExtent). Without the
// memory for the copy, `image` is left empty: nothing is walked, and the
// file is looked at again when it changes its size or is replaced.
MemItems::Copied MemItems::CopyImage(int64_t &entries, int64_t &named) {
  int64_t extent = 0;
  const char *from = area;
  const int64_t size = length;
  if (!GuardedRead([&] { extent = WalkExtent(from, size, entries, named); }))
    return Copied::kShrank;
  image.reset(new (std::nothrow) char[std::max<int64_t>(extent, 1)]);
  if (!image) {
    image.reset(new char[1]);
    imageLength = 0;
    return Copied::kNoMemory;
  }
  imageLength = extent;
  char *to = image.get();
  if (GuardedRead([&] { std::memcpy(to, from, extent); }))
    return Copied::kWhole;
  image.reset();  // a copy of a file cut short: no reference for Current
  imageLength = 0;
  return Copied::kShrank;
}

bool MemItems::Current(const char *path) const {
  return SameFile(path) && EntriesUnchanged();
}

bool MemItems::SameFile(const char *path) const {
  if (mapping == nullptr || area == nullptr || reference == nullptr)
    return false;
  struct stat st;
  return stat(path, &st) == 0 && st.st_dev == mapping->Device() &&
         st.st_ino == mapping->Inode() && st.st_size == mapping->Length();
}

namespace {

uint64_t Load64(const char *at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof(word));
  return word;
}

// memcmp(a, b, length) == 0 for the short runs of an entry's header and
// name (never below 8 bytes), a word at a time, with no call: the last
// word may overlap the one before, and nothing past the run is read.
bool SameBytes(const char *a, const char *b, size_t length) {
  size_t i = 0;
  for (; i + 8 <= length; i += 8)
    if (Load64(a + i) != Load64(b + i)) return false;
  return i == length || Load64(a + length - 8) == Load64(b + length - 8);
}

}  // namespace

void MemItems::ForgetWalked() {
  std::vector<WalkedEntry>().swap(walked);
}

bool MemItems::EntriesUnchanged() const {
  if (mapping == nullptr || area == nullptr || reference == nullptr)
    return false;
  bool same = false;
  const char *file = area;
  const char *names = reference.get();
  const char *terminator = append;
  const bool reachedEnd = damageOffset < 0;
  // Where the walk met damage, the bytes that showed it: while they and
  // the entries before stay as they were, a walk would meet it again.
  const int64_t tail = reachedEnd ? 0 : damageOffset;
  const std::string &tailBytes = damageBytes;
  const std::vector<uint32_t> &lengths = checks;
  const int64_t start = walkStart;
  const bool read = GuardedRead([&] {
    int64_t offset = start;  // in the file
    const char *at = names;  // in the reference
    for (const uint32_t length : lengths) {
      if (!SameBytes(file + offset, at, length)) return;
      const int32_t type = ReadEntryInt32(at);
      offset += EntrySpan(length, type);
      at += type == MonTypeItem ? kEntryHeaderSize + std::strlen(at + 8) + 1
                                : length;
    }
    if (!reachedEnd) {
      same = std::memcmp(file + tail, tailBytes.data(), tailBytes.size()) == 0;
      return;
    }
    same = ReadEntryInt32(terminator) < 1;
  });
  return read && same;
}

bool MemItems::Create(const char *path) {
  ReleaseMapping();
  if (length == 0) length = RequiredSize();
  const int64_t wanted = std::max(length, UnboundExtent());
  mapping = new FileMapping;
  mapping->MapReadWrite(path, wanted);
  if (mapping->Address() == nullptr) return false;
  area = append = mapping->Address();
  length = mapping->Length();
  return Layout();
}

bool MemItems::Extend(const char *path) {
  ReleaseMapping();
  if (length == 0) length = RequiredSize();
  // Twice the recorded length (a larger file is kept as it is); then more
  // when the items that are still unbound after the walk do not fit after
  // the file's terminator. The room is judged after the walk: before it,
  // every item of a new process counts as unbound, and the file would grow
  // at every start.
  if (!MapForWriting(path, 2 * length)) return false;
  BindEntries(area);
  const int64_t need = (append - area) + UnboundExtent();
  if (need > length) {
    ReleaseMapping();
    if (!MapForWriting(path, need)) return false;
    BindEntries(area);
  }
  return Layout();
}

// Maps the file read-write, grown to at least `wanted` bytes.
bool MemItems::MapForWriting(const char *path, int64_t wanted) {
  mapping = new FileMapping;
  mapping->MapReadWrite(path, wanted);
  if (mapping->Address() == nullptr) return false;
  area = append = mapping->Address();
  length = mapping->Length();
  return true;
}

bool MemItems::Layout() {
  const int64_t need = UnboundExtent();
  if (append == nullptr) {
    // A private area: process memory, 8-byte aligned and zeroed, as long
    // as every item's entry plus the terminator (more only when a typeless
    // item's name copy reaches further). It is never freed, as the items
    // bound into it live for the process.
    length = std::max(RequiredSize(), need);
    const int64_t words = (length + 7) / 8;
    area = append = reinterpret_cast<char *>(new int64_t[words]());
  } else if (need > AreaEnd() - append) {
    return false;
  }
  char *pos = append;
  for (MonItem *item = MonitorRegistry::Head(); item; item = item->Next()) {
    if (item->IsBound()) continue;
    WriteEntryInt32(pos, item->TypeCode());
    WriteEntryInt32(pos + 4, item->Flags());
    const StrPtr name = item->Name();
    std::memcpy(pos + 8, name.Text(), name.Length() + 1);
    pos += 8 + item->DataOffset();
    item->Bind(pos);
    pos += item->DataSize();
    item->Reset();
  }
  WriteEntryInt32(pos, kTerminator);
  append = pos;
  return true;
}

void MemItems::BindEntries(char *first) {
  damageOffset = -1;
  damageReason = nullptr;
  WalkAndBind(first, AreaEnd() - first, first, 0, 0);
}

// Walks the entries of [from, from + size) and binds each to an item, whose
// data lie at the same offset of `target` (the area itself, or the mapping
// that `from` is a copy of). Names of items made here point into `from`.
// `entries` is how many entries the walk will meet and `named` how many
// of them are typed and named, when known (else 0).
// Bytes of the reference (see `reference`) for the entries of [from,
// from + size): each entry's header, "name" and a NUL, to the terminator
// or the damage.
int64_t MemItems::ReferenceSize(const char *from, int64_t size) {
  int64_t bytes = 0;
  for (int64_t offset = 0;;) {
    EntryInfo info;
    const char *reason;
    if (DecodeEntry(from, size, offset, info, &reason) != EntryStep::kEntry)
      return bytes;
    bytes += kEntryHeaderSize + static_cast<int64_t>(info.nameLength) + 1;
    offset += info.size;
  }
}

void MemItems::WalkAndBind(const char *from, int64_t size, char *target,
                           int64_t entries, int64_t named, char *names,
                           int64_t namesLength) {
  walked.clear();
  walked.reserve(static_cast<size_t>(entries));
  checks.clear();
  checks.reserve(static_cast<size_t>(entries));
  // Name index: the first item from the registry head for each name, as a
  // search from the head would find it. Items made below are pushed at the
  // head and are the only ones of their name, so they simply join it.
  // Room is made for the registry and for one new item per typed, named
  // entry (typeless entries mostly share a name: the next type code).
  StrViewMap<MonItem *> index;
  int64_t registered = 0;
  for (MonItem *item = MonitorRegistry::Head(); item; item = item->Next())
    ++registered;
  index.Reserve(static_cast<size_t>(registered + named));
  // Items with an empty name are not found by name: an entry with an empty
  // name takes an unbound one of its class (one that an earlier walk, of
  // this object or another, made or bound), oldest first, before a new one
  // is made. So walking a file again, or extending it from a new writer
  // object, never adds items or entries for them.
  std::vector<MonItem *> unnamed[MonTypeIntMax + 1];
  for (MonItem *item = MonitorRegistry::Head(); item; item = item->Next()) {
    const StrPtr name = item->Name();
    if (name.Length() > 0)
      index.Insert(std::string_view(name.Text(), name.Length()), item);
    else if (!item->IsBound() && item->TypeCode() >= MonTypeItem &&
             item->TypeCode() <= MonTypeIntMax)
      unnamed[item->TypeCode()].push_back(item);
  }
  size_t unnamedTaken[MonTypeIntMax + 1] = {};

  // An item bound by this walk has its data in `target`: the items bound
  // into the previous area were unbound when it was released.
  const char *targetEnd = target + size;
  auto boundHere = [&](const MonItem *item) {
    const char *data = reinterpret_cast<const char *>(item->Data());
    return data != nullptr && data >= target && data <= targetEnd;
  };
  const int64_t base = target - area;  // target's offset in the area
  walkStart = base;
  int64_t offset = 0;
  int64_t namesUsed = 0;
  for (;;) {
    append = target + offset;
    EntryInfo info;
    const char *reason = nullptr;
    const EntryStep step = DecodeEntry(from, size, offset, info, &reason);
    if (step == EntryStep::kTerminator) return;
    if (step == EntryStep::kDamaged) return NoteDamage(base + offset, reason);

    const int64_t checkLength = std::min<int64_t>(
        info.type == MonTypeItem ? kEntryHeaderSize
                                 : kEntryHeaderSize + info.nameLength + 1,
        kMaxCheckLength);
    // With a reference, each entry's header and name go there, and the
    // names of the items made below are those copies.
    const char *nameCopy = nullptr;
    if (names != nullptr) {
      const int64_t need =
          kEntryHeaderSize + static_cast<int64_t>(info.nameLength) + 1;
      if (need > namesLength - namesUsed)  // ReferenceSize saw other bytes
        return NoteDamage(base + offset, "the file changed while it was read");
      char *copy = names + namesUsed;
      std::memcpy(copy, from + offset, kEntryHeaderSize);
      std::memcpy(copy + kEntryHeaderSize, info.name, info.nameLength);
      copy[kEntryHeaderSize + info.nameLength] = '\0';
      nameCopy = copy + kEntryHeaderSize;
      namesUsed += need;
    }
    char *data = target + offset + info.dataOffset;
    const std::string_view key(info.name, info.nameLength);
    MonItem *item = nullptr;
    if (info.nameLength > 0) {
      // A typeless entry at the very end has an unterminated "name": its
      // item holds a copy of the same bytes, and is found by them.
      MonItem *const *found = index.Find(key);
      if (found != nullptr) item = *found;
    } else {
      std::vector<MonItem *> &spare = unnamed[info.type];
      size_t &taken = unnamedTaken[info.type];
      while (taken < spare.size() && spare[taken]->IsBound()) ++taken;
      if (taken < spare.size()) item = spare[taken++];
    }
    if (item != nullptr && item->TypeCode() != info.type) {
      if (boundHere(item)) {
        // Two entries of one name and two classes in one file: binding
        // across classes would read the wrong data, so step over the entry
        // by its own type and leave the item alone.
        NoteDamage(base + offset,
                   "entry type differs from an earlier entry of that name");
        walked.push_back(MakeWalked(checkLength, false, info.flags, nullptr));
        checks.push_back(walked.back().checkLength);
        assert(EntrySpan(checks.back(), info.type) == info.size);
        offset += info.size;
        continue;
      }
      // An item of an earlier layout, now of another class: the file's
      // class wins, with a new item that takes over the name.
      item = nullptr;
    }
    if (item == nullptr) {
      const char *name = nameCopy != nullptr ? nameCopy : info.name;
      if (nameCopy == nullptr && !info.nameTerminated) {
        // A typeless entry at the very end: its "name" (the bytes that
        // follow it) has no NUL before the end of the area, so it gets a
        // private, terminated copy of what is there.
        char *copy = new char[info.nameLength + 1];
        std::memcpy(copy, info.name, info.nameLength);
        copy[info.nameLength] = '\0';
        name = copy;
      }
      item = MonItem::Make(info.type, name, info.flags);
      if (info.nameLength > 0) index.Set(key, item);
    }
    const bool first = !boundHere(item);
    item->Bind(data);
    walked.push_back(MakeWalked(checkLength, first, info.flags, item));
    checks.push_back(walked.back().checkLength);
    assert(EntrySpan(checks.back(), info.type) == info.size);
    offset += info.size;
  }
}
