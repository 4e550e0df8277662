// Attaching monitor files of 1 000 to 100 000 entries (must grow linearly),
// collecting 10 000 items with and without the text serialisation, the
// collector's own text writer, and gzip at each level.
#include <benchmark/benchmark.h>
#include <prometheus/text_serializer.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench/alloc_counter.h"
#include "exporter/mem_items_collectable.h"
#include "exporter/process_metrics.h"
#include "exporter/web/gzip_text.h"
#include "monitor/mem_items.h"
#include "support/error/error.h"

namespace {

// Writes a file of n MonIntMax entries named "<prefix>.<i>.count".
std::string MakeFile(const std::string &prefix, int n) {
  std::string bytes;
  for (int i = 0; i < n; ++i) {
    const std::string name = prefix + "." + std::to_string(i) + ".count";
    int32_t header[2] = {3, i % 3 == 0 ? 2 : 0};
    bytes.append(reinterpret_cast<char *>(header), 8);
    bytes += name;
    bytes.push_back('\0');
    while (bytes.size() % 8 != 0) bytes.push_back('\0');
    int64_t data[2] = {i, 2 * i};
    bytes.append(reinterpret_cast<char *>(data), 16);
  }
  const int32_t terminator = -1;
  bytes.append(reinterpret_cast<const char *>(&terminator), 4);
  const std::string path = "/tmp/zidev-bench-" + prefix + ".mem";
  FILE *f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

// The first attach of a file makes one item per entry.
void BM_AttachNewItems(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path =
        MakeFile("new" + std::to_string(n) + "r" + std::to_string(round++), n);
    MemItems *items = new MemItems;  // kept: its items stay bound
    state.ResumeTiming();
    Error error;
    benchmark::DoNotOptimize(items->Attach(path.c_str(), error));
    state.PauseTiming();
    unlink(path.c_str());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetComplexityN(n);
}
BENCHMARK(BM_AttachNewItems)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Attaching again binds the existing items by name.
void BM_AttachExistingItems(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  const std::string path = MakeFile("again" + std::to_string(n), n);
  MemItems items;
  for (auto _ : state) {
    Error error;
    benchmark::DoNotOptimize(items.Attach(path.c_str(), error));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AttachExistingItems)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// The check every scrape makes before trusting its values: the path still
// names the mapped file, every entry still has its header and name.
void BM_ChangeCheck(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  const std::string path = MakeFile("check" + std::to_string(n), n);
  MemItems items;
  Error error;
  items.Attach(path.c_str(), error);
  for (auto _ : state) benchmark::DoNotOptimize(items.Current(path.c_str()));
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ChangeCheck)->Arg(10000)->Unit(benchmark::kMicrosecond);

MemItemsCollectable &Collector() {
  static MemItemsCollectable *collector = [] {
    auto *c = new MemItemsCollectable;
    Error error;
    c->Attach(MakeFile("collect", 10000).c_str(), error);
    return c;
  }();
  return *collector;
}

void ReportPerItem(benchmark::State &state, uint64_t allocations) {
  const double items = 10000.0 * state.iterations();
  state.counters["ns/item"] = benchmark::Counter(
      items, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs/item"] = static_cast<double>(allocations) / items;
}

void BM_Collect(benchmark::State &state) {
  MemItemsCollectable &collector = Collector();
  const uint64_t before = bench::allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(collector.Collect());
  ReportPerItem(state, bench::allocations.load() - before);
}
BENCHMARK(BM_Collect)->Unit(benchmark::kMillisecond);

void BM_CollectAndSerialize(benchmark::State &state) {
  MemItemsCollectable &collector = Collector();
  prometheus::TextSerializer serializer;
  const uint64_t before = bench::allocations.load();
  for (auto _ : state)
    benchmark::DoNotOptimize(serializer.Serialize(collector.Collect()));
  ReportPerItem(state, bench::allocations.load() - before);
}
BENCHMARK(BM_CollectAndSerialize)->Unit(benchmark::kMillisecond);

// The collector's own text writer, into a string kept between scrapes.
void BM_AppendText(benchmark::State &state) {
  MemItemsCollectable &collector = Collector();
  std::string text;
  const uint64_t before = bench::allocations.load();
  for (auto _ : state) {
    text.clear();
    collector.AppendText(text);
    benchmark::DoNotOptimize(text.data());
  }
  ReportPerItem(state, bench::allocations.load() - before);
}
BENCHMARK(BM_AppendText)->Unit(benchmark::kMillisecond);

// A scrape's text of `items` items (made once per size).
const std::string &ScrapeText(int items) {
  static std::string texts[2];
  std::string &text = texts[items == 10000 ? 0 : 1];
  if (text.empty()) {
    auto *collector = new MemItemsCollectable;  // kept: items stay bound
    Error error;
    collector->Attach(MakeFile("gzip" + std::to_string(items), items).c_str(),
                      error);
    collector->AppendText(text);
  }
  return text;
}

void ReportBytes(benchmark::State &state, size_t text, size_t packed) {
  state.counters["text_bytes"] = static_cast<double>(text);
  state.counters["gzip_bytes"] = static_cast<double>(packed);
  state.counters["ratio"] =
      static_cast<double>(text) / static_cast<double>(packed);
}

// gzip of a scrape's text at each libdeflate level (what answers use):
// CPU against bytes.
void BM_GzipLevel(benchmark::State &state) {
  const std::string &text = ScrapeText(static_cast<int>(state.range(0)));
  GzipStream zip(static_cast<int>(state.range(1)));
  std::string_view out;
  for (auto _ : state) {
    out = zip.Compress(text);
    benchmark::DoNotOptimize(out.data());
  }
  ReportBytes(state, text.size(), out.size());
}
BENCHMARK(BM_GzipLevel)
    ->ArgsProduct({{10000, 100000}, {1, 2, 3, 4, 5, 6}})
    ->Unit(benchmark::kMillisecond);

// The same with zlib, a deflate stream kept and reset as answers would.
void BM_ZlibLevel(benchmark::State &state) {
  const std::string &text = ScrapeText(static_cast<int>(state.range(0)));
  z_stream z{};
  deflateInit2(&z, static_cast<int>(state.range(1)), Z_DEFLATED, 16 + MAX_WBITS,
               8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()), '\0');
  for (auto _ : state) {
    deflateReset(&z);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
  }
  ReportBytes(state, text.size(), z.total_out);
  deflateEnd(&z);
}
BENCHMARK(BM_ZlibLevel)
    ->ArgsProduct({{10000, 100000}, {1, 2, 3, 4, 5, 6}})
    ->Unit(benchmark::kMillisecond);

// The process families, read from /proc at every scrape.
void BM_ProcessFamilies(benchmark::State &state) {
  const ProcessMetrics process;
  for (auto _ : state) benchmark::DoNotOptimize(process.Collect());
}
BENCHMARK(BM_ProcessFamilies)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
