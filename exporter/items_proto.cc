#include "exporter/items_proto.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "exporter/web/proto_writer.h"

namespace {

using Served = ItemsLayout::Served;

// One item's messages as the runs of bytes they are made of: for each of
// its served families the head, the prefix, the name and the tail. The
// heads and tails are made here; the names stay in the layout.
struct ItemBytes {
  char heads[2][proto::kMaxHead];
  char tails[2][proto::kMaxTail];
  std::string_view runs[8];
  size_t count = 0;
  size_t size = 0;

  void Add(std::string_view run) {
    runs[count++] = run;
    size += run.size();
  }
  void AddFamily(int which, std::string_view name, bool counter, int64_t value,
                 const StartTime &start) {
    const size_t fullName = ItemsLayout::kPrefix.size() + name.size();
    Add({heads[which],
         proto::WriteSimpleHead(heads[which], fullName, counter, start)});
    Add(ItemsLayout::kPrefix);
    Add(name);
    Add({tails[which],
         proto::WriteSimpleTail(tails[which], counter,
                                static_cast<double>(value), start)});
  }
  // Lays out `s`, whose names start at `name`, with its values at `values`.
  ItemBytes(const Served &s, const ItemsLayout &layout, size_t at,
            const int64_t *values) {
    if (s.withMax) {
      if (s.serveMax)
        AddFamily(0, layout.MaxName(s, at), true, values[0], layout.start);
      ++values;
    }
    if (s.serveMain)
      AddFamily(1, layout.MainName(s, at), s.counter, values[0], layout.start);
  }
  // Copies its bytes from `from` on to `out`, at most `room`; returns how
  // many.
  size_t Copy(size_t from, char *out, size_t room) const {
    size_t written = 0;
    for (size_t i = 0; i < count && written < room; ++i) {
      const std::string_view run = runs[i];
      if (from >= run.size()) {
        from -= run.size();
        continue;
      }
      const size_t n = std::min(run.size() - from, room - written);
      std::memcpy(out + written, run.data() + from, n);
      written += n;
      from = 0;
    }
    return written;
  }
};

// The bytes of a family after its name: the same for every family of one
// kind (counter or gauge) in one layout but for the value's 8 bytes at
// `valueAt`. Copied whole, kBytes at a time (a fixed size, which the
// compiler copies without a call), then the value put in.
struct Tail {
  static constexpr size_t kBytes = proto::kMaxTail;
  char bytes[kBytes] = {};
  size_t length = 0;
  size_t valueAt = 0;

  Tail(bool counter, const StartTime &start) {
    length = proto::WriteSimpleTail(bytes, counter, 0, start);
    valueAt = length - 8 - (counter ? proto::StartTimeFieldSize(start) : 0);
  }
};

constexpr size_t kSlack = ItemsLayout::kSlack;

// Room that writing `s`'s families whole needs at most, with what the
// block copies of its names may write past their end.
size_t Room(const Served &s) {
  return 2 * (2 * proto::kMaxVarint + 1 + ItemsLayout::kPrefix.size() +
              s.nameLength + 4 + proto::kMaxTail + 8) +
         2 * kSlack;
}

// Writes one family whole at `out`: its name is `length` bytes at `name`
// (padded: read in blocks of kSlack), less the prefix.
[[gnu::always_inline]] inline char *WriteFamily(char *out, const char *name,
                                                size_t length, const Tail &tail,
                                                int64_t value) {
  const size_t nameLength = ItemsLayout::kPrefix.size() + length;
  out = proto::WriteVarint(
      out, 1 + proto::VarintSize(nameLength) + nameLength + tail.length);
  *out++ = static_cast<char>(proto::Key(1, proto::kDelimited));
  out = proto::WriteVarint(out, nameLength);
  out = std::copy_n(ItemsLayout::kPrefix.data(), ItemsLayout::kPrefix.size(),
                    out);
  for (size_t i = 0; i < length; i += kSlack)
    std::memcpy(out + i, name + i, kSlack);
  out += length;
  std::memcpy(out, tail.bytes, Tail::kBytes);
  proto::WriteDouble(out + tail.valueAt, static_cast<double>(value));
  return out + tail.length;
}

}  // namespace

size_t ItemsProtoBytes(const ItemsLayout &layout) {
  const size_t prefix = ItemsLayout::kPrefix.size();
  size_t bytes = 0;
  for (const Served &s : layout.served) {
    if (s.withMax && s.serveMax)
      bytes += proto::SimpleFamilySize(prefix + s.nameLength + 4, true,
                                       layout.start);
    if (s.serveMain)
      bytes += proto::SimpleFamilySize(prefix + s.nameLength, s.counter,
                                       layout.start);
  }
  return bytes;
}

void ItemsProto::Seal() {
  size = tail.size() + (valuesRead ? layout->protoBytes : 0);
}

// The cursor: `index` is the next item (the tail once it is the count of
// items), `offset` where its names start, `value` its first value, and
// `within` how many bytes of it (or of the tail) are written.
size_t ItemsProto::Write(TextCursor &cursor, char *out, size_t room) const {
  size_t written = 0;
  const size_t count = valuesRead ? layout->served.size() : 0;
  if (cursor.index < count && cursor.within == 0) {
    // Whole items while they fit, with the cursor in locals.
    const Tail counterTail(true, layout->start),
        gaugeTail(false, layout->start);
    const Served *const served = layout->served.data();
    const char *const names = layout->names.data();
    const int64_t *const read = values.data();
    size_t index = cursor.index, offset = cursor.offset, value = cursor.value;
    char *at = out;
    char *const end = out + room;
    for (; index < count; ++index) {
      const Served &s = served[index];
      if (static_cast<size_t>(end - at) < Room(s)) break;
      const char *name = names + offset;
      const int64_t *v = read + value;
      if (s.withMax) {
        if (s.serveMax)
          at = WriteFamily(at, name, s.nameLength + 4, counterTail, v[0]);
        ++v;
      }
      if (s.serveMain)
        at = WriteFamily(at, name, s.nameLength,
                         s.counter ? counterTail : gaugeTail, v[0]);
      offset = ItemsLayout::NextName(s, offset);
      value += s.withMax ? 2 : 1;
    }
    cursor.index = index;
    cursor.offset = offset;
    cursor.value = value;
    written = static_cast<size_t>(at - out);
  }
  // An item that does not fit whole, in pieces.
  while (cursor.index < count && written < room) {
    const Served &s = layout->served[cursor.index];
    const ItemBytes item(s, *layout, cursor.offset,
                         values.data() + cursor.value);
    const size_t n = item.Copy(cursor.within, out + written, room - written);
    written += n;
    cursor.within += n;
    if (cursor.within < item.size) break;  // `out` is full
    cursor.within = 0;
    ++cursor.index;
    cursor.offset = ItemsLayout::NextName(s, cursor.offset);
    cursor.value += s.withMax ? 2 : 1;
    if (cursor.index < count &&
        room - written >= Room(layout->served[cursor.index]))
      return written + Write(cursor, out + written, room - written);
  }
  if (cursor.index >= count && written < room) {
    const size_t n = std::min(room - written, tail.size() - cursor.within);
    tail.copy(out + written, n, cursor.within);
    written += n;
    cursor.within += n;
  }
  return written;
}
