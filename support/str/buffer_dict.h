// BufferDict: a dictionary of at most 20 pairs packed into one buffer.
#ifndef SUPPORT_STR_BUFFER_DICT_H_
#define SUPPORT_STR_BUFFER_DICT_H_

#include <cstdint>

#include "support/str/str_buf.h"
#include "support/str/str_dict.h"

// All names and values live one after another in `packed`, each followed by
// a NUL; entries hold their offsets and lengths. Beyond 20 pairs a store
// replaces the last pair. Only the last pair can be erased. Text of replaced
// or erased pairs stays in `packed` until EraseAll.
class BufferDict : public StrDict {
 public:
  static constexpr int kMaxPairs = 20;

  BufferDict() = default;
  // Same pairs, same order; the lookup view is not copied.
  BufferDict &operator=(const BufferDict &other);
  using StrDict::Erase;
  using StrDict::Lookup;
  using StrDict::Store;

  // The returned view is valid until the next lookup or store.
  StrPtr *Lookup(const StrPtr &name) override;
  void Store(const StrPtr &name, const StrPtr &value) override;
  // Erases the last pair when it has that name; otherwise nothing.
  void Erase(const StrPtr &name) override;
  bool EntryAt(int index, StrPtr &name, StrPtr &value) override;
  void EraseAll() override {
    count = 0;
    packed.Clear();
  }
  int EntryCount() override { return count; }

 private:
  struct Entry {
    uint32_t nameOffset;
    uint32_t nameLength;
    uint32_t valueOffset;
    uint32_t valueLength;
  };
  // Appends bytes and their NUL to packed; returns the offset.
  uint32_t Pack(const StrPtr &text);
  StrPtr At(uint32_t offset, uint32_t n) const {
    return StrPtr(packed.Text() + offset, n);
  }

  StrPtr found;  // what the last successful lookup pointed at
  // Invariant: 0 <= count <= kMaxPairs; entries 0..count-1 point inside
  // packed, whose length counts the NULs of every text in it.
  int count = 0;
  Entry entries[kMaxPairs];
  StrBuf packed;
};

#endif  // SUPPORT_STR_BUFFER_DICT_H_
