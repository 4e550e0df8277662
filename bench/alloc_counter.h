// Counts heap allocations (operator new, every form but the aligned ones)
// in a benchmark or test program, and the bytes they hold now: include it
// in exactly one source file of the program, which replaces the global
// operator new.
#ifndef BENCH_ALLOC_COUNTER_H_
#define BENCH_ALLOC_COUNTER_H_

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

// GCC sees the replaced operator new inlined next to free() and warns of a
// mismatch; malloc and free are the matching pair here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace bench {
inline std::atomic<uint64_t> allocations{0};
// Bytes held by what operator new returned and delete has not freed, as
// the allocator sizes them.
inline std::atomic<int64_t> liveBytes{0};

inline void *Counted(void *p) {
  if (p != nullptr)
    liveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p)),
                        std::memory_order_relaxed);
  return p;
}
// Told of every block operator delete frees, with its bytes, just before
// it is freed (a test looks at what freed memory still holds); null: none.
inline std::atomic<void (*)(const void *, size_t)> onFree{nullptr};

inline void Uncounted(void *p) {
  if (p != nullptr) {
    const size_t size = malloc_usable_size(p);
    liveBytes.fetch_sub(static_cast<int64_t>(size), std::memory_order_relaxed);
    if (void (*const look)(const void *, size_t) = onFree.load()) look(p, size);
  }
  std::free(p);
}
}  // namespace bench

void *operator new(std::size_t n) {
  bench::allocations.fetch_add(1, std::memory_order_relaxed);
  if (void *p = std::malloc(n == 0 ? 1 : n)) return bench::Counted(p);
  throw std::bad_alloc();
}
void *operator new[](std::size_t n) {
  return operator new(n);
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
  bench::allocations.fetch_add(1, std::memory_order_relaxed);
  return bench::Counted(std::malloc(n == 0 ? 1 : n));
}
void *operator new[](std::size_t n, const std::nothrow_t &t) noexcept {
  return operator new(n, t);
}
void operator delete(void *p) noexcept {
  bench::Uncounted(p);
}
void operator delete[](void *p) noexcept {
  bench::Uncounted(p);
}
void operator delete(void *p, std::size_t) noexcept {
  bench::Uncounted(p);
}
void operator delete[](void *p, std::size_t) noexcept {
  bench::Uncounted(p);
}

#endif  // BENCH_ALLOC_COUNTER_H_
