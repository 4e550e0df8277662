// MetricsEndpoint: answers GET and HEAD of "/metrics". It collects the
// families of its own registry (how the front serves scrapes) and of the
// collectors, writes them in the Prometheus text exposition format, or in
// the delimited protobuf one when the client ranks it first (see
// Exposition; a TextCollectable writes its own, with no families in
// between), keeps only the families the query names when it names some
// (see FamilyFilter), and compresses them with gzip when the client
// accepts that. Scrapes of one format that overlap share one collection
// (SharedCollection); only when as many answers as allowed are still being
// sent to slow clients, and none is let go in time, is a scrape answered
// 503 with Retry-After.
#ifndef EXPORTER_WEB_METRICS_ANSWER_H_
#define EXPORTER_WEB_METRICS_ANSWER_H_

#include <prometheus/collectable.h>
#include <prometheus/counter.h>
#include <prometheus/summary.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exporter/web/exposition.h"
#include "exporter/web/serving_families.h"
#include "exporter/web/shared_collection.h"

struct mg_connection;
class SendWatch;

struct MetricsLimits {
  int answers;                         // answers held in memory at once
  std::chrono::milliseconds wait;      // for an answer to be let go
  std::chrono::milliseconds sendTime;  // for the client to take the answer
};

class MetricsEndpoint {
 public:
  // `collectors` are served after the front's own families, in order;
  // `afterAnswer` runs after each answered scrape, once its memory is
  // freed. Without `exposerServed`, the exposer_* families (what serving
  // scrapes costs, as prometheus-cpp's exposer serves it) are left out.
  MetricsEndpoint(
      std::vector<std::weak_ptr<prometheus::Collectable>> collectors,
      const MetricsLimits &limits, std::function<void()> afterAnswer,
      bool exposerServed = true);
  MetricsEndpoint(const MetricsEndpoint &) = delete;
  MetricsEndpoint &operator=(const MetricsEndpoint &) = delete;

  // Answers one scrape on `connection`; HEAD gets the headers of the GET
  // answer and no body. `close` ends the connection after the answer;
  // `headers` (whole lines) go with it; `watch` cuts a client that has
  // not taken the answer by the send time. Waiting for a place for the
  // answer ends at `waitUntil` at the latest. Returns the status sent.
  int Answer(mg_connection *connection, bool head, bool close,
             std::string_view headers, SendWatch *watch,
             std::chrono::steady_clock::time_point waitUntil =
                 std::chrono::steady_clock::time_point::max());

  // The front's own families, for more of them.
  ServingFamilies &Families() { return *serving; }

  // Appends the exposition text of the families collected now.
  void AppendText(std::string &out);
  // Writes the same text into `answer`, with the parts its collectors
  // make (see TextCollectable::CollectPart); or the same families as
  // protobuf messages.
  void Collect(AnswerText &answer, Exposition format = Exposition::kText);
  // The same, as a new string.
  std::string Text();
  // The same families as delimited protobuf messages, as a new string.
  std::string Proto();

 private:
  const std::vector<std::weak_ptr<prometheus::Collectable>> collectors;
  const MetricsLimits limits;
  const std::function<void()> afterAnswer;
  // The front's own families, the exposer_* ones apart (served first,
  // unless left out); prometheus-cpp's metrics are thread-safe.
  const bool exposerServed;
  const std::shared_ptr<ServingFamilies> exposer;
  const std::shared_ptr<ServingFamilies> serving;
  prometheus::Counter &transferred;
  prometheus::Counter &scrapes;
  prometheus::Summary &latencies;
  prometheus::Counter &refused;
  prometheus::Counter &collections;
  SharedCollection shared;  // last: its collections use the families above
};

#endif  // EXPORTER_WEB_METRICS_ANSWER_H_
