// StrVarArray: a VVarArray of texts, and StrList, the handle that owns a
// StrVarArray of individually allocated StrBufs.
#ifndef SUPPORT_STR_STR_VAR_ARRAY_H_
#define SUPPORT_STR_STR_VAR_ARRAY_H_

#include "support/str/str_buf.h"
#include "support/str/var_array.h"

// Elements point at StrPtr-derived objects (StrBufs in a StrList). Texts
// compare as C strings: strcmp when caseSensitive, else CompareFolded.
class StrVarArray : public VVarArray {
 public:
  StrVarArray() = default;
  explicit StrVarArray(int n) : VVarArray(n) {}

  int Compare(const void *a, const void *b) const override;
  void Destroy(void *) const override {}

  void SetCaseSensitive(bool on) { caseSensitive = on ? 1 : 0; }
  bool CaseSensitive() const { return caseSensitive != 0; }

 private:
  int caseSensitive = 0;
};

// A list of owned StrBufs.
class StrList {
 public:
  StrList() : array(new StrVarArray) {}
  explicit StrList(int n) : array(new StrVarArray(n)) {}
  StrList(const StrList &) = delete;
  StrList &operator=(const StrList &) = delete;
  ~StrList();

  // Frees every element; the slots stay.
  void Clear();
  int Count() const { return array->Count(); }
  // Element i, or null when out of range.
  StrBuf *Get(int i) const { return static_cast<StrBuf *>(array->Get(i)); }
  // Appends a new, unallocated StrBuf for the caller to fill.
  StrBuf *Put();
  // Frees element i and removes its slot.
  void Remove(int i);
  // Appends a copy of every element of other, in order.
  void CopyFrom(const StrList &other);
  // Sorts with the given case sensitivity, which later searches obey.
  void Sort(bool caseSensitive);
  int IndexOf(const StrPtr &key) const { return array->IndexOf(&key); }
  StrBuf *FindSorted(const StrPtr &key) const {
    return static_cast<StrBuf *>(array->FindSorted(&key));
  }

 private:
  StrVarArray *array;  // owned
};

#endif  // SUPPORT_STR_STR_VAR_ARRAY_H_
