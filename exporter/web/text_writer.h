// The Prometheus text exposition format (version 0.0.4), appended to a
// string the caller keeps: byte for byte what prometheus-cpp's
// TextSerializer writes for the same families (but for help text with a
// backslash or line feed, which it leaves unescaped), without its stream
// formatting, and without allocating once the string has the capacity.
#ifndef EXPORTER_WEB_TEXT_WRITER_H_
#define EXPORTER_WEB_TEXT_WRITER_H_

#include <prometheus/metric_family.h>
#include <prometheus/metric_type.h>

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

// Writes at `out` the bytes AppendValue writes for the double nearest
// `value` (its digits, when it is within 2^53), and returns their end.
char *WriteIntegerValue(char *out, int64_t value);

// How many bytes WriteIntegerValue writes for `value`.
size_t IntegerValueLength(int64_t value);

// Appends a label value with "\\", "\"" and line feeds escaped.
void AppendEscaped(std::string &out, std::string_view value);

#endif  // EXPORTER_WEB_TEXT_WRITER_H_
