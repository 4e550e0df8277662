// How the exporter's process uses glibc's allocator: a scrape's working
// memory (the families, the text, its compressed copy) is kept in the heap
// for the next scrape while it is small, and given back after each scrape
// once it is large. See bench/README.md for the measurements.
#ifndef EXPORTER_HEAP_POLICY_H_
#define EXPORTER_HEAP_POLICY_H_

#include <cstddef>

// Freed memory that the heap keeps for the next scrape: enough for a
// scrape of about 40,000 items.
constexpr size_t kHeapKeepBytes = size_t{16} << 20;

// Sets the allocator up at start-up, before any thread is made: one arena
// for all threads, and no trimming or mapping of blocks below 64 MiB, so
// that a scrape's blocks are not handed to the kernel and faulted in again
// at every scrape.
void TuneHeap();

// Called after each request: when the heap holds more free memory than
// kHeapKeepBytes, gives the pages of the surplus back to the kernel.
// Returns true when it did.
bool ReleaseSurplusHeap();

#endif  // EXPORTER_HEAP_POLICY_H_
