// Monitor items: named values whose data live in memory shared with other
// processes (the monitor file). MonItem is typeless, MonInteger holds one
// signed 64-bit value, MonIntMax adds a high-water mark.
#ifndef MONITOR_MON_ITEM_H_
#define MONITOR_MON_ITEM_H_

#include <cstdint>

#include "support/str/str_buf.h"
#include "support/str/str_ptr.h"

// Flag bits carried between an item and its file entry.
enum MonFlag {
  MonFlagNoExport = 0x1,  // never exported as a metric
  MonFlagCounter = 0x2,   // only grows: exported as a counter, not a gauge
};

// Type codes naming the classes in a monitor-file entry.
enum MonType {
  MonTypeItem = 1,
  MonTypeInteger = 2,
  MonTypeIntMax = 3,
};

// The root of the item family: a name, flags and a pointer to data in the
// shared area. Items are never destroyed; every constructor pushes the item
// at the head of MonitorRegistry.
class MonItem {
 public:
  MonItem(const char *name, int flags);

  virtual int DataSize() const { return 0; }
  virtual int DataAlign() const { return 0; }
  virtual int TypeCode() const { return MonTypeItem; }
  // Appends the value as text.
  virtual void Render(StrBuf &out) const;
  // Gives newly laid-out data their initial value.
  virtual void Reset() {}

  // The name as a view (pointer and strlen).
  StrPtr Name() const;
  const char *NameText() const { return name; }
  int Flags() const { return flags; }
  // The next (earlier constructed) item on MonitorRegistry.
  MonItem *Next() const { return next; }

  // Byte size of this item's monitor-file entry:
  // 8 + ((strlen(name) + align) & -align) + data size, in 32-bit arithmetic.
  int EntrySize() const;
  // Offset of the data from the start of the name for this class.
  int DataOffset() const;

  // Points the item at its data; null unbinds it (an inactive item).
  void Bind(void *at) { data = static_cast<int64_t *>(at); }
  // Called before the area [begin, end) is released: unbinds the item when
  // its data lie there, and gives it its own copy of a name that lies
  // there, so that nothing points into released memory.
  void Release(const char *begin, const char *end);
  bool IsBound() const { return data != nullptr; }
  const int64_t *Data() const { return data; }

  // Makes an item for a monitor-file entry (type code, flags, name), bound
  // to the entry's data in place. Type 1 gives a MonItem, 2 a MonInteger,
  // 3 a MonIntMax (default value 0); any other code gives null and
  // constructs nothing. The caller guarantees that the name is terminated
  // and that the data lie inside the entry's area.
  static MonItem *FromEntry(const void *entry);
  // Makes an unbound item of the class that a type code names (1, 2 or 3;
  // default value 0), or returns null and constructs nothing.
  static MonItem *Make(int type, const char *name, int flags);

 protected:
  ~MonItem() = default;  // items are never destroyed through the family

  // Not owned: a constant of the program, or the name inside a mapped entry
  // (replaced by a private copy before that mapping is released).
  const char *name;
  // Into the shared area; null while unbound. Aligned to 8 when bound.
  int64_t *data = nullptr;
  int flags;
  MonItem *next = nullptr;

  friend class MonitorRegistry;
};

// One signed 64-bit value. Updates are sequentially consistent atomic
// read-modify-writes on the shared value, followed by RaiseMax(); they do
// nothing while the item is unbound.
class MonInteger : public MonItem {
 public:
  MonInteger(const char *name, int flags, int64_t defaultValue);

  int DataSize() const override { return 8; }
  int DataAlign() const override { return 8; }
  int TypeCode() const override { return MonTypeInteger; }
  void Render(StrBuf &out) const override;
  // Stores 0 (not the default value) into the value.
  void Reset() override;
  // Raises the high-water mark to the value; nothing in MonInteger.
  virtual void RaiseMax() {}

  void Set(int64_t v);
  void Increment() { Add(1); }
  void Add(int64_t n);
  void Decrement() { Subtract(1); }
  void Subtract(int64_t n);

  // The value by one relaxed 64-bit load; the default value while unbound.
  int64_t Value() const;

 protected:
  ~MonInteger() = default;

  int64_t defaultValue;
};

// A value with its high-water mark (max) stored right after it.
class MonIntMax : public MonInteger {
 public:
  MonIntMax(const char *name, int flags, int64_t defaultValue)
      : MonInteger(name, flags, defaultValue) {}

  int DataSize() const override { return 16; }
  int TypeCode() const override { return MonTypeIntMax; }
  void Render(StrBuf &out) const override;
  // Stores the default value into the value, then -1 into the max.
  void Reset() override;
  // Compare-and-swap loop that lifts the max to the value read once.
  void RaiseMax() override;

  // The max by one relaxed 64-bit load; -1 while unbound.
  int64_t Max() const;

 protected:
  ~MonIntMax() = default;
};

#endif  // MONITOR_MON_ITEM_H_
