/*
 * Measures and decodes the entries of a monitor area, checking the room left before each read so
 * that a damaged area is reported and not overrun. DecodeEntry takes the entry at one offset and
 * sets `size`, the distance to the next, and `touched`, how far the decision looked.
 */
#include "monitor/entry_format.h"

#include <algorithm>
#include <cstring>

#include "monitor/mon_item.h"

int64_t EntryDataAlign(int32_t type) {
  return type == MonTypeItem ? 0 : 8;
}

int64_t EntryNameSpan(int32_t type, size_t nameLength) {
  const int64_t align = EntryDataAlign(type);
  // Adding the full alignment leaves room for the NUL: a 7-byte name spans 8 bytes, an 8-byte name
  // 16. For MonTypeItem the mask is 0, so the span is 0 whatever the length.
  return (static_cast<int64_t>(nameLength) + align) & -align;
}

// memcpy lets `at` be unaligned; the value is stored in the host's byte order.
void WriteEntryInt32(char *at, int32_t value) {
  std::memcpy(at, &value, 4);
}

EntryStep DecodeEntry(const char *area, int64_t length, int64_t offset,
                      EntryInfo &info, const char **reason) {
  const char *entry = area + offset;
  const int64_t room = length - offset;
  info = EntryInfo();
  if (room < kTerminatorSize) {
    info.touched = room;
    *reason = "no terminator";
    return EntryStep::kDamaged;
  }
  info.type = ReadEntryInt32(entry);
  info.touched = kTerminatorSize;
  // Checked before the header's room, since a terminator may be shorter than a header and end the
  // area.
  if (info.type < 1) return EntryStep::kTerminator;
  if (info.type > MonTypeIntMax) {
    *reason = "unknown entry type";
    return EntryStep::kDamaged;
  }
  if (room < kEntryHeaderSize) {
    info.touched = room;
    *reason = "entry header cut short";
    return EntryStep::kDamaged;
  }
  info.flags = ReadEntryInt32(entry + 4);
  info.name = entry + kEntryHeaderSize;
  const int64_t areaRoom = room - kEntryHeaderSize;
  // One more than the longest name, so that its NUL is still found.
  const int64_t nameRoom = std::min(areaRoom, kMaxNameLength + 1);
  const void *nul = std::memchr(info.name, 0, nameRoom);
  info.nameTerminated = nul != nullptr;
  info.nameLength = nul != nullptr ? static_cast<const char *>(nul) - info.name
                                   : static_cast<size_t>(nameRoom);
  info.touched = kEntryHeaderSize + static_cast<int64_t>(info.nameLength) +
                 (info.nameTerminated ? 1 : 0);
  if (!info.nameTerminated && nameRoom < areaRoom) {
    // The byte after the longest name shows that the area goes on.
    info.touched = kEntryHeaderSize + nameRoom + 1;
    *reason = "entry name longer than 1 MiB";
    return EntryStep::kDamaged;
  }
  // A MonTypeItem entry may lack the NUL, because its name takes no part in the size.
  if (!info.nameTerminated && info.type != MonTypeItem) {
    *reason = "entry name runs past the end";
    return EntryStep::kDamaged;
  }
  info.dataOffset =
      kEntryHeaderSize + EntryNameSpan(info.type, info.nameLength);
  info.size = info.dataOffset + EntryDataSize(info.type);
  if (info.size > room) {
    info.touched = room;
    *reason = "entry data run past the end";
    return EntryStep::kDamaged;
  }
  // A MonTypeItem entry's size leaves out its name, so the search for the NUL may have looked
  // further than the entry reaches.
  if (info.size > info.touched) info.touched = info.size;
  return EntryStep::kEntry;
}
