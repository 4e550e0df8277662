// StrViewMap: a map from text views to small values, stored in one flat
// block. Made for indexes of a monitor file's names, which are built once
// for tens of thousands of names and then only searched: one allocation
// for the whole table instead of one per name, and a search touches one
// slot in the common case.
#ifndef SUPPORT_STR_STR_VIEW_MAP_H_
#define SUPPORT_STR_STR_VIEW_MAP_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>

// Keys are views, shorter than 4 GiB: the map does not own their bytes,
// which must outlive it (or their last search). `V` is a small value that
// is copied in and out, such as a pointer.
//
// Invariants: the slot count is 0 or a power of two at least twice the
// number of keys (open addressing with linear probing); a slot is free
// when its tag is 0, and a used slot's tag is its key's hash folded to 32
// bits with the lowest bit set.
template <class V>
class StrViewMap {
  static_assert(std::is_trivially_copyable_v<V>, "values are copied bits");

 public:
  StrViewMap() = default;
  StrViewMap(const StrViewMap &) = delete;
  StrViewMap &operator=(const StrViewMap &) = delete;

  // Makes room for `count` keys in all, so that inserting that many does
  // not grow the table again. Allocates only when the table must grow.
  void Reserve(size_t count) {
    size_t slots = 16;
    while (slots < 2 * count) slots *= 2;
    if (slots > capacity) Rehash(slots);
  }

  // The value stored for `key`, or null. Valid until the next insertion.
  const V *Find(std::string_view key) const {
    if (capacity == 0) return nullptr;
    const uint32_t tag = Tag(key);
    for (size_t i = Start(tag);; i = (i + 1) & (capacity - 1)) {
      Slot &slot = slots[i];
      if (slot.tag == 0) return nullptr;
      if (slot.tag == tag && slot.Key() == key) return &slot.value;
    }
  }

  // Stores `value` for `key` unless the key is there already; true when
  // it was stored.
  bool Insert(std::string_view key, V value) {
    const uint32_t tag = Tag(key);
    Slot &slot = Place(key, tag);
    if (slot.tag != 0) return false;
    Fill(slot, tag, key, value);
    return true;
  }

  // Stores `value` for `key`, replacing the value of a key that is there.
  void Set(std::string_view key, V value) {
    const uint32_t tag = Tag(key);
    Slot &slot = Place(key, tag);
    if (slot.tag != 0) {
      slot.value = value;
      return;
    }
    Fill(slot, tag, key, value);
  }

  // Number of keys.
  size_t Size() const { return size; }

 private:
  // 24 bytes: a name index of a million names is 48 MiB, not 64.
  struct Slot {
    uint32_t tag;     // 0: free; else the key's hash, lowest bit set
    uint32_t length;  // the key's
    const char *data;
    V value;
    std::string_view Key() const { return std::string_view(data, length); }
  };

  static uint32_t Tag(std::string_view key) {
    const uint64_t hash = std::hash<std::string_view>()(key);
    return static_cast<uint32_t>(hash ^ (hash >> 32)) | 1;
  }

  // The slot that holds `key` (whose tag is `tag`), or the free slot
  // where it belongs; grows the table first when one more key would fill
  // more than half of it.
  Slot &Place(std::string_view key, uint32_t tag) {
    if (2 * (size + 1) > capacity) Rehash(capacity == 0 ? 16 : 2 * capacity);
    for (size_t i = Start(tag);; i = (i + 1) & (capacity - 1)) {
      Slot &slot = slots[i];
      if (slot.tag == 0 || (slot.tag == tag && slot.Key() == key)) return slot;
    }
  }

  // The first slot to look at for a tag: its hash bits (the lowest bit is
  // always set).
  size_t Start(uint32_t tag) const {
    return static_cast<size_t>(tag >> 1) & (capacity - 1);
  }

  void Fill(Slot &slot, uint32_t tag, std::string_view key, V value) {
    slot.tag = tag;
    slot.length = static_cast<uint32_t>(key.size());
    slot.data = key.data();
    slot.value = value;
    ++size;
  }

  void Rehash(size_t newCapacity) {
    std::unique_ptr<Slot[]> old = std::move(slots);
    const size_t oldCapacity = capacity;
    slots = std::make_unique<Slot[]>(newCapacity);  // zeroed: every tag 0
    capacity = newCapacity;
    for (size_t i = 0; i < oldCapacity; ++i) {
      const Slot &from = old[i];
      if (from.tag == 0) continue;
      size_t j = Start(from.tag);
      while (slots[j].tag != 0) j = (j + 1) & (capacity - 1);
      slots[j] = from;
    }
  }

  std::unique_ptr<Slot[]> slots;
  size_t capacity = 0;  // slots
  size_t size = 0;      // keys
};

#endif  // SUPPORT_STR_STR_VIEW_MAP_H_
