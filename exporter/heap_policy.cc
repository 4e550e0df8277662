#include "exporter/heap_policy.h"

#include <malloc.h>

namespace {

// Blocks below this size come from the heap and stay there when freed.
constexpr int kNoTrimBelow = 64 << 20;

}  // namespace

void TuneHeap() {
  // Each of the HTTP threads would otherwise get an arena of its own, and
  // each would keep a scrape's worth of freed memory.
  mallopt(M_ARENA_MAX, 1);
  // glibc would hand a scrape's large blocks and its freed top back to the
  // kernel after every scrape and fault them in again at the next, which
  // costs more than the scrape's own work at 10,000 items.
  mallopt(M_TRIM_THRESHOLD, kNoTrimBelow);
  mallopt(M_MMAP_THRESHOLD, kNoTrimBelow);
}

bool ReleaseSurplusHeap() {
  // The free chunks of the heap, counted by glibc (a walk of its bins,
  // cheap next to a scrape). After a large scrape they lie all over the
  // heap, not only at its top, so the threshold above would never give
  // them back: malloc_trim returns every free page but kHeapKeepBytes at
  // the top.
  const struct mallinfo2 info = mallinfo2();
  if (info.fordblks <= kHeapKeepBytes) return false;
  malloc_trim(kHeapKeepBytes);
  return true;
}
