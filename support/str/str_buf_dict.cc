/*
 * Looks up pairs by name prefix, and finds or appends them by exact name, scanning from the first
 * pair.
 */
#include "support/str/str_buf_dict.h"

#include <cstring>

StrPtr *StrBufDict::LookupPrefix(const StrPtr &name) {
  for (int i = 0; i < count; ++i) {
    Pair *pair = At(i);
    if (std::strncmp(pair->name.Text(), name.Text(), name.Length()) == 0)
      return &pair->value;
  }
  return nullptr;
}

StrBufDict::Pair *StrBufDict::FindOrAdd(const StrPtr &name) {
  const int i = Find(name);
  if (i >= 0) return At(i);
  Pair *pair = NewPair();
  pair->name.Set(name);
  // A reused record still holds its former value, hence the clearing and the NUL.
  pair->value.Clear();
  pair->value.Terminate();
  return pair;
}
