/*
 * Keeps the views in one heap block: Put calls Grow only when count reaches capacity, and Grow
 * gives up the old block only once the new one is allocated, so a failed append leaves the
 * contents as they were.
 */
#include "support/str/str_ptr_array.h"

#include <algorithm>
#include <new>

#include "support/str/debug_hook.h"
#include "support/str/error_sink.h"

namespace {

void ReportTooLarge(Error *error) {
  static const StrErrorId tooLarge = {
      StrErrorCode(3, 0, 0, 1, 2),
      "Request too large for server memory (try later?)."};
  if (error != nullptr) StrRaise(*error, tooLarge);
}

}  // namespace

StrPtrArray::StrPtrArray(int n) {
  if (n <= 0) return;
  items = new (std::nothrow) StrPtr[n];
  if (items == nullptr) return;
  capacity = n;
  if (RecordsTraceLevel() > 4) DebugTrace("StrPtrArray extend %d\n", n);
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
  if (RecordsTraceLevel() > 4) DebugTrace("StrPtrArray extend %d\n", n);
  return true;
}

bool StrPtrArray::Put(const StrPtr &view, Error *error) {
  // An empty array grows to 75 views first and then to 187, so appends seldom reallocate.
  if (count == capacity && !Grow((3 * count + 150) / 2, error)) return false;
  items[count++] = view;
  return true;
}
