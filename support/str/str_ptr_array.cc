#include "support/str/str_ptr_array.h"

#include <algorithm>
#include <new>

#include "support/str/records_trace.h"

namespace {

// Placeholder until the error object exists.
void ReportTooLarge(Error *) {}

}  // namespace

StrPtrArray::StrPtrArray(int n) {
  if (n <= 0) return;
  items = new (std::nothrow) StrPtr[n];
  if (items == nullptr) return;
  capacity = n;
  if (RecordsTraceLevel() > 4) RecordsTrace("StrPtrArray extend %d\n", n);
}

bool StrPtrArray::Grow(int n, Error *error) {
  if (capacity >= n) return true;
  StrPtr *block = new (std::nothrow) StrPtr[n];
  if (block == nullptr) {
    ReportTooLarge(error);
    return false;
  }
  std::copy(items, items + capacity, block);
  delete[] items;
  items = block;
  capacity = n;
  if (RecordsTraceLevel() > 4) RecordsTrace("StrPtrArray extend %d\n", n);
  return true;
}

bool StrPtrArray::Put(const StrPtr &view, Error *error) {
  if (count == capacity && !Grow((3 * count + 150) / 2, error)) return false;
  items[count++] = view;
  return true;
}
