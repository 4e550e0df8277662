#include "exporter/items_text.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "exporter/web/text_writer.h"

namespace {

using Served = ItemsLayout::Served;
constexpr size_t kSlack = ItemsLayout::kSlack;

// Text bytes of one family but its value: "# TYPE " name " counter\n" (or
// " gauge\n") name " " value "\n".
size_t FixedBytes(size_t nameLength, bool counter) {
  return 2 * nameLength + (counter ? 18 : 16);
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
char *CopyName(char *out, const char *name, size_t length) {
  for (size_t i = 0; i < length; i += kSlack)
    std::memcpy(out + i, name + i, kSlack);
  return out + length;
}

char *WriteFamily(char *out, const char *name, size_t length, bool counter,
                  int64_t value) {
  std::memcpy(out, "# TYPE ", 7);
  out = CopyName(out + 7, name, length);
  if (counter) {
    std::memcpy(out, " counter\n", 9);
    out += 9;
  } else {
    std::memcpy(out, " gauge\n", 7);
    out += 7;
  }
  out = CopyName(out, name, length);
  *out++ = ' ';
  out = WriteIntegerValue(out, value);
  *out++ = '\n';
  return out;
}

// Writes the served families of `s` (names at `name`, values from
// `values`), with Room(s) bytes at `out`.
char *WriteItem(char *out, const Served &s, const char *name,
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
  for (const Served &s : served) {
    values += s.withMax ? 2 : 1;
    if (s.withMax && s.serveMax)
      fixedBytes += FixedBytes(s.nameLength + 4, true);
    if (s.serveMain) fixedBytes += FixedBytes(s.nameLength, s.counter);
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
  size += layout->fixedBytes;
  const int64_t *v = values.data();
  for (const Served &s : layout->served) {
    if (s.withMax) {
      if (s.serveMax) size += IntegerValueLength(*v);
      ++v;
    }
    if (s.serveMain) size += IntegerValueLength(*v);
    ++v;
  }
}

// The cursor: `index` is the next item (the tail once it is the count of
// items), `offset` where its names start, `value` its first value, and
// `within` how many bytes of it (or of the tail) are written.
size_t ItemsText::Write(TextCursor &cursor, char *out, size_t room) const {
  char *at = out;
  char *const end = out + room;
  const size_t count = valuesRead ? layout->served.size() : 0;
  // An item that does not fit whole (at the end of `out`, or one with a
  // name longer than `out`) is made here and copied in pieces; made once
  // for all its pieces that this thread writes.
  thread_local std::string staged;
  thread_local uint64_t stagedFill = 0;
  thread_local size_t stagedIndex = 0;
  while (cursor.index < count && at < end) {
    const Served &s = layout->served[cursor.index];
    const char *name = layout->names.data() + cursor.offset;
    const int64_t *v = values.data() + cursor.value;
    if (cursor.within == 0 && static_cast<size_t>(end - at) >= Room(s)) {
      at = WriteItem(at, s, name, v);
    } else {
      if (stagedFill != fill || stagedIndex != cursor.index) {
        staged.resize(Room(s));
        staged.resize(static_cast<size_t>(WriteItem(staged.data(), s, name, v) -
                                          staged.data()));
        stagedFill = fill;
        stagedIndex = cursor.index;
      }
      const size_t length = staged.size();
      const size_t n =
          std::min(static_cast<size_t>(end - at), length - cursor.within);
      std::memcpy(at, staged.data() + cursor.within, n);
      at += n;
      cursor.within += n;
      if (cursor.within < length) break;  // `out` is full
      cursor.within = 0;
    }
    ++cursor.index;
    cursor.offset = ItemsLayout::NextName(s, cursor.offset);
    cursor.value += s.withMax ? 2 : 1;
  }
  if (cursor.index >= count && at < end) {
    const size_t n =
        std::min(static_cast<size_t>(end - at), tail.size() - cursor.within);
    std::memcpy(at, tail.data() + cursor.within, n);
    at += n;
    cursor.within += n;
  }
  return static_cast<size_t>(at - out);
}
