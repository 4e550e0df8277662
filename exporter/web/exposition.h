// Which exposition format an answer is written in, chosen from the
// request's Accept header as client_golang chooses it: the Prometheus text
// format (0.0.4) unless the client ranks the delimited protobuf
// MetricFamily type above it.
#ifndef EXPORTER_WEB_EXPOSITION_H_
#define EXPORTER_WEB_EXPOSITION_H_

enum class Exposition { kText, kProtobuf };

// The Content-Type of an answer in each format.
inline constexpr char kTextContentType[] =
    "text/plain; version=0.0.4; charset=utf-8";
inline constexpr char kProtobufContentType[] =
    "application/vnd.google.protobuf; "
    "proto=io.prometheus.client.MetricFamily; encoding=delimited";

// The format for a request whose Accept header is `accept` (null: none).
// Protobuf only when the header names application/vnd.google.protobuf
// with proto=io.prometheus.client.MetricFamily and encoding=delimited,
// at a quality above the one it gives text/plain (through text/plain,
// text/* or */*, the most specific range that matches deciding), or at
// the same quality but listed first. Anything else, a header that cannot
// be read included, is answered in text.
Exposition NegotiateExposition(const char *accept);

#endif  // EXPORTER_WEB_EXPOSITION_H_
