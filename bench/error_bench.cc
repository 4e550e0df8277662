// Raising and formatting a three-parameter error with a reused Error and
// StrBuf: once warm, no allocation per iteration.
#include <benchmark/benchmark.h>

#include "bench/alloc_counter.h"
#include "support/error/error.h"
#include "support/error/message_template.h"
#include "support/str/str_buf_dict.h"

namespace {

const ErrorDef threeParams = {
    ErrorDef::MakeCode(3, 3, 0, 1, 9),
    "%depotFile%%workRev% - can't %action% (already opened for %other%)"};

// Error and StrBuf live outside the loop, so buffers grown in the first passes can serve the later
// ones; made inside, their set-up would be charged to every iteration.
void BM_RaiseAndFormat(benchmark::State &state) {
  Error error;
  StrBuf out;
  const uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    error.Reset();
    error.Add(threeParams).Arg("//depot/main/file.c").Arg("#12").Arg("edit");
    error.Format(out, FormatTab | FormatFinalNewline);
    benchmark::DoNotOptimize(out.Text());
  }
  // Divides the loop's allocations by its iterations, warm-up included: 5 allocations over 1000
  // iterations show as 0.005, not 0.
  state.counters["allocs/iter"] = benchmark::Counter(
      static_cast<double>(bench::allocations.load() - before),
      benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RaiseAndFormat);

void BM_ExpandTemplate(benchmark::State &state) {
  StrBufDict params;
  params.Store("id", "42");
  params.Store("host", "build-7");
  params.Store("user", "alice");
  // host is stored above but prog and runstate are not, so one expansion meets both present and
  // absent parameters.
  const StrLit tmpl("%id% [%prog% ][%host% ][%runstate%|T] %user%");
  StrBuf out;
  // Read after the Store calls, so that filling the dictionary is not counted.
  const uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    out.Clear();
    ExpandTemplate(out, tmpl, params);
    benchmark::DoNotOptimize(out.Text());
  }
  state.counters["allocs/iter"] = benchmark::Counter(
      static_cast<double>(bench::allocations.load() - before),
      benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ExpandTemplate);

}  // namespace

BENCHMARK_MAIN();
