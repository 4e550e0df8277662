// StrList::Sort on 100 000 texts in sorted, reversed, all-equal and random
// order: each must stay O(n log n).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/str/str_var_array.h"

namespace {

// The values index names in BM_Sort, so both must keep the same order.
enum Order { Sorted, Reversed, AllEqual, Random };

std::vector<std::string> Input(Order order, int n) {
  std::vector<std::string> v;
  char text[32];
  for (int i = 0; i < n; ++i) {
    // Padding to eight digits makes text order follow i: unpadded, item10 would sort before item9
    // and the Sorted input would not be sorted.
    std::snprintf(text, sizeof(text), "item%08d", order == AllEqual ? 0 : i);
    v.push_back(text);
  }
  if (order == Reversed) std::reverse(v.begin(), v.end());
  // The fixed seed gives every run the same shuffle.
  if (order == Random) std::shuffle(v.begin(), v.end(), std::mt19937(1));
  return v;
}

void BM_Sort(benchmark::State &state) {
  const auto order = static_cast<Order>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  const std::vector<std::string> input = Input(order, n);
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh list each pass, filled with the timer stopped: sorting the last pass's list again
    // would time sorted input, whatever order was asked for.
    StrList list(n);
    for (const std::string &s : input) list.Put()->Set(s.c_str());
    state.ResumeTiming();
    list.Sort(true);
    benchmark::DoNotOptimize(list.Get(0));
    state.PauseTiming();
    list.Clear();
    state.ResumeTiming();
  }
  state.SetComplexityN(n);
  static const char *names[] = {"sorted", "reversed", "all-equal", "random"};
  state.SetLabel(names[order]);
}

BENCHMARK(BM_Sort)
    ->ArgsProduct({{Sorted, Reversed, AllEqual, Random}, {10000, 100000}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
