#include "exporter/heap_policy.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Under a sanitizer, malloc is the sanitizer's: glibc's heap is not used,
// and walking it (mallinfo2) can crash on its never-initialised arena.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kGlibcHeap = false;
#elif defined(__has_feature)
constexpr bool kGlibcHeap =
    !(__has_feature(address_sanitizer) || __has_feature(thread_sanitizer));
#else
constexpr bool kGlibcHeap = true;
#endif

// Blocks below this size come from the heap and stay there when freed.
constexpr int kNoTrimBelow = 64 << 20;

// Bytes the heap hands out now: its chunks in use and its mapped blocks.
int64_t HeapInUse(const struct mallinfo2 &info) {
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

}  // namespace

void TuneHeap() {
  if (!kGlibcHeap) return;
  // Each of the HTTP threads would otherwise get an arena of its own, and
  // each would keep a scrape's worth of freed memory.
  mallopt(M_ARENA_MAX, 1);
  // glibc would hand a scrape's large blocks and its freed top back to the
  // kernel after every scrape and fault them in again at the next, which
  // costs more than the scrape's own work at 10,000 items.
  mallopt(M_TRIM_THRESHOLD, kNoTrimBelow);
  mallopt(M_MMAP_THRESHOLD, kNoTrimBelow);
}

int64_t AnonymousResidentBytes() {
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[128];
  const ssize_t n = read(fd, text, sizeof(text) - 1);
  close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  long long size = 0, resident = 0, shared = 0;
  if (std::sscanf(text, "%lld %lld %lld", &size, &resident, &shared) != 3)
    return -1;
  return (resident - shared) * sysconf(_SC_PAGESIZE);
}

bool HeapGiveBack::AfterScrape() {
  if (!kGlibcHeap) return false;
  // The free chunks of the heap, counted by glibc (a walk of its bins,
  // cheap next to a scrape): with little free memory there is nothing to
  // give back.
  const struct mallinfo2 info = mallinfo2();
  if (info.fordblks <= kHeapKeepBytes) return false;
  std::unique_lock<std::mutex> hold(lock, std::try_to_lock);
  if (!hold.owns_lock()) return false;  // another thread is at it
  const int64_t anonymous = AnonymousResidentBytes();
  if (baseline >= 0 && anonymous >= 0 &&
      anonymous - HeapInUse(info) - baseline <=
          static_cast<int64_t>(kHeapKeepBytes))
    return false;
  // After a large scrape the free chunks lie all over the heap, not only
  // at its top, so the trim threshold never gives them back: malloc_trim
  // returns every free page but kHeapKeepBytes at the top.
  malloc_trim(kHeapKeepBytes);
  const int64_t after = AnonymousResidentBytes();
  baseline = after >= 0 ? after - HeapInUse(mallinfo2()) : -1;
  return true;
}
