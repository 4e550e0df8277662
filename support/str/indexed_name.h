// IndexedName: a variable name with one or two decimal index suffixes.
#ifndef SUPPORT_STR_INDEXED_NAME_H_
#define SUPPORT_STR_INDEXED_NAME_H_

#include <cstdint>

#include "support/str/str_ptr.h"

// "lfmt" with 3 gives "lfmt3"; with 3 and 12 gives "lfmt3,12". The text
// lives in the object. A base name too long for the area is cut so that the
// indices always fit.
class IndexedName : public StrPtr {
 public:
  IndexedName(const StrPtr &name, int i);
  IndexedName(const StrPtr &name, int i, int j);
  IndexedName(const IndexedName &) = delete;
  IndexedName &operator=(const IndexedName &) = delete;

  static constexpr uint32_t kArea = 128;

 private:
  void Build(const StrPtr &name, const int *indices, int n);
  char area[kArea];
};

#endif  // SUPPORT_STR_INDEXED_NAME_H_
