#include "exporter/web/metrics_answer.h"

#include <civetweb.h>
#include <prometheus/text_serializer.h>
#include <strings.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "exporter/web/http_reply.h"

namespace {

const char exposition[] = "text/plain; version=0.0.4; charset=utf-8";
const char busyBody[] = "Too many scrapes at once; try again in a second.\n";

using Clock = std::chrono::steady_clock;

// Collects `collectable` into `families`; a collector that is gone adds
// nothing.
void CollectInto(const std::shared_ptr<prometheus::Collectable> &collectable,
                 std::vector<prometheus::MetricFamily> &families) {
  if (!collectable) return;
  std::vector<prometheus::MetricFamily> more = collectable->Collect();
  families.insert(families.end(), std::make_move_iterator(more.begin()),
                  std::make_move_iterator(more.end()));
}

}  // namespace

bool AcceptsGzip(const char *acceptEncoding) {
  if (acceptEncoding == nullptr) return false;
  const std::string header = acceptEncoding;
  size_t at = 0;
  while (at <= header.size()) {
    size_t end = header.find(',', at);
    if (end == std::string::npos) end = header.size();
    std::string token = header.substr(at, end - at);
    at = end + 1;
    const size_t semicolon = token.find(';');
    std::string params =
        semicolon == std::string::npos ? "" : token.substr(semicolon + 1);
    token = token.substr(0, semicolon);
    const size_t first = token.find_first_not_of(" \t");
    const size_t last = token.find_last_not_of(" \t");
    if (first == std::string::npos) continue;
    token = token.substr(first, last - first + 1);
    if (strcasecmp(token.c_str(), "gzip") != 0) continue;
    // "gzip;q=0" refuses it.
    params.erase(std::remove(params.begin(), params.end(), ' '), params.end());
    return !(params == "q=0" || params == "q=0.0" || params == "q=0.00" ||
             params == "q=0.000");
  }
  return false;
}

std::string Gzip(const std::string &text) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    return std::string();
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

MetricsEndpoint::MetricsEndpoint(
    std::vector<std::weak_ptr<prometheus::Collectable>> collectors,
    const MetricsLimits &limits, std::function<void()> afterAnswer)
    : collectors(std::move(collectors)),
      limits(limits),
      afterAnswer(std::move(afterAnswer)),
      gate(limits.collections),
      registry(std::make_shared<prometheus::Registry>()),
      transferred(prometheus::BuildCounter()
                      .Name("exposer_transferred_bytes_total")
                      .Help("Transferred bytes to metrics services")
                      .Register(*registry)
                      .Add({})),
      scrapes(prometheus::BuildCounter()
                  .Name("exposer_scrapes_total")
                  .Help("Number of times metrics were scraped")
                  .Register(*registry)
                  .Add({})),
      latencies(
          prometheus::BuildSummary()
              .Name("exposer_request_latencies")
              .Help("Latencies of serving scrape requests, in microseconds")
              .Register(*registry)
              .Add({},
                   prometheus::Summary::Quantiles{
                       {0.5, 0.05}, {0.9, 0.01}, {0.99, 0.001}})),
      refused(prometheus::BuildCounter()
                  .Name("viz_exporter_scrapes_refused_total")
                  .Help("Scrapes answered 503 because as many scrapes as "
                        "allowed were collecting and none finished in time.")
                  .Register(*registry)
                  .Add({})) {}

std::string MetricsEndpoint::Body(bool gzip) {
  std::vector<prometheus::MetricFamily> families;
  CollectInto(registry, families);
  for (const auto &collector : collectors)
    CollectInto(collector.lock(), families);
  std::string text = prometheus::TextSerializer().Serialize(families);
  // The families are no longer needed: freed before the text is copied.
  std::vector<prometheus::MetricFamily>().swap(families);
  if (!gzip) return text;
  return Gzip(text);
}

int MetricsEndpoint::Answer(mg_connection *connection, bool head, bool close,
                            const std::string &headers) {
  const Clock::time_point start = Clock::now();
  const bool gzip = AcceptsGzip(mg_get_header(connection, "Accept-Encoding"));
  std::string body;
  {
    const GatePass pass(gate, limits.wait);
    if (!pass.Entered()) {
      refused.Increment();
      Reply busy;
      busy.status = 503;
      busy.headers = "Retry-After: 1\r\n" + headers;
      busy.body = busyBody;
      SendReply(connection, busy, head, close, start + limits.sendTime);
      return 503;
    }
    body = Body(gzip);
  }
  // Sent outside the gate: a slow reader holds its answer, not a turn to
  // collect.
  Reply reply;
  reply.contentType = exposition;
  reply.headers = headers;
  if (gzip) reply.headers += "Content-Encoding: gzip\r\n";
  reply.body = body;
  const size_t sent =
      SendReply(connection, reply, head, close, Clock::now() + limits.sendTime);
  std::string().swap(body);
  latencies.Observe(
      static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                              Clock::now() - start)
                              .count()));
  transferred.Increment(static_cast<double>(sent));
  scrapes.Increment();
  if (afterAnswer) afterAnswer();
  return 200;
}
