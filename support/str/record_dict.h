// RecordDict: the dictionary that keeps one record per pair in a VarArray;
// StrPtrDict (borrowed views) and StrBufDict (owned copies) are made of it.
#ifndef SUPPORT_STR_RECORD_DICT_H_
#define SUPPORT_STR_RECORD_DICT_H_

#include <cstring>

#include "support/str/str_buf.h"
#include "support/str/str_dict.h"
#include "support/str/var_array.h"

// Text is StrPtr (the pair borrows the caller's text) or StrBuf (it owns a
// copy). Names compare as C strings, exactly. Records are kept after
// EraseAll and Erase and reused before new ones are made.
template <typename Text>
class RecordDict : public StrDict {
 public:
  // A name and its value, side by side.
  struct Pair {
    Text name;
    Text value;
  };

  RecordDict() : pairs(new VarArray) {}
  ~RecordDict() override {
    for (int i = 0; i < allocated; ++i) delete At(i);
    delete pairs;
  }
  using StrDict::Erase;
  using StrDict::Lookup;
  using StrDict::Store;

  StrPtr *Lookup(const StrPtr &name) override {
    const int i = Find(name);
    return i < 0 ? nullptr : &At(i)->value;
  }

  void Store(const StrPtr &name, const StrPtr &value) override {
    Pair *pair = NewPair();
    Assign(pair->name, name);
    Assign(pair->value, value);
  }

  // The first match changes places with the last live pair, which keeps
  // erasing constant-time at the price of the order.
  void Erase(const StrPtr &name) override {
    const int i = Find(name);
    if (i < 0) return;
    --count;
    void *erased = pairs->Exchange(count, At(i));
    pairs->Exchange(i, erased);
  }

  bool EntryAt(int index, StrPtr &name, StrPtr &value) override {
    if (index < 0 || index >= count) return false;
    name = At(index)->name;
    value = At(index)->value;
    return true;
  }

  void EraseAll() override { count = 0; }
  int EntryCount() override { return count; }

 protected:
  Pair *At(int i) const { return static_cast<Pair *>(pairs->Get(i)); }

  // Position of the first live pair named `name`, or -1.
  int Find(const StrPtr &name) const {
    for (int i = 0; i < count; ++i)
      if (std::strcmp(At(i)->name.Text(), name.Text()) == 0) return i;
    return -1;
  }

  // The next record to fill: a spare one when there is one.
  Pair *NewPair() {
    if (count == allocated) {
      pairs->Put(new Pair);
      ++allocated;
    }
    return At(count++);
  }

  static void Assign(StrPtr &to, const StrPtr &from) { to = from; }
  static void Assign(StrBuf &to, const StrPtr &from) { to.Set(from); }

  // Invariant: records 0..count-1 are live, count..allocated-1 are spare,
  // and allocated == pairs->Count().
  VarArray *pairs;  // owned, of Pair*
  int allocated = 0;
  int count = 0;
};

#endif  // SUPPORT_STR_RECORD_DICT_H_
