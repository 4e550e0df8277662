/*
 * Encodes metric families as protobuf messages, each preceded by its length. AppendProtoFamilies
 * handles any family by building nested messages as strings from the inside out. The "simple"
 * functions handle a family with one unlabelled counter or gauge: they compute the sizes first and
 * then write straight into a buffer, with no strings in between. Each size function must therefore
 * match its writer byte for byte, or the reader loses its place in the stream.
 */
#include "exporter/web/proto_writer.h"

#include <string_view>

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

// Field numbers of client_model's messages.
namespace family {
constexpr uint32_t kName = 1, kHelp = 2, kType = 3, kMetric = 4;
}
namespace metric {
constexpr uint32_t kLabel = 1, kGauge = 2, kCounter = 3, kSummary = 4,
                   kUntyped = 5, kTimestampMs = 6, kHistogram = 7;
}
namespace summary {
constexpr uint32_t kCount = 1, kSum = 2, kQuantile = 3;
}
namespace histogram {
constexpr uint32_t kCount = 1, kSum = 2, kBucket = 3;
}
constexpr uint32_t kStartTimestamp = 3;  // of Counter

// MetricType's values in client_model's enum.
uint64_t TypeNumber(MetricType type) {
  // Mapped by name, so the library's own enum values need not match the numbers on the wire. A
  // type not listed here goes out as untyped, 3.
  switch (type) {
    case MetricType::Counter:
      return 0;
    case MetricType::Gauge:
      return 1;
    case MetricType::Summary:
      return 2;
    case MetricType::Untyped:
      return 3;
    case MetricType::Histogram:
      return 4;
  }
  return 3;
}

void PutVarint(std::string &out, uint64_t value) {
  char bytes[proto::kMaxVarint];
  // WriteVarint returns the end of what it wrote, so the difference is the length.
  out.append(bytes, proto::WriteVarint(bytes, value) - bytes);
}

void PutKey(std::string &out, uint32_t field, uint32_t wireType) {
  // The low three bits hold the wire type: field 4 with type 2 gives 4 * 8 + 2 = 34. Fields up to
  // 15 fit a one-byte key, which the size functions below count on.
  PutVarint(out, (uint64_t{field} << 3) | wireType);
}

void PutVarintField(std::string &out, uint32_t field, uint64_t value) {
  PutKey(out, field, proto::kVarint);
  PutVarint(out, value);
}

void PutDoubleField(std::string &out, uint32_t field, double value) {
  PutKey(out, field, proto::kFixed64);
  char bytes[8];
  proto::WriteDouble(bytes, value);
  out.append(bytes, 8);
}

void PutBytesField(std::string &out, uint32_t field, std::string_view bytes) {
  // Strings and nested messages share this wire type. The length goes first, so a nested message
  // must be complete before it is put into its parent.
  PutKey(out, field, proto::kDelimited);
  PutVarint(out, bytes.size());
  out.append(bytes);
}

// A message holding one double at field 1 (Gauge, Counter, Untyped).
std::string ValueMessage(double value) {
  // The value is written even when it is 0, so the message is always 9 bytes.
  std::string m;
  PutDoubleField(m, 1, value);
  return m;
}

