// The Prometheus protobuf exposition: length-delimited
// io.prometheus.client.MetricFamily messages (client_model's metrics.proto,
// proto2), written from the protobuf wire format straight into a string the
// caller keeps. Fields are written in field-number order; a field that the
// text format would not carry (an empty help, a zero timestamp) is left out.
#ifndef EXPORTER_WEB_PROTO_WRITER_H_
#define EXPORTER_WEB_PROTO_WRITER_H_

#include <prometheus/metric_family.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// When a counter's count started: a google.protobuf.Timestamp.
struct StartTime {
  bool known = false;  // false: no start time is written
  int64_t seconds = 0;
  uint32_t nanos = 0;  // below 1e9
  bool operator==(const StartTime &other) const = default;
};

namespace proto {

// Wire types.
constexpr uint32_t kVarint = 0;
constexpr uint32_t kFixed64 = 1;
constexpr uint32_t kDelimited = 2;

// The most bytes a varint takes.
constexpr size_t kMaxVarint = 10;

// Bytes of `value` as a varint.
inline size_t VarintSize(uint64_t value) {
  size_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

// Writes `value` as a varint at `out`; returns the end.
inline char *WriteVarint(char *out, uint64_t value) {
  while (value >= 0x80) {
    *out++ = static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  *out++ = static_cast<char>(value);
  return out;
}

// A field's key: its number and wire type.
constexpr uint8_t Key(uint32_t field, uint32_t wireType) {
  return static_cast<uint8_t>((field << 3) | wireType);
}

// Writes a double as a fixed64 field's 8 bytes (little-endian).
inline char *WriteDouble(char *out, double value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &value, 8);
  } else {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(bits >> (8 * i));
  }
  return out + 8;
}

// Bytes of a Counter message's start_timestamp field (key, length and the
// Timestamp), 0 when `start` is not known.
size_t StartTimeFieldSize(const StartTime &start);
// Writes that field at `out`; returns the end.
char *WriteStartTimeField(char *out, const StartTime &start);

// Bytes of one unlabelled counter or gauge family as a delimited message:
// the name (`nameLength` bytes), no help, its type, and one Metric holding
// the value (a counter's with `start`). The value's bytes never change the
// size.
size_t SimpleFamilySize(size_t nameLength, bool counter,
                        const StartTime &start);

// The bytes of such a family around its name: `head` (up to kMaxHead
// bytes) goes before the name, `tail` (up to kMaxTail) after it.
constexpr size_t kMaxHead = 2 * kMaxVarint + 1;
constexpr size_t kMaxTail = 64;
size_t WriteSimpleHead(char *out, size_t nameLength, bool counter,
                       const StartTime &start);
size_t WriteSimpleTail(char *out, bool counter, double value,
                       const StartTime &start);

}  // namespace proto

// Appends one unlabelled counter or gauge family (`type` Counter or Gauge)
// as a delimited message, exactly as AppendProtoFamilies writes it, with
// no MetricFamily in between.
void AppendProtoFamily(std::string &out, std::string_view name,
                       std::string_view help, prometheus::MetricType type,
                       double value);

// Appends every family as one delimited MetricFamily message: counters,
// gauges, untyped, summaries and histograms with their labels and
// timestamps (prometheus-cpp's families carry no start times).
void AppendProtoFamilies(std::string &out,
                         const std::vector<prometheus::MetricFamily> &families);

#endif  // EXPORTER_WEB_PROTO_WRITER_H_
