#include "exporter/web/metrics_answer.h"

#include <civetweb.h>
#include <prometheus/text_serializer.h>

#include <utility>
#include <vector>

#include "exporter/web/gzip_text.h"
#include "exporter/web/http_reply.h"

namespace {

const char exposition[] = "text/plain; version=0.0.4; charset=utf-8";
const char busyBody[] =
    "Too many answers are still being sent; try again in a second.\n";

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

MetricsEndpoint::MetricsEndpoint(
    std::vector<std::weak_ptr<prometheus::Collectable>> collectors,
    const MetricsLimits &limits, std::function<void()> afterAnswer)
    : collectors(std::move(collectors)),
      limits(limits),
      afterAnswer(std::move(afterAnswer)),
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
                  .Help("Scrapes answered 503 because as many answers as "
                        "allowed were still being sent and none was let go "
                        "in time.")
                  .Register(*registry)
                  .Add({})),
      collections(prometheus::BuildCounter()
                      .Name("viz_exporter_scrape_collections_total")
                      .Help("Collections of every family for scrapes; "
                            "scrapes that overlap share one.")
                      .Register(*registry)
                      .Add({})),
      shared(limits.answers, [this] {
        collections.Increment();
        return Text();
      }) {}

std::string MetricsEndpoint::Text() {
  std::vector<prometheus::MetricFamily> families;
  CollectInto(registry, families);
  for (const auto &collector : collectors)
    CollectInto(collector.lock(), families);
  return prometheus::TextSerializer().Serialize(families);
}

int MetricsEndpoint::Answer(mg_connection *connection, bool head, bool close,
                            const std::string &headers, SendWatch *watch) {
  const Clock::time_point start = Clock::now();
  const bool gzip = AcceptsGzip(mg_get_header(connection, "Accept-Encoding"));
  std::shared_ptr<CollectedAnswer> answer = shared.Get(limits.wait);
  if (!answer) {
    refused.Increment();
    Reply busy;
    busy.status = 503;
    busy.headers = "Retry-After: 1\r\n" + headers;
    busy.body = busyBody;
    SendReply(connection, busy, head, close, start + limits.sendTime, watch);
    return 503;
  }
  Reply reply;
  reply.contentType = exposition;
  reply.headers = headers;
  if (gzip) reply.headers += "Content-Encoding: gzip\r\n";
  reply.body = gzip ? answer->Gzipped() : answer->Text();
  const size_t sent = SendReply(connection, reply, head, close,
                                Clock::now() + limits.sendTime, watch);
  reply.body = {};
  answer.reset();  // the last scrape sent it frees it
  latencies.Observe(
      static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                              Clock::now() - start)
                              .count()));
  transferred.Increment(static_cast<double>(sent));
  scrapes.Increment();
  if (afterAnswer) afterAnswer();
  return 200;
}
