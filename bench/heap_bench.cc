// The cost of a small scrape after a large one under each heap give-back
// policy. A scrape is modelled by what it does to the heap: many small
// blocks (families, names, metrics), written and freed.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstring>
#include <vector>

#include "exporter/heap_policy.h"

namespace {

enum Policy { kNever, kWhileFree, kResidentGrowth };

// Allocates `bytes` in 200-byte blocks, writes them and frees them, but
// for every `keepEvery`th block (0: none), which stays: memory that lives
// on (a connection's, a report's) leaves the freed blocks all over the
// heap instead of in one piece at its top.
void Scrape(size_t bytes, size_t keepEvery = 0) {
  std::vector<char *> blocks(bytes / 200);
  for (char *&b : blocks) {
    b = static_cast<char *>(std::malloc(200));
    std::memset(b, 1, 200);
  }
  for (size_t i = 0; i < blocks.size(); ++i)
    if (keepEvery == 0 || i % keepEvery != 0) std::free(blocks[i]);
}

bool GiveBack(Policy policy, HeapGiveBack &giveBack) {
  switch (policy) {
    case kNever:
      return false;
    case kWhileFree:
      // The earlier rule: whenever the heap holds more than the keep.
      if (mallinfo2().fordblks <= kHeapKeepBytes) return false;
      malloc_trim(kHeapKeepBytes);
      return true;
    case kResidentGrowth:
      return giveBack.AfterScrape();
  }
  return false;
}

void BM_SmallScrapeAfterALargeOne(benchmark::State &state) {
  TuneHeap();
  const Policy policy = static_cast<Policy>(state.range(0));
  HeapGiveBack giveBack;
  Scrape(size_t{200} << 20, 256);  // 4 large scrapes at once, say
  GiveBack(policy, giveBack);
  int64_t givenBack = 0;
  for (auto _ : state) {
    Scrape(size_t{8} << 20);  // about 20,000 items
    givenBack += GiveBack(policy, giveBack);
  }
  state.counters["give_backs_per_scrape"] =
      static_cast<double>(givenBack) / static_cast<double>(state.iterations());
  state.counters["anon_rss_MiB"] =
      static_cast<double>(AnonymousResidentBytes()) / (1 << 20);
}
BENCHMARK(BM_SmallScrapeAfterALargeOne)
    ->Arg(kNever)
    ->Arg(kWhileFree)
    ->Arg(kResidentGrowth)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
