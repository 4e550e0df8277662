// MemItems: the owner of one monitor area (a mapped monitor file, or a
// private block) and the binding of monitor items to its entries. The
// entry layout is in monitor/entry_format.h.
#ifndef MONITOR_MEM_ITEMS_H_
#define MONITOR_MEM_ITEMS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "monitor/entry_format.h"

class Error;
class FileMapping;
class MonItem;

class MemItems {
 public:
  MemItems() = default;
  MemItems(const MemItems &) = delete;
  MemItems &operator=(const MemItems &) = delete;
  // Releases the mapping (items bound into it are unbound first). A
  // private area made by Layout stays while items are bound into it.
  ~MemItems();

  // Maps the file read-only and binds items to all its entries. False with
  // the "open" or "mmap" system error when the file cannot be mapped, with
  // "not a regular file", or when `error` already holds a problem. A
  // damaged file (an entry that runs past the end, no terminator, an
  // unknown type code, a name longer than kMaxNameLength, a name bound to
  // items of two classes, a file that shrank while it was read, too little
  // memory to copy or walk it) adds a warning naming the path and the
  // offset; the entries before the damage stay bound. Memory and time are
  // bounded by the part of the file before the damage, never by its
  // length.
  //
  // The entries are walked in a private copy of the file taken under a
  // bus-error guard, so another process truncating the file cannot crash
  // the walk, and the names of items made here live in that copy.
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
  // for names no item has, and for names whose item is of another class
  // and not bound by this walk (an item of an earlier layout: the file's
  // class wins). Never reads outside the area.
  void BindEntries(char *first);

  // Sum of EntrySize() over every registered item, plus 4.
  static int64_t RequiredSize();

  // The area's start and byte length; null and 0 without an area.
  const char *Area() const { return area; }
  int64_t Length() const { return area == nullptr ? 0 : length; }

  // One entry met by the last walk, in file order. The entries lie one
  // after the other from where the walk began; each one's size follows
  // from its check length and its type code (see EntrySpan).
  struct WalkedEntry {
    // Bytes of its header and name (with the NUL) that Current compares.
    uint32_t checkLength : 31;
    // The first entry of its item in this walk (an item met again by name
    // is bound to its last entry, but served as its first one says).
    uint32_t firstOfItem : 1;
    int32_t flags;  // the entry's flags
    MonItem *item;  // bound to it; null for an entry stepped over
  };
  // The entries of the last walk, in file order (empty after
  // ForgetWalked).
  const std::vector<WalkedEntry> &Walked() const { return walked; }
  // Lets go of Walked()'s entries once the caller has served them (16
  // bytes an entry); Current still compares the file with the walk.
  void ForgetWalked();
  // The bytes of a walked entry in the area, given its check length and
  // its type code: the header and the name with its NUL, rounded up to 8,
  // then the data (a typeless entry is its header alone).
  static int64_t EntrySpan(uint32_t checkLength, int32_t type) {
    return ((int64_t{checkLength} + 7) & ~int64_t{7}) + EntryDataSize(type);
  }

  // True when an attached file is still as it was walked: `path` names the
  // same file (device and inode) at the mapped size, every walked entry
  // still has its type code, flags and name, and the terminator (when the
  // walk reached one) is still where the walk ended, or the bytes that
  // showed the damage (when it met damage) are still as they were; a walk
  // would then find what the last one found. False when a read of the
  // mapping finds the file truncated, and after a walk whose copy of the
  // file was cut short. Reads under the bus-error guard; allocates nothing.
  bool Current(const char *path) const;
  // The first half of Current, which reads nothing of the mapping: `path`
  // names the mapped file (device and inode) at the mapped size, and its
  // entries have a reference to be compared with.
  bool SameFile(const char *path) const;
  // The second half: the entries (and the terminator or the damage) are
  // as the walk found them in the mapping.
  bool EntriesUnchanged() const;

  // Walks made by Attach since construction (files mapped and walked).
  int64_t Walks() const { return walks; }

  // The mapped file, or null (no area, or a private one).
  const FileMapping *Mapping() const { return mapping; }

  // Where the walk stopped early, or -1 when it reached the terminator.
  int64_t DamageOffset() const { return damageOffset; }
  // Why the walk stopped early, or null.
  const char *DamageReason() const { return damageReason; }

 private:
  void ReleaseMapping();
  static bool AnyItemBoundInto(const char *begin, const char *end);
  void NoteDamage(int64_t offset, const char *reason);
  char *AreaEnd() const { return area + length; }
  enum class Copied { kWhole, kShrank, kNoMemory };
  Copied CopyImage(int64_t &entries, int64_t &named);
  bool MapForWriting(const char *path, int64_t wanted);
  static int64_t ReferenceSize(const char *from, int64_t size);
  void WalkAndBind(const char *from, int64_t size, char *target,
                   int64_t entries, int64_t named, char *names = nullptr,
                   int64_t namesLength = 0);

  // Invariants: area and append are null together (no area); otherwise
  // area <= append and append + 4 <= area + length after a walk that
  // reached a terminator or a layout.
  char *append = nullptr;  // next entry to write; the terminator after a walk
  int64_t length = 0;      // bytes in the area
  FileMapping *mapping = nullptr;  // owned; null for a private area
  char *area = nullptr;            // start of the area
  int64_t damageOffset = -1;
  const char *damageReason = nullptr;
  int64_t walks = 0;
  // Attach's private copy of the file's bytes up to where the walk reads,
  // which the walk reads instead of the file; freed after the walk.
  std::unique_ptr<char[]> image;
  int64_t imageLength = 0;
  // What Current compares the file against, and the home of the names of
  // items made by the walk: each walked entry's header and name with a
  // NUL (a typeless entry's "name" too, though only its header is
  // compared), one after the other, without the values. Null when there
  // is nothing to compare with (a copy of a file cut short).
  std::unique_ptr<char[]> reference;
  int64_t referenceLength = 0;
  // The image's bytes from the damage the walk met to where it read.
  std::string damageBytes;
  std::vector<WalkedEntry> walked;
  // The check length of each walked entry, in file order: what Current
  // compares, kept after ForgetWalked.
  std::vector<uint32_t> checks;
  int64_t walkStart = 0;  // offset of the first walked entry in the area
};

#endif  // MONITOR_MEM_ITEMS_H_
