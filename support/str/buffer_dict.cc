/*
 * Keeps name and value pairs as offsets into one growing buffer. Store packs both texts at the end
 * and fills an entry; Lookup and EntryAt turn entries back into views of the buffer. Erase only
 * lowers the count.
 */
#include "support/str/buffer_dict.h"

#include <cstring>

BufferDict &BufferDict::operator=(const BufferDict &other) {
  if (this == &other) return *this;
  // Entries hold offsets, not pointers, so they stay correct against the copied buffer.
  packed.Set(other.packed);
  count = other.count;
  std::memcpy(entries, other.entries, sizeof(Entry) * count);
  return *this;
}

StrPtr *BufferDict::Lookup(const StrPtr &name) {
  // Scans from the oldest pair, so the first of several equal names is found.
  for (int i = 0; i < count; ++i) {
    const Entry &e = entries[i];
    if (e.nameLength == name.Length() &&
        std::memcmp(packed.Text() + e.nameOffset, name.Text(), name.Length()) ==
            0) {
      found = At(e.valueOffset, e.valueLength);
      return &found;
    }
  }
  return nullptr;
}

uint32_t BufferDict::Pack(const StrPtr &text) {
  // Taken before appending, so it is where the text starts. In an empty buffer, "ab" with value
  // "xyz" gets offsets 0 and 3, and the length becomes 7.
  const uint32_t offset = packed.Length();
  packed.Append(text);
  packed.Extend('\0');  // the NUL counts in the length
  return offset;
}

void BufferDict::Store(const StrPtr &name, const StrPtr &value) {
  // A name or value that lies inside `packed` (a looked-up value stored
  // again) would be left dangling when packing the first text moves the
  // buffer: copy such texts aside first.
  const char *begin = packed.Text();
  const char *end = begin + packed.Size();
  auto inside = [&](const StrPtr &t) {
    return t.Text() >= begin && t.Text() < end;
  };
  StrBuf nameCopy, valueCopy;
  const StrPtr *n = &name, *v = &value;
  if (packed.Size() > 0 && (inside(name) || inside(value))) {
    nameCopy.Set(name);
    valueCopy.Set(value);
    n = &nameCopy;
    v = &valueCopy;
  }
  // When 20 pairs are held, slot 19 is reused and count stays 20.
  Entry &e = entries[count == kMaxPairs ? kMaxPairs - 1 : count++];
  e.nameLength = n->Length();
  e.nameOffset = Pack(*n);
  e.valueLength = v->Length();
  e.valueOffset = Pack(*v);
}

void BufferDict::Erase(const StrPtr &name) {
  if (count == 0) return;
  const Entry &e = entries[count - 1];
  if (e.nameLength == name.Length() &&
      std::memcmp(packed.Text() + e.nameOffset, name.Text(), name.Length()) ==
          0)
    --count;
}

bool BufferDict::EntryAt(int index, StrPtr &name, StrPtr &value) {
  if (index < 0 || index >= count) return false;
  name = At(entries[index].nameOffset, entries[index].nameLength);
  value = At(entries[index].valueOffset, entries[index].valueLength);
  return true;
}
