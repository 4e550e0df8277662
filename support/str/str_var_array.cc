/*
 * Orders texts as C strings and manages a list that owns its heap-allocated StrBufs: the array
 * stores bare pointers, so each removal here deletes the element itself.
 */
#include "support/str/str_var_array.h"

#include <cstring>

#include "support/str/str_compare.h"

int StrVarArray::Compare(const void *a, const void *b) const {
  const char *x = static_cast<const StrPtr *>(a)->Text();
  const char *y = static_cast<const StrPtr *>(b)->Text();
  return caseSensitive ? std::strcmp(x, y) : CompareFolded(x, y);
}

StrList::~StrList() {
  Clear();
  delete array;
}

void StrList::Clear() {
  for (int i = 0; i < array->Count(); ++i) delete Get(i);
  while (array->Count() > 0) array->Remove(array->Count() - 1);
}

StrBuf *StrList::Put() {
  StrBuf *element = new StrBuf;
  array->Put(element);
  return element;
}

void StrList::Remove(int i) {
  // Get yields null for an index out of range, which makes such a call harmless.
  StrBuf *element = Get(i);
  if (element == nullptr) return;
  delete element;
  array->Remove(i);
}

void StrList::CopyFrom(const StrList &other) {
  const int n = other.Count();  // fixed first, so copying onto itself ends
  for (int i = 0; i < n; ++i) Put()->Set(*other.Get(i));
}

void StrList::Sort(bool caseSensitive) {
  // Must precede the sort, because Compare reads this setting.
  array->SetCaseSensitive(caseSensitive);
  array->Sort();
}
