#include "monitor/mon_item.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>

#include "monitor/entry_format.h"
#include "monitor/monitor_registry.h"
#include "support/str/number_text.h"

// The shared data are updated by other processes at the same time, so every
// access goes through the GCC atomic builtins: updates are sequentially
// consistent read-modify-writes, reads are relaxed 64-bit loads. No lock is
// ever taken: the memory is shared with another process.

MonItem::MonItem(const char *name, int flags) : name(name), flags(flags) {
  MonitorRegistry::Push(this);
}

StrPtr MonItem::Name() const {
  return StrLit(name);
}

// The entry layout is the file format's (entry_format.h); each class's
// DataAlign and DataSize agree with it for its type code.
int MonItem::DataOffset() const {
  return static_cast<int>(EntryNameSpan(TypeCode(), std::strlen(name)));
}

int MonItem::EntrySize() const {
  return static_cast<int>(kEntryHeaderSize + DataOffset() +
                          EntryDataSize(TypeCode()));
}

void MonItem::Release(const char *begin, const char *end) {
  // A typeless item's data address is the end of its entry, which may be
  // the very end of the area: hence <= for the data.
  const char *at = reinterpret_cast<const char *>(data);
  if (at != nullptr && at >= begin && at <= end) data = nullptr;
  if (name >= begin && name < end) {
    // Items are never destroyed, so the copy lives as long as the item.
    const size_t n = std::strlen(name);
    char *copy = new char[n + 1];
    std::memcpy(copy, name, n + 1);
    name = copy;
  }
}

void MonItem::Render(StrBuf &out) const {
  out.Append("unknown type");
}

namespace {

// Room for `size` bytes, aligned for any item, that is never given back:
// items are never destroyed, and a walk of a large file makes a million
// of them, which packed in blocks cost their own size instead of the
// allocator's rounding and header on each (48 bytes instead of 64).
void *ItemRoom(size_t size) {
  constexpr size_t kBlock = size_t{256} << 10;
  constexpr size_t kAlign = alignof(std::max_align_t);
  static std::mutex lock;
  static char *next = nullptr;
  static size_t left = 0;
  size = (size + kAlign - 1) & ~(kAlign - 1);
  const std::lock_guard<std::mutex> hold(lock);
  if (size > left) {
    // Kept by the items in it for the life of the process.
    next = static_cast<char *>(::operator new(std::max(kBlock, size)));
    left = std::max(kBlock, size);
  }
  void *room = next;
  next += size;
  left -= size;
  return room;
}

}  // namespace

MonItem *MonItem::Make(int type, const char *name, int flags) {
  switch (type) {
    case MonTypeItem:
      return new (ItemRoom(sizeof(MonItem))) MonItem(name, flags);
    case MonTypeInteger:
      return new (ItemRoom(sizeof(MonInteger))) MonInteger(name, flags, 0);
    case MonTypeIntMax:
      return new (ItemRoom(sizeof(MonIntMax))) MonIntMax(name, flags, 0);
    default:
      return nullptr;
  }
}

MonItem *MonItem::FromEntry(const void *entry) {
  const char *bytes = static_cast<const char *>(entry);
  const char *name = bytes + kEntryHeaderSize;
  MonItem *item = Make(ReadEntryInt32(bytes), name, ReadEntryInt32(bytes + 4));
  if (item != nullptr)
    item->Bind(const_cast<char *>(name) + item->DataOffset());
  return item;
}

MonInteger::MonInteger(const char *name, int flags, int64_t defaultValue)
    : MonItem(name, flags), defaultValue(defaultValue) {}

void MonInteger::Render(StrBuf &out) const {
  if (!IsBound()) {
    out.Append("inactive");
    return;
  }
  out.Append(StrInt(Value()));
}

void MonInteger::Reset() {
  if (data != nullptr) __atomic_exchange_n(data, 0, __ATOMIC_SEQ_CST);
}

void MonInteger::Set(int64_t v) {
  if (data == nullptr) return;
  __atomic_exchange_n(data, v, __ATOMIC_SEQ_CST);
  RaiseMax();
}

void MonInteger::Add(int64_t n) {
  if (data == nullptr) return;
  __atomic_fetch_add(data, n, __ATOMIC_SEQ_CST);
  RaiseMax();
}

void MonInteger::Subtract(int64_t n) {
  if (data == nullptr) return;
  __atomic_fetch_sub(data, n, __ATOMIC_SEQ_CST);
  RaiseMax();
}

int64_t MonInteger::Value() const {
  if (data == nullptr) return defaultValue;
  return __atomic_load_n(data, __ATOMIC_RELAXED);
}

void MonIntMax::Render(StrBuf &out) const {
  if (!IsBound()) {
    out.Append("inactive");
    return;
  }
  MonInteger::Render(out);
  out.Append(" max ");
  out.Append(StrInt(Max()));
}

void MonIntMax::Reset() {
  if (data == nullptr) return;
  __atomic_exchange_n(data, defaultValue, __ATOMIC_SEQ_CST);
  __atomic_exchange_n(data + 1, int64_t{-1}, __ATOMIC_SEQ_CST);
}

void MonIntMax::RaiseMax() {
  if (data == nullptr) return;
  const int64_t v = __atomic_load_n(data, __ATOMIC_SEQ_CST);
  int64_t m = __atomic_load_n(data + 1, __ATOMIC_SEQ_CST);
  // On failure the builtin stores the max it found into m.
  while (v > m &&
         !__atomic_compare_exchange_n(data + 1, &m, v, false, __ATOMIC_SEQ_CST,
                                      __ATOMIC_SEQ_CST)) {
  }
}

int64_t MonIntMax::Max() const {
  if (data == nullptr) return -1;
  return __atomic_load_n(data + 1, __ATOMIC_RELAXED);
}
