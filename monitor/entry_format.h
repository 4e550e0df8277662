// The monitor file's entry layout, decoded in one place for the reader,
// the writer and the items.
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
#ifndef MONITOR_ENTRY_FORMAT_H_
#define MONITOR_ENTRY_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

// Bytes of the type code and flags that open every entry.
constexpr int64_t kEntryHeaderSize = 8;
// Bytes of the terminator (an int32 below 1).
constexpr int64_t kTerminatorSize = 4;
// What the writer puts as the terminator.
constexpr int32_t kTerminator = -1;
// The longest name a reader accepts. The format sets no limit, but no
// server names a counter with a megabyte; a longer "name" is damage, so
// that a damaged file costs a bounded scan, not one of its whole length.
constexpr int64_t kMaxNameLength = int64_t{1} << 20;

// Alignment of a type's data: 0 typeless, 8 for the integer types.
int64_t EntryDataAlign(int32_t type);
// Bytes of a type's data: 0 typeless, 8 MonInteger, 16 MonIntMax.
inline int64_t EntryDataSize(int32_t type) {
  return type == 2 ? 8 : type == 3 ? 16 : 0;
}
// Offset of the data from the start of the name: (length + align) & -align.
int64_t EntryNameSpan(int32_t type, size_t nameLength);

inline int32_t ReadEntryInt32(const char *at) {
  int32_t v;
  std::memcpy(&v, at, 4);
  return v;
}
void WriteEntryInt32(char *at, int32_t value);

// One decoded entry. `name` points into the decoded area; a typeless
// entry's name is whatever bytes follow its header, up to a NUL.
struct EntryInfo {
  int32_t type = 0;
  int32_t flags = 0;
  const char *name = nullptr;
  size_t nameLength = 0;
  bool nameTerminated = false;  // a NUL ends the name inside the area
  int64_t dataOffset = 0;       // from the entry's start
  int64_t size = 0;             // the whole entry
  int64_t touched = 0;          // bytes from the entry's start that were read
};

enum class EntryStep {
  kEntry,       // `info` holds an entry lying wholly inside the area
  kTerminator,  // a type code below 1: the list ends here
  kDamaged,     // the bytes here are not a sound entry; `reason` says why
};

// Decodes the entry at `offset` of the area [area, area + length). Reads
// nothing outside the area, and no more than kMaxNameLength + 1 bytes of a
// name. A typed entry's name must be terminated inside the area; a
// typeless entry's need not be, when the area ends first.
EntryStep DecodeEntry(const char *area, int64_t length, int64_t offset,
                      EntryInfo &info, const char **reason);

#endif  // MONITOR_ENTRY_FORMAT_H_
