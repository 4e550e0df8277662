/*
 * Turns metric families into Prometheus text by appending to the caller's string, which is never
 * cleared here. AppendFamilies writes a family's head and then its metrics; a metric's line is
 * made as a head (name and labels), a value and a tail (timestamp and line feed). Every double
 * goes through WriteDouble, which formats into a small stack buffer, and large integers take the
 * same route so that they print as the same bytes. AppendSample and AppendSummary write whole
 * lines for callers that have no MetricFamily. The functions share no state beyond the string they
 * append to.
 */
#include "exporter/web/text_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

const char *TypeName(MetricType type) {
  switch (type) {
    case MetricType::Counter:
      return "counter";
    case MetricType::Gauge:
      return "gauge";
    case MetricType::Summary:
      return "summary";
    case MetricType::Untyped:
      return "untyped";
    case MetricType::Histogram:
      return "histogram";
  }
  // Reached by a type that has no case above, which is then exposed as untyped.
  return "untyped";
}

template <typename Integer>
void AppendInteger(std::string &out, Integer value) {
  // 24 bytes hold any 64-bit integer: the longest, 18446744073709551615 and -9223372036854775808,
  // take 20. to_chars therefore cannot run out of room, and its error code is not looked at.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
  out.append(digits, static_cast<size_t>(end - digits));
}

// A sample's name, suffix and labels up to the blank before its value; an
// extra label (a quantile or a bucket bound) goes after the metric's own.
void AppendHead(std::string &out, const MetricFamily &family,
                const ClientMetric &metric, std::string_view suffix = {},
                std::string_view extraName = {}, double extraValue = 0,
                std::string_view extraText = {}) {
  out += family.name;
  out += suffix;
  if (!metric.label.empty() || !extraName.empty()) {
    out += '{';
    // Empty before the first label and a comma from then on, so the extra label is also separated
    // correctly when the metric has no labels of its own.
    const char *prefix = "";
    for (const auto &label : metric.label) {
      out += prefix;
      out += label.name;
      out += "=\"";
      AppendEscaped(out, label.value);
      out += '"';
      prefix = ",";
    }
    if (!extraName.empty()) {
      out += prefix;
      out += extraName;
      out += "=\"";
      // A text given for the extra label wins over the number; the closing histogram bucket uses
      // this to pass "+Inf".
      if (extraText.empty())
        AppendValue(out, extraValue);
      else
        AppendEscaped(out, extraText);
      out += '"';
    }
    out += '}';
  }
  out += ' ';
}

// The timestamp, when there is one, and the line's end.
void AppendTail(std::string &out, const ClientMetric &metric) {
  // Zero stands for no timestamp, so a metric stamped exactly 0 is written without one.
  if (metric.timestamp_ms != 0) {
    out += ' ';
    AppendInteger(out, metric.timestamp_ms);
  }
  out += '\n';
}

// A summary's or histogram's "_count" and "_sum" lines; the "_sum" line
// is left open for what follows it.
void AppendCountAndSum(std::string &out, const MetricFamily &family,
                       const ClientMetric &metric, uint64_t count, double sum) {
  AppendHead(out, family, metric, "_count");
  AppendInteger(out, count);
  AppendTail(out, metric);
  AppendHead(out, family, metric, "_sum");
  AppendValue(out, sum);
}

// Each case leaves its last line open, and the one AppendTail at the end closes it. That is why
// the loops below call AppendTail before AppendHead: it ends the previous line, the "_sum" line on
// the first pass.
void AppendMetric(std::string &out, const MetricFamily &family,
                  const ClientMetric &metric) {
  switch (family.type) {
    case MetricType::Counter:
      AppendHead(out, family, metric);
      AppendValue(out, metric.counter.value);
      break;
    case MetricType::Gauge:
      AppendHead(out, family, metric);
      AppendValue(out, metric.gauge.value);
      break;
    case MetricType::Untyped:
      AppendHead(out, family, metric);
      AppendValue(out, metric.untyped.value);
      break;
    case MetricType::Summary: {
      const auto &summary = metric.summary;
      AppendCountAndSum(out, family, metric, summary.sample_count,
                        summary.sample_sum);
      for (const auto &q : summary.quantile) {
        AppendTail(out, metric);
        AppendHead(out, family, metric, {}, "quantile", q.quantile);
        AppendValue(out, q.value);
      }
      break;
    }
    case MetricType::Histogram: {
      const auto &histogram = metric.histogram;
      AppendCountAndSum(out, family, metric, histogram.sample_count,
                        histogram.sample_sum);
      // Starts below any bound, so that a histogram without buckets still gets its "+Inf" line.
      double last = -INFINITY;
      for (const auto &bucket : histogram.bucket) {
        AppendTail(out, metric);
        AppendHead(out, family, metric, "_bucket", "le", bucket.upper_bound);
        last = bucket.upper_bound;
        AppendInteger(out, bucket.cumulative_count);
      }
      // The exposition needs a "+Inf" bucket, and it equals the sample count. With bounds 0.5 and
      // 1 and 7 samples, a line with le="+Inf" and the value 7 is added; when the last bound is
      // already infinite, nothing is, so the line is not doubled.
      if (last != INFINITY) {
        AppendTail(out, metric);
        AppendHead(out, family, metric, "_bucket", "le", 0, "+Inf");
        AppendInteger(out, histogram.sample_count);
      }
      break;
    }
  }
  AppendTail(out, metric);
}

}  // namespace