// Labels come first, then the one value that the family's type selects, then the timestamp. The
// metric's other value members are ignored.
std::string MetricMessage(const MetricFamily &f, const ClientMetric &c) {
  std::string m;
  for (const auto &label : c.label) {
    std::string pair;
    PutBytesField(pair, 1, label.name);
    PutBytesField(pair, 2, label.value);
    PutBytesField(m, metric::kLabel, pair);
  }
  switch (f.type) {
    case MetricType::Counter:
      PutBytesField(m, metric::kCounter, ValueMessage(c.counter.value));
      break;
    case MetricType::Gauge:
      PutBytesField(m, metric::kGauge, ValueMessage(c.gauge.value));
      break;
    case MetricType::Untyped:
      PutBytesField(m, metric::kUntyped, ValueMessage(c.untyped.value));
      break;
    case MetricType::Summary: {
      std::string s;
      PutVarintField(s, summary::kCount, c.summary.sample_count);
      PutDoubleField(s, summary::kSum, c.summary.sample_sum);
      for (const auto &q : c.summary.quantile) {
        std::string quantile;
        PutDoubleField(quantile, 1, q.quantile);
        PutDoubleField(quantile, 2, q.value);
        PutBytesField(s, summary::kQuantile, quantile);
      }
      PutBytesField(m, metric::kSummary, s);
      break;
    }
    case MetricType::Histogram: {
      std::string h;
      PutVarintField(h, histogram::kCount, c.histogram.sample_count);
      PutDoubleField(h, histogram::kSum, c.histogram.sample_sum);
      for (const auto &b : c.histogram.bucket) {
        std::string bucket;
        PutVarintField(bucket, 1, b.cumulative_count);
        // A bound of +Inf needs no special case, as it is an ordinary double on the wire.
        PutDoubleField(bucket, 2, b.upper_bound);
        PutBytesField(h, histogram::kBucket, bucket);
      }
      PutBytesField(m, metric::kHistogram, h);
      break;
    }
  }
  // 0 stands for no timestamp. A negative one becomes a large unsigned value of ten varint bytes,
  // which is how protobuf writes a negative int64.
  if (c.timestamp_ms != 0)
    PutVarintField(m, metric::kTimestampMs,
                   static_cast<uint64_t>(c.timestamp_ms));
  return m;
}

// The Timestamp message of `start`: zero fields left out, as proto3 does.
size_t TimestampSize(const StartTime &start) {
  // The 1 in each term is the key. Seconds of 1700000000 and nanos of 500000000 take 5 varint
  // bytes each, so 12 in all.
  size_t n = 0;
  if (start.seconds != 0)
    n += 1 + proto::VarintSize(static_cast<uint64_t>(start.seconds));
  if (start.nanos != 0) n += 1 + proto::VarintSize(start.nanos);
  return n;
}

// Bytes of a Counter or Gauge message of the simple family (its value,
// and a counter's start time).
size_t ValueMessageSize(bool counter, const StartTime &start) {
  // One key byte and the 8 bytes of the double; only a counter can carry a start time.
  return 9 + (counter ? proto::StartTimeFieldSize(start) : 0);
}

// Bytes of the simple family's Metric message.
size_t SimpleMetricSize(bool counter, const StartTime &start) {
  const size_t value = ValueMessageSize(counter, start);
  return 1 + proto::VarintSize(value) + value;
}

// Bytes of the simple family's MetricFamily message, undelimited.
size_t SimpleMessageSize(size_t nameLength, bool counter,
                         const StartTime &start) {
  // Terms in order: the name field, 2 bytes for the type, and the metric field. A 20-byte name
  // with no start time gives 22 + 2 + 13 = 37.
  const size_t metricSize = SimpleMetricSize(counter, start);
  return 1 + proto::VarintSize(nameLength) + nameLength + 2 + 1 +
         proto::VarintSize(metricSize) + metricSize;
}

}  // namespace

