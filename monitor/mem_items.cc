#include "monitor/mem_items.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "monitor/file_mapping.h"
#include "monitor/mon_item.h"
#include "monitor/monitor_registry.h"
#include "support/error/error.h"

namespace {

const ErrorDef damagedFile = {
    ErrorDef::MakeCode(SeverityWarning, 3, 0, 2, 1),
    "Monitor file %path% is damaged at offset %offset%: %reason%."};

int32_t ReadInt32(const char *at) {
  int32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

void WriteInt32(char *at, int32_t v) { std::memcpy(at, &v, 4); }

// Data offset from the name and whole entry size for a type code, as the
// item classes define them: typeless (0, 0), MonInteger (8, 8), MonIntMax
// (8, 16) for alignment and data size.
int64_t EntrySizeFor(int32_t type, size_t nameLength, int64_t *dataOffset) {
  const int64_t align = type == MonTypeItem ? 0 : 8;
  const int64_t size = type == MonTypeItem ? 0 : (type == MonTypeInteger ? 8 : 16);
  *dataOffset = (static_cast<int64_t>(nameLength) + align) & -align;
  return 8 + *dataOffset + size;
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

}  // namespace

MemItems::~MemItems() { ReleaseMapping(); }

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
  if (mapping->Address() != nullptr) {
    const char *begin = mapping->Address();
    const char *end = begin + mapping->Length();
    for (MonItem *item = MonitorRegistry::Head(); item; item = item->Next())
      item->Release(begin, end);
  }
  delete mapping;  // unmaps
  mapping = nullptr;
  area = nullptr;
  append = nullptr;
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

void MemItems::NoteDamage(const char *at, const char *reason) {
  if (damageOffset >= 0) return;  // the first damage is the one reported
  damageOffset = at - area;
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
  BindEntries(area);
  if (damageOffset >= 0)
    error.Add(damagedFile).Arg(path).Arg(damageOffset).Arg(damageReason);
  return true;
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
  // Twice the recorded length, or more when the file plus every unbound
  // item would not fit in that.
  struct stat st;
  const int64_t fileSize = stat(path, &st) == 0 ? st.st_size : 0;
  const int64_t wanted = std::max(2 * length, fileSize + UnboundExtent());
  mapping = new FileMapping;
  mapping->MapReadWrite(path, wanted);
  if (mapping->Address() == nullptr) return false;
  area = append = mapping->Address();
  length = mapping->Length();
  BindEntries(area);
  return Layout();
}

bool MemItems::Layout() {
  const int64_t need = UnboundExtent();
  if (append == nullptr) {
    // A private area: process memory, 8-byte aligned and zeroed. It is
    // never freed, as the items bound into it live for the process.
    const int64_t words = (need + 7) / 8;
    area = append = reinterpret_cast<char *>(new int64_t[words]());
    length = need;
  } else if (need > AreaEnd() - append) {
    return false;
  }
  char *pos = append;
  for (MonItem *item = MonitorRegistry::Head(); item; item = item->Next()) {
    if (item->IsBound()) continue;
    WriteInt32(pos, item->TypeCode());
    WriteInt32(pos + 4, item->Flags());
    const StrPtr name = item->Name();
    std::memcpy(pos + 8, name.Text(), name.Length() + 1);
    pos += 8 + item->DataOffset();
    item->Bind(pos);
    pos += item->DataSize();
    item->Reset();
  }
  WriteInt32(pos, -1);
  append = pos;
  return true;
}

void MemItems::BindEntries(char *first) {
  damageOffset = -1;
  damageReason = nullptr;
  // Name index: the first item from the registry head for each name, as a
  // search from the head would find it. Items made below are pushed at the
  // head and are the only ones of their name, so they simply join it.
  std::unordered_map<std::string_view, MonItem *> index;
  for (MonItem *item = MonitorRegistry::Head(); item; item = item->Next()) {
    const StrPtr name = item->Name();
    if (name.Length() > 0)
      index.emplace(std::string_view(name.Text(), name.Length()), item);
  }

  const char *end = AreaEnd();
  char *entry = first;
  for (;;) {
    append = entry;
    if (end - entry < 4) return NoteDamage(entry, "no terminator");
    const int32_t type = ReadInt32(entry);
    if (type < 1) return;  // the terminator
    if (type > MonTypeIntMax) return NoteDamage(entry, "unknown entry type");
    if (end - entry < 8) return NoteDamage(entry, "entry header cut short");

    char *name = entry + 8;
    const char *nul = static_cast<const char *>(std::memchr(name, 0, end - name));
    if (nul == nullptr && type != MonTypeItem)
      return NoteDamage(entry, "entry name runs past the end");
    const size_t nameLength = nul == nullptr ? end - name : nul - name;
    int64_t dataOffset;
    const int64_t size = EntrySizeFor(type, nameLength, &dataOffset);
    if (size > end - entry) return NoteDamage(entry, "entry data run past the end");

    MonItem *item = nullptr;
    const std::string_view key(name, nameLength);
    if (nul != nullptr && nameLength > 0) {
      auto found = index.find(key);
      if (found != index.end()) item = found->second;
    }
    if (item != nullptr && item->TypeCode() != type) {
      // Binding across classes would read the wrong data; step over the
      // entry by its own type and leave the item alone.
      NoteDamage(entry, "entry type differs from an earlier entry of that name");
      entry += size;
      continue;
    }
    if (item != nullptr) {
      item->Bind(name + dataOffset);
    } else if (nul != nullptr) {
      item = MonItem::FromEntry(entry);
      if (nameLength > 0) index.emplace(key, item);
    } else {
      // A typeless entry at the very end: its "name" (the bytes that follow
      // it) has no NUL before the end of the area, so it gets a private,
      // terminated copy of what is there.
      char *copy = new char[nameLength + 1];
      std::memcpy(copy, name, nameLength);
      copy[nameLength] = '\0';
      item = new MonItem(copy, ReadInt32(entry + 4));
      item->Bind(name);
    }
    entry += size;
  }
}
