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
  }
  if (cursor.index >= count && written < room) {
    const size_t n = std::min(room - written, tail.size() - cursor.within);
    tail.copy(out + written, n, cursor.within);
    written += n;
    cursor.within += n;
  }
  return written;
}