namespace proto {

size_t StartTimeFieldSize(const StartTime &start) {
  // An unknown start has no field at all, while a known one of zero still takes 2 bytes, a key and
  // a length of 0. The 12-byte example above makes a field of 14.
  if (!start.known) return 0;
  const size_t n = TimestampSize(start);
  return 1 + VarintSize(n) + n;
}

// Leaves out the same parts as TimestampSize; a change to one needs the same change in the other.
char *WriteStartTimeField(char *out, const StartTime &start) {
  if (!start.known) return out;
  *out++ = static_cast<char>(Key(kStartTimestamp, kDelimited));
  out = WriteVarint(out, TimestampSize(start));
  if (start.seconds != 0) {
    *out++ = static_cast<char>(Key(1, kVarint));
    out = WriteVarint(out, static_cast<uint64_t>(start.seconds));
  }
  if (start.nanos != 0) {
    *out++ = static_cast<char>(Key(2, kVarint));
    out = WriteVarint(out, start.nanos);
  }
  return out;
}

size_t SimpleFamilySize(size_t nameLength, bool counter,
                        const StartTime &start) {
  const size_t message = SimpleMessageSize(nameLength, counter, start);
  return VarintSize(message) + message;
}

// Stops after the name's length: the caller puts the name next and then the tail. The length
// written here already covers both, so WriteSimpleTail must get the same `counter` and `start`,
// and nothing may be added in between.
size_t WriteSimpleHead(char *out, size_t nameLength, bool counter,
                       const StartTime &start) {
  char *at = WriteVarint(out, SimpleMessageSize(nameLength, counter, start));
  *at++ = static_cast<char>(Key(family::kName, kDelimited));
  at = WriteVarint(at, nameLength);
  return static_cast<size_t>(at - out);
}

size_t WriteSimpleTail(char *out, bool counter, double value,
                       const StartTime &start) {
  // The type values 0 and 1 are those TypeNumber gives for counter and gauge. With no start time
  // the tail is 15 bytes.
  char *at = out;
  *at++ = static_cast<char>(Key(family::kType, kVarint));
  *at++ = static_cast<char>(counter ? 0 : 1);
  *at++ = static_cast<char>(Key(family::kMetric, kDelimited));
  at = WriteVarint(at, SimpleMetricSize(counter, start));
  *at++ = static_cast<char>(
      Key(counter ? metric::kCounter : metric::kGauge, kDelimited));
  at = WriteVarint(at, ValueMessageSize(counter, start));
  *at++ = static_cast<char>(Key(1, kFixed64));
  at = WriteDouble(at, value);
  if (counter) at = WriteStartTimeField(at, start);
  return static_cast<size_t>(at - out);
}

}  // namespace proto

void AppendProtoFamily(std::string &out, std::string_view name,
                       std::string_view help, MetricType type, double value) {
  // Any type other than Counter is written as a gauge, so `type` is to be one of these two.
  const bool counter = type == MetricType::Counter;
  // An empty help has no field; one of 200 bytes adds 1 + 2 + 200 = 203.
  const size_t helpBytes =
      help.empty() ? 0 : 1 + proto::VarintSize(help.size()) + help.size();
  // The simple family's message less its name, plus the help field.
  const size_t message =
      SimpleMessageSize(name.size(), counter, StartTime()) + helpBytes;
  // Room for two varints, the message length and the name's length, with one key between them. The
  // help field's key and length fit it as well.
  char bytes[2 * proto::kMaxVarint + 1];
  char *at = proto::WriteVarint(bytes, message);
  *at++ = static_cast<char>(proto::Key(family::kName, proto::kDelimited));
  at = proto::WriteVarint(at, name.size());
  out.append(bytes, static_cast<size_t>(at - bytes));
  out.append(name);
  if (!help.empty()) {
    at = bytes;
    *at++ = static_cast<char>(proto::Key(family::kHelp, proto::kDelimited));
    at = proto::WriteVarint(at, help.size());
    out.append(bytes, static_cast<size_t>(at - bytes));
    out.append(help);
  }
  char tail[proto::kMaxTail];
  // No start time here, just as in the size above; the two must agree.
  out.append(tail, proto::WriteSimpleTail(tail, counter, value, StartTime()));
}

void AppendProtoFamilies(std::string &out,
                         const std::vector<MetricFamily> &families) {
  // One buffer serves every family, as clear() usually keeps its capacity.
  std::string message;
  for (const MetricFamily &f : families) {
    message.clear();
    PutBytesField(message, family::kName, f.name);
    if (!f.help.empty()) PutBytesField(message, family::kHelp, f.help);
    PutVarintField(message, family::kType, TypeNumber(f.type));
    for (const ClientMetric &c : f.metric)
      PutBytesField(message, family::kMetric, MetricMessage(f, c));
    // The length precedes the message but is known only once the message is built, hence the
    // separate buffer. A family without metrics is still written, with its name and type.
    PutVarint(out, message.size());
    out += message;
  }
}
