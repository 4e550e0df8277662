#include "exporter/items_text.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "exporter/web/text_writer.h"

namespace {

using Served = ItemsLayout::Served;
constexpr size_t kSlack = ItemsLayout::kSlack;

constexpr size_t kPrefixBytes = ItemsLayout::kPrefix.size();

// Text bytes of one family but its value: "# TYPE " name " counter\n" (or
// " gauge\n") name " " value "\n", each name with the prefix.
size_t FixedBytes(size_t nameLength, bool counter) {
  return 2 * (kPrefixBytes + nameLength) + (counter ? 18 : 16);
}

// Room that writing `s`'s families needs at most, with what the block
// copies may write past the end.
size_t Room(const Served &s) {
  return 2 * (FixedBytes(s.nameLength + 4, true) + kMaxIntegerValueText) +
         2 * kSlack;
}

// Copies `length` bytes of a name in blocks of kSlack: reads and writes up
// to kSlack - 1 bytes past them (the names are padded, and `out` has the
// room).
[[gnu::always_inline]] inline char *CopyName(char *out, const char *name,
                                             size_t length) {
  for (size_t i = 0; i < length; i += kSlack)
    std::memcpy(out + i, name + i, kSlack);
  return out + length;
}

[[gnu::always_inline]] inline char *WriteFamily(char *out, const char *name,
                                                size_t length, bool counter,
                                                int64_t value) {
  std::copy_n("# TYPE viz_", 11, out);
  out = CopyName(out + 11, name, length);
  if (counter) {
    std::copy_n(" counter\n", 9, out);
    out += 9;
  } else {
    std::copy_n(" gauge\n", 7, out);
    out += 7;
  }
  out = std::copy_n(ItemsLayout::kPrefix.data(), kPrefixBytes, out);
  out = CopyName(out, name, length);
  *out++ = ' ';
  out = WriteIntegerValue(out, value);
  *out++ = '\n';
  return out;
}

// Writes the served families of `s` (names at `name`, values from
// `values`), with Room(s) bytes at `out`.
[[gnu::always_inline]] inline char *WriteItem(char *out, const Served &s,
                                              const char *name,
                                              const int64_t *values) {
  if (s.withMax) {
    if (s.serveMax)
      out = WriteFamily(out, name, s.nameLength + 4, true, values[0]);
    ++values;
  }
  if (s.serveMain)
    out = WriteFamily(out, name, s.nameLength, s.counter, values[0]);
  return out;
}

}  // namespace

void ItemsLayout::Seal() {
  values = 0;
  fixedBytes = 0;
  unwritten.clear();
  for (const Served &s : served) {
    if (s.withMax) {
      if (s.serveMax)
        fixedBytes += FixedBytes(s.nameLength + 4, true);
      else
        unwritten.push_back(static_cast<uint32_t>(values));
      ++values;
    }
    if (s.serveMain)
      fixedBytes += FixedBytes(s.nameLength, s.counter);
    else
      unwritten.push_back(static_cast<uint32_t>(values));
    ++values;
  }
  names.append(kSlack, '\0');
}

void ItemsText::Seal() {
  // Numbered across all parts: a part made where a freed one lay does not
  // take its number.
  static std::atomic<uint64_t> fillings{0};
  fill = ++fillings;
  size = tail.size();
  if (!valuesRead) return;
  // Every value's digits, less those of the values not written: one
  // straight pass, counted in a local (a member may alias the values).
  size_t bytes = layout->fixedBytes;
  for (const int64_t v : values) bytes += IntegerValueLength(v);
  for (const uint32_t i : layout->unwritten)
    bytes -= IntegerValueLength(values[i]);
  size += bytes;
}

// The cursor: `index` is the next item (the tail once it is the count of
// items), `offset` where its names start, `value` its first value, and
// `within` how many bytes of it (or of the tail) are written.
size_t ItemsText::Write(TextCursor &cursor, char *out, size_t room) const {
  char *at = out;
  char *const end = out + room;
  const size_t count = valuesRead ? layout->served.size() : 0;
  const Served *const served = layout->served.data();
  const char *const names = layout->names.data();
  const int64_t *const read = values.data();
  // The cursor in locals while items are written (the compiler cannot
  // keep the caller's in registers across the writes).
  size_t index = cursor.index, offset = cursor.offset, value = cursor.value;
  // An item that does not fit whole (at the end of `out`, or one with a
  // name longer than `out`) is made here and copied in pieces; made once
  // for all its pieces that this thread writes.
  thread_local std::string staged;
  thread_local uint64_t stagedFill = 0;
  thread_local size_t stagedIndex = 0;
  // No worker keeps a large item's copy past it: one let go unfinished (its
  // answer ended, or was cut) goes at this thread's next answer.
  constexpr size_t kStagedKept = 4096;
  const auto letGo = [&] {
    if (staged.capacity() <= kStagedKept) return;
    std::string().swap(staged);
    stagedFill = 0;
  };
  if (stagedFill != fill) letGo();
  while (index < count && at < end) {
    if (cursor.within == 0) {
      // Whole items while they fit.
      for (; index < count; ++index) {
        const Served &s = served[index];
        if (static_cast<size_t>(end - at) < Room(s)) break;
        at = WriteItem(at, s, names + offset, read + value);
        offset = ItemsLayout::NextName(s, offset);
        value += s.withMax ? 2 : 1;
      }
      if (index == count || at == end) break;
    }
    const Served &s = served[index];
    if (stagedFill != fill || stagedIndex != index) {
      staged.resize(Room(s));
      staged.resize(static_cast<size_t>(
          WriteItem(staged.data(), s, names + offset, read + value) -
          staged.data()));
      stagedFill = fill;
      stagedIndex = index;
    }
    const size_t n =
        std::min(static_cast<size_t>(end - at), staged.size() - cursor.within);
    staged.copy(at, n, cursor.within);
    at += n;
    cursor.within += n;
    if (cursor.within < staged.size()) break;  // `out` is full
    letGo();
    cursor.within = 0;
    ++index;
    offset = ItemsLayout::NextName(s, offset);
    value += s.withMax ? 2 : 1;
  }
  cursor.index = index;
  cursor.offset = offset;
  cursor.value = value;
  if (index >= count && at < end) {
    const size_t n =
        std::min(static_cast<size_t>(end - at), tail.size() - cursor.within);
    tail.copy(at, n, cursor.within);
    at += n;
    cursor.within += n;
  }
  return static_cast<size_t>(at - out);
}
