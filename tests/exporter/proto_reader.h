// A reader of delimited MetricFamily messages for the tests, written from
// the wire format: it reads them back into prometheus-cpp's MetricFamily
// (with each counter's start time beside it), and fails the test on any
// byte it cannot place.
#ifndef TESTS_EXPORTER_PROTO_READER_H_
#define TESTS_EXPORTER_PROTO_READER_H_

#include <gtest/gtest.h>
#include <prometheus/metric_family.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "exporter/web/proto_writer.h"

// GoogleTest finds this overload through the argument's namespace and uses it to print a StartTime
// in a failed comparison, so it must stay in the namespace of StartTime.
inline void PrintTo(const StartTime &t, std::ostream *os) {
  if (!t.known)
    *os << "no start time";
  else
    *os << t.seconds << "." << t.nanos;
}

// starts[i] belongs to family.metric[i]; a metric that is not a counter still has an entry, so the
// indexes stay aligned.
struct ReadFamily {
  prometheus::MetricFamily family;
  std::vector<StartTime> starts;  // one per metric: a counter's start time
};

// A cursor over one message's bytes. Each nested message gets a reader of its own over just its
// slice, so a wrong length inside one cannot consume its neighbour's bytes. The slices are views:
// the buffer behind them must outlive the reading.
class ProtoReader {
 public:
  explicit ProtoReader(std::string_view bytes) : bytes(bytes) {}

  // Every message; an empty list, with a failure, on a fault.
  std::vector<ReadFamily> Families() {
    std::vector<ReadFamily> out;
    while (at < bytes.size()) {
      const std::string_view message = Delimited();
      // Delimited gives an empty view both for a fault and for a message of length 0; only this
      // flag tells them apart.
      if (failed) return {};
      ReadFamily read;
      ProtoReader(message).Family(read);
      out.push_back(std::move(read));
    }
    return out;
  }

