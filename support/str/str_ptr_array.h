// StrPtrArray: a growable array of views stored by value.
#ifndef SUPPORT_STR_STR_PTR_ARRAY_H_
#define SUPPORT_STR_STR_PTR_ARRAY_H_

#include "support/str/str_ptr.h"

class Error;

// Views (pointer and length) kept by value; the text is not copied.
// Out of memory is turned into a false result rather than an exception.
class StrPtrArray {
 public:
  // Preallocates n views; running out of memory leaves the array empty.
  explicit StrPtrArray(int n = 0);
  StrPtrArray(const StrPtrArray &) = delete;
  StrPtrArray &operator=(const StrPtrArray &) = delete;
  ~StrPtrArray() { delete[] items; }

  int Count() const { return count; }
  int Capacity() const { return capacity; }
  // View i, or null when out of range.
  const StrPtr *Get(int i) const {
    return i >= 0 && i < count ? &items[i] : nullptr;
  }
  // Makes room for n views. On out-of-memory adds "Request too large for
  // server memory (try later?)." to a non-null error and returns false.
  bool Grow(int n, Error *error);
  // Appends a copy of the view, growing to (3 * count + 150) / 2 when full.
  bool Put(const StrPtr &view, Error *error);

 private:
  // Invariant: 0 <= count <= capacity; items holds capacity views or is
  // null when capacity is 0.
  StrPtr *items = nullptr;
  int capacity = 0;
  int count = 0;
};

#endif  // SUPPORT_STR_STR_PTR_ARRAY_H_