namespace {

// The room WriteDouble needs.
constexpr size_t kMaxValueText = 32;

// Writes AppendValue's bytes for `value` at `out`; returns their end.
char *WriteDouble(char *out, double value) {
  // NaN and the infinities are spelled out here because to_chars would write them as "nan" and
  // "inf".
  if (std::isnan(value)) return std::copy_n("Nan", 3, out);
  if (std::isinf(value))
    return std::copy_n(value < 0 ? "-Inf" : "+Inf", 4, out);
  // Whole numbers below 1e16 print as their digits under %.16g; every
  // int64 that a double holds exactly is one (below 2^53). -0 keeps its
  // sign there, so it takes the general path.
  if (std::fabs(value) < 1e16 && value == std::trunc(value) &&
      !(value == 0 && std::signbit(value)))
    return std::to_chars(out, out + kMaxValueText, static_cast<int64_t>(value))
        .ptr;
  // Sixteen significant digits with trailing zeros dropped: 0.1 + 0.2 prints as 0.3, and 1e16 as
  // 1e+16. The longest result, with a sign, a point and a three-digit exponent, is 23 bytes.
  return std::to_chars(out, out + kMaxValueText, value,
                       std::chars_format::general, 16)
      .ptr;
}

}  // namespace

void AppendValue(std::string &out, double value) {
  char text[kMaxValueText];
  out.append(text, static_cast<size_t>(WriteDouble(text, value) - text));
}

// The conversion rounds to the nearest double: 9007199254740993 (2^53 + 1) is written as
// 9007199254740992. From 1e16 on the text has an exponent, and no int64 needs more than 22 bytes.
char *WriteInexactIntegerValue(char *out, int64_t value) {
  return WriteDouble(out, static_cast<double>(value));
}

// Measures by writing into a scratch buffer, so the length cannot differ from what
// WriteInexactIntegerValue produces.
size_t InexactIntegerValueLength(int64_t value) {
  char text[kMaxIntegerValueText];
  return static_cast<size_t>(WriteInexactIntegerValue(text, value) - text);
}

void AppendEscaped(std::string &out, std::string_view value) {
  // Start of the bytes not copied yet. Runs without special characters are appended in one go: for
  // a"b the loop appends a, then \", and the append after the loop adds b.
  size_t plain = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c != '\n' && c != '\\' && c != '"') continue;
    out.append(value.data() + plain, i - plain);
    out += '\\';
    out += c == '\n' ? 'n' : c;
    plain = i + 1;
  }
  out.append(value.data() + plain, value.size() - plain);
}

void AppendFamilyHead(std::string &out, std::string_view name,
                      std::string_view help, MetricType type) {
  if (!help.empty()) {
    out += "# HELP ";
    out += name;
    out += ' ';
    // The format escapes a backslash and a line feed in help text (not a
    // quote); a raw line feed would end the line.
    size_t plain = 0;
    for (size_t i = 0; i < help.size(); ++i) {
      if (help[i] != '\n' && help[i] != '\\') continue;
      out.append(help.data() + plain, i - plain);
      out += help[i] == '\n' ? "\\n" : "\\\\";
      plain = i + 1;
    }
    out.append(help.data() + plain, help.size() - plain);
    out += '\n';
  }
  out += "# TYPE ";
  out += name;
  out += ' ';
  out += TypeName(type);
  out += '\n';
}

// The labels are copied unchanged, so the caller must already have escaped their values. No
// timestamp is written.
void AppendSample(std::string &out, std::string_view name,
                  std::string_view labels, double value) {
  out += name;
  if (!labels.empty()) {
    out += '{';
    out += labels;
    out += '}';
  }
  out += ' ';
  AppendValue(out, value);
  out += '\n';
}

// Closes each line itself, unlike AppendMetric, since there are no labels or timestamps to add.
void AppendSummary(std::string &out, std::string_view name,
                   const prometheus::ClientMetric::Summary &summary) {
  out += name;
  out += "_count ";
  AppendInteger(out, summary.sample_count);
  out += '\n';
  out += name;
  out += "_sum ";
  AppendValue(out, summary.sample_sum);
  out += '\n';
  for (const auto &q : summary.quantile) {
    out += name;
    out += "{quantile=\"";
    AppendValue(out, q.quantile);
    out += "\"} ";
    AppendValue(out, q.value);
    out += '\n';
  }
}

// A family without metrics still gets its head lines.
void AppendFamilies(std::string &out,
                    const std::vector<MetricFamily> &families) {
  for (const MetricFamily &family : families) {
    AppendFamilyHead(out, family.name, family.help, family.type);
    for (const ClientMetric &metric : family.metric)
      AppendMetric(out, family, metric);
  }
}
