// The Prometheus text exposition format (version 0.0.4), appended to a
// string the caller keeps: byte for byte what prometheus-cpp's
// TextSerializer writes for the same families (but for help text with a
// backslash or line feed, which it leaves unescaped), without its stream
// formatting, and without allocating once the string has the capacity.
#ifndef EXPORTER_WEB_TEXT_WRITER_H_
#define EXPORTER_WEB_TEXT_WRITER_H_

#include <prometheus/metric_family.h>
#include <prometheus/metric_type.h>

#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Appends every family as TextSerializer::Serialize writes it.
void AppendFamilies(std::string &out,
                    const std::vector<prometheus::MetricFamily> &families);

// Appends a family's "# HELP" line (only when `help` is not empty) and its
// "# TYPE" line. A backslash or line feed in `help` is escaped, as the
// text format asks (prometheus-cpp 1.0.1 writes them raw, which breaks the
// line; for any other help text the bytes are the same).
void AppendFamilyHead(std::string &out, std::string_view name,
                      std::string_view help, prometheus::MetricType type);

// Appends one sample line: `name`, then `labels` as written between the
// braces (empty: none), then the value.
void AppendSample(std::string &out, std::string_view name,
                  std::string_view labels, double value);

// Appends an unlabelled summary's samples: "_count", "_sum", then one per
// quantile.
void AppendSummary(std::string &out, std::string_view name,
                   const prometheus::ClientMetric::Summary &summary);

// Appends a value as TextSerializer writes it: "Nan", "+Inf", "-Inf", or
// the shortest of %.16g.
void AppendValue(std::string &out, double value);

// The most bytes WriteIntegerValue writes.
constexpr size_t kMaxIntegerValueText = 24;

// Integers that a double holds exactly: their digits are what AppendValue
// writes for their double.
constexpr int64_t kExactInteger = int64_t{1} << 53;

// WriteIntegerValue and IntegerValueLength beyond kExactInteger.
char *WriteInexactIntegerValue(char *out, int64_t value);
size_t InexactIntegerValueLength(int64_t value);

// Writes at `out` the bytes AppendValue writes for the double nearest
// `value` (its digits, when it is within 2^53), and returns their end.
inline char *WriteIntegerValue(char *out, int64_t value) {
  if (value < -kExactInteger || value > kExactInteger)
    return WriteInexactIntegerValue(out, value);
  return std::to_chars(out, out + kMaxIntegerValueText, value).ptr;
}

// How many bytes WriteIntegerValue writes for `value`.
inline size_t IntegerValueLength(int64_t value) {
  if (value < -kExactInteger || value > kExactInteger)
    return InexactIntegerValueLength(value);
  static constexpr uint64_t kPowers[] = {1,
                                         10,
                                         100,
                                         1000,
                                         10000,
                                         100000,
                                         1000000,
                                         10000000,
                                         100000000,
                                         1000000000,
                                         10000000000,
                                         100000000000,
                                         1000000000000,
                                         10000000000000,
                                         100000000000000,
                                         1000000000000000,
                                         10000000000000000};
  // Digits from the bit length (log10(2) is about 1233 / 4096), one fewer
  // below the power of ten that guess reaches. `| 1` counts 0 as one
  // digit and moves no number across a power of ten (they are even).
  const uint64_t m = (value < 0 ? 0 - static_cast<uint64_t>(value)
                                : static_cast<uint64_t>(value)) |
                     1;
  const size_t guess = (static_cast<size_t>(std::bit_width(m)) * 1233) >> 12;
  return guess + 1 - (m < kPowers[guess] ? 1 : 0) + (value < 0 ? 1 : 0);
}

// Appends a label value with "\\", "\"" and line feeds escaped.
void AppendEscaped(std::string &out, std::string_view value);

#endif  // EXPORTER_WEB_TEXT_WRITER_H_
