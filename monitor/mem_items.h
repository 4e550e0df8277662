// MemItems: the owner of one monitor area (a mapped monitor file, or a
// private block) and the binding of monitor items to its entries.
//
// File format (host byte order, no header): a list of entries from offset
// 0, ended by a type code below 1 (the writer puts -1). An entry is
//   int32 type code (1 typeless, 2 MonInteger, 3 MonIntMax)
//   int32 flags
//   name and NUL, then filler up to the data offset
//     (name length + 1 rounded up to 8 for the integer types; 0 for
//     typeless entries, whose 8 bytes are the whole entry)
//   data: value (type 2), or value then max (type 3), int64 each.
// Every entry size is a multiple of 8, so every value is 8-byte aligned.
#ifndef MONITOR_MEM_ITEMS_H_
#define MONITOR_MEM_ITEMS_H_

#include <cstdint>

class Error;
class FileMapping;

class MemItems {
 public:
  MemItems() = default;
  MemItems(const MemItems &) = delete;
  MemItems &operator=(const MemItems &) = delete;
  // Releases the mapping (items bound into it are unbound first). A
  // private area made by Layout stays while items are bound into it.
  ~MemItems();

  // Maps the file read-only and binds items to all its entries. False with
  // the "open" or "mmap" system error when the file cannot be mapped, or
  // when `error` already holds a problem. A damaged file (an entry that
  // runs past the end, no terminator, an unknown type code, a name bound
  // to items of two classes) adds a warning naming the path and the
  // offset; the entries before the damage stay bound.
  bool Attach(const char *path, Error &error);
  // Creates or reuses the file read-write and lays out every unbound item
  // from its start. False when the file cannot be opened or mapped.
  bool Create(const char *path);
  // Maps the file read-write, grown to twice the recorded length (more when
  // the unbound items need it), binds the entries already in it and appends
  // the unbound items.
  bool Extend(const char *path);
  // Writes entries for all unbound items at the append position, binds
  // them and writes the terminator. Without an area, makes a private one.
  // False, writing nothing, when the entries do not fit.
  bool Layout();
  // Binds items to the entries from `first` to the terminator, making items
  // for names no item has. Never reads outside the area.
  void BindEntries(char *first);

  // Sum of EntrySize() over every registered item, plus 4.
  static int64_t RequiredSize();

  // The area's start and byte length; null and 0 without an area.
  const char *Area() const { return area; }
  int64_t Length() const { return area == nullptr ? 0 : length; }

  // Where the walk stopped early, or -1 when it reached the terminator.
  int64_t DamageOffset() const { return damageOffset; }
  // Why the walk stopped early, or null.
  const char *DamageReason() const { return damageReason; }

 private:
  void ReleaseMapping();
  static bool AnyItemBoundInto(const char *begin, const char *end);
  void NoteDamage(const char *at, const char *reason);
  char *AreaEnd() const { return area + length; }

  // Invariants: area and append are null together (no area); otherwise
  // area <= append and append + 4 <= area + length after a walk that
  // reached a terminator or a layout.
  char *append = nullptr;  // next entry to write; the terminator after a walk
  int64_t length = 0;      // bytes in the area
  FileMapping *mapping = nullptr;  // owned; null for a private area
  char *area = nullptr;            // start of the area
  int64_t damageOffset = -1;
  const char *damageReason = nullptr;
};

#endif  // MONITOR_MEM_ITEMS_H_
