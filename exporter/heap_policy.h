// How the exporter's process uses glibc's allocator. A scrape's working
// memory (the text and its compressed copy) is kept by the answers for the
// next scrape (see SharedCollection), so scrapes of an unchanged file do
// not go back to the heap. What is freed all the same (answers beyond the
// ones kept after scrapes at once, buffers that outgrew a layout that
// shrank, the memory of a walk) is given back once it is large. See
// bench/README.md for the measurements. In a sanitizer build the
// sanitizer's allocator serves malloc, and both do nothing.
#ifndef EXPORTER_HEAP_POLICY_H_
#define EXPORTER_HEAP_POLICY_H_

#include <cstddef>
#include <cstdint>
#include <mutex>

// Freed memory that stays resident for the next scrape: enough for a
// scrape of about 40,000 items.
constexpr size_t kHeapKeepBytes = size_t{16} << 20;

// Sets the allocator up at start-up, before any thread is made: one arena
// for all threads, and no trimming or mapping of blocks below 64 MiB, so
// that a scrape's blocks are not handed to the kernel and faulted in again
// at every scrape.
void TuneHeap();

// Gives a large scrape's memory back to the kernel. After a give-back
// (malloc_trim), the process's anonymous resident memory that the heap
// does not use is the baseline; the next give-back comes once more than
// kHeapKeepBytes of freed memory has become resident above it. So a run
// of small scrapes keeps its memory (no give-back, no page faults at the
// next scrape), and a scrape that leaves more behind returns it. Before
// the first give-back, the heap's free bytes (mallinfo2) decide.
class HeapGiveBack {
 public:
  // Called after each answered scrape, from any thread. Returns true when
  // it gave memory back.
  bool AfterScrape();

 private:
  std::mutex lock;        // one give-back at a time; guards baseline
  int64_t baseline = -1;  // resident, not used by the heap, after the last
};

// The process's anonymous resident bytes (resident minus file-backed, from
// /proc/self/statm); -1 when they cannot be read.
int64_t AnonymousResidentBytes();

#endif  // EXPORTER_HEAP_POLICY_H_
