// Fuzzes the monitor-file reader: the input becomes a file that is attached
// read-only and collected. The walk must never read outside the mapping,
// and no item may be bound outside it. Typeless entries are put in front of
// the input so that it ends on a page end (for inputs of a multiple of 8
// bytes): a read past the input's end then runs off the mapping and faults.
//
// Items are never destroyed, so the registry grows with every input; run
// this target with libFuzzer's -fork mode (scripts/fuzz does) so that jobs
// restart now and then.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "exporter/mem_items_collectable.h"
#include "monitor/mem_items.h"
#include "monitor/mon_item.h"
#include "monitor/monitor_registry.h"
#include "support/error/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = [] {
    char pattern[] = "/tmp/monfile-fuzz-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    return std::string(pattern);
  }();
  // Entries are 8-byte aligned from the start, so padding of whole 8-byte
  // zero-free typeless headers in front keeps the input's layout while
  // putting its end on the page end.
  const size_t page = 4096;
  const size_t padded = (size + page - 1) / page * page;
  std::string bytes;
  for (size_t pad = padded - size; pad >= 8; pad -= 8)
    bytes.append("\x01\0\0\0\0\0\0\0", 8);
  bytes.append(reinterpret_cast<const char *>(data), size);
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);

  {
    MemItems reader;
    Error error;
    if (reader.Attach(path.c_str(), error)) {
      const char *begin = reader.Area();
      const char *end = begin + reader.Length();
      for (MonItem *item = MonitorRegistry::Head(); item; item = item->Next()) {
        const char *data = reinterpret_cast<const char *>(item->Data());
        if (data != nullptr && (data < begin || data + item->DataSize() > end))
          std::abort();  // bound outside the mapping
      }
    }
  }

  MemItemsCollectable collector;
  Error error;
  if (collector.Attach(path.c_str(), error)) collector.Collect();
  StrBuf report;
  error.Format(report, FormatFinalNewline);
  return 0;
}