 private:
  // Seven bits a byte, lowest group first, the top bit meaning more follow: AC 02 is 0x2C + (2 <<
  // 7) = 300. Running out of bytes, or a tenth byte that still says more, is a fault.
  uint64_t Varint() {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at >= bytes.size()) return Fail();
      const auto byte = static_cast<unsigned char>(bytes[at++]);
      value |= uint64_t{byte & 0x7Fu} << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return Fail();
  }
  std::string_view Delimited() {
    const uint64_t length = Varint();
    // Compared with what is left, not as at + length, which a huge length could wrap past the end.
    if (failed || length > bytes.size() - at) {
      Fail();
      return {};
    }
    const std::string_view out = bytes.substr(at, length);
    at += length;
    return out;
  }
  // Eight bytes, least significant first, put together from the last one down, so the result does
  // not depend on the host's byte order.
  double Double() {
    if (bytes.size() - at < 8) return static_cast<double>(Fail());
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
      bits = (bits << 8) | static_cast<unsigned char>(bytes[at + i]);
    at += 8;
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
  }
  // Reports a reader's first fault only, and moves to the end so that the loops over the bytes
  // stop. The 0 lets a decoding method return the call directly.
  uint64_t Fail() {
    if (!failed) ADD_FAILURE() << "undecodable protobuf at byte " << at;
    failed = true;
    at = bytes.size();
    return 0;
  }
  // Calls field(number, wireType) for each field, which must consume it.
  template <typename Field>
  void Fields(const Field &field) {
    while (at < bytes.size() && !failed) {
      // The low three bits are the wire type, the rest the field number: 0x22 is field 4, type 2
      // (length-delimited).
      const uint64_t key = Varint();
      field(static_cast<uint32_t>(key >> 3), static_cast<uint32_t>(key & 7));
    }
  }
  void Unexpected(uint32_t number) {
    ADD_FAILURE() << "unexpected field " << number;
    Fail();
  }

  void Family(ReadFamily &read) {
    prometheus::MetricFamily &f = read.family;
    f.type = prometheus::MetricType::Gauge;  // set below: 0 is a counter
    bool typed = false;
    Fields([&](uint32_t number, uint32_t) {
      if (number == 1) {
        f.name = std::string(Delimited());
      } else if (number == 2) {
        f.help = std::string(Delimited());
      } else if (number == 3) {
        typed = true;
        // Indexed by the number on the wire, so the order matters: 0 is a counter, 4 a histogram.
        static const prometheus::MetricType kTypes[] = {
            prometheus::MetricType::Counter, prometheus::MetricType::Gauge,
            prometheus::MetricType::Summary, prometheus::MetricType::Untyped,
            prometheus::MetricType::Histogram};
        const uint64_t type = Varint();
        if (type > 4) Unexpected(3);
        f.type = kTypes[type];
      } else if (number == 4) {
        f.metric.emplace_back();
        // Added together with the metric, before decoding, so both back() references below name
        // the same entry.
        read.starts.emplace_back();
        ProtoReader(Delimited()).Metric(f.metric.back(), read.starts.back());
      } else {
        Unexpected(number);
      }
    });
    // A counter's type is 0, so a missing field would otherwise pass unnoticed as a default; the
    // writer must send it even then.
    EXPECT_TRUE(typed) << f.name;
  }
  void Metric(prometheus::ClientMetric &m, StartTime &start) {
    Fields([&](uint32_t number, uint32_t) {
      switch (number) {
        case 1: {
          ProtoReader pair(Delimited());
          prometheus::ClientMetric::Label label;
          pair.Fields([&](uint32_t n, uint32_t) {
            (n == 1 ? label.name : label.value) = std::string(pair.Delimited());
          });
          m.label.push_back(label);
          break;
        }
        case 2:
          ProtoReader(Delimited()).Value(m.gauge.value, nullptr);
          break;
        case 3:
          ProtoReader(Delimited()).Value(m.counter.value, &start);
          break;
        case 4:
          ProtoReader(Delimited()).Summary(m.summary);
          break;
        case 5:
          ProtoReader(Delimited()).Value(m.untyped.value, nullptr);
          break;
        case 6:
          // A negative int64 travels as its 64-bit two's complement; the cast brings the sign
          // back.
          m.timestamp_ms = static_cast<int64_t>(Varint());
          break;
        case 7:
          ProtoReader(Delimited()).Histogram(m.histogram);
          break;
        default:
          Unexpected(number);
      }
    });
  }
  // Shared by gauge, counter and untyped. Only a counter passes `start`; with null, field 3 is
  // reported as unexpected.
  void Value(double &value, StartTime *start) {
    Fields([&](uint32_t number, uint32_t) {
      if (number == 1) {
        value = Double();
      } else if (number == 3 && start != nullptr) {
        ProtoReader time(Delimited());
        // Presence alone makes the time known, even if the message within is empty.
        start->known = true;
        time.Fields([&](uint32_t n, uint32_t) {
          if (n == 1)
            start->seconds = static_cast<int64_t>(time.Varint());
          else
            start->nanos = static_cast<uint32_t>(time.Varint());
        });
      } else {
        Unexpected(number);
      }
    });
  }
  void Summary(prometheus::ClientMetric::Summary &s) {
    Fields([&](uint32_t number, uint32_t) {
      if (number == 1) {
        s.sample_count = Varint();
      } else if (number == 2) {
        s.sample_sum = Double();
      } else if (number == 3) {
        ProtoReader q(Delimited());
        prometheus::ClientMetric::Quantile quantile;
        // The lambda must read from q, not from this reader, whose position is already past the
        // whole quantile.
        q.Fields([&](uint32_t n, uint32_t) {
          (n == 1 ? quantile.quantile : quantile.value) = q.Double();
        });
        s.quantile.push_back(quantile);
      } else {
        Unexpected(number);
      }
    });
  }

  void Histogram(prometheus::ClientMetric::Histogram &h) {
    Fields([&](uint32_t number, uint32_t) {
      if (number == 1) {
        h.sample_count = Varint();
      } else if (number == 2) {
        h.sample_sum = Double();
      } else if (number == 3) {
        ProtoReader b(Delimited());
        prometheus::ClientMetric::Bucket bucket;
        // Unlike a quantile's two doubles, a bucket mixes encodings: the count is a varint, the
        // bound a double.
        b.Fields([&](uint32_t n, uint32_t) {
          if (n == 1)
            bucket.cumulative_count = b.Varint();
          else
            bucket.upper_bound = b.Double();
        });
        h.bucket.push_back(bucket);
      } else {
        Unexpected(number);
      }
    });
  }

  std::string_view bytes;
  // Never beyond bytes.size(): the subtractions in Delimited and Double are unsigned and rely on
  // it.
  size_t at = 0;
  // Of this reader alone; a nested reader's fault reaches the test through ADD_FAILURE, not
  // through the outer flag.
  bool failed = false;
};

#endif  // TESTS_EXPORTER_PROTO_READER_H_
