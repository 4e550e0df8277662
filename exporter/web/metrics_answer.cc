/*
 * Makes the body of a scrape from the families and sends it. Answer takes a shared AnswerText from
 * `shared`, whose callback counts the collection and runs Collect, then sends it filtered, gzipped
 * or streamed. Text and Proto collect afresh and leave the scrape counters alone. Collectors are
 * held weakly and locked for one pass at a time, so one destroyed meanwhile just drops out of the
 * output.
 */
#include "exporter/web/metrics_answer.h"

#include <civetweb.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "exporter/web/family_filter.h"
#include "exporter/web/gzip_text.h"
#include "exporter/web/http_reply.h"
#include "exporter/web/own_families.h"
#include "exporter/web/proto_writer.h"
#include "exporter/web/text_collectable.h"
#include "exporter/web/text_writer.h"

namespace {

const char busyBody[] =
    "Too many answers are still being sent; try again in a second.\n";

using Clock = std::chrono::steady_clock;

// Appends `collectable`'s families in `format`; a collector that is gone
// adds nothing.
void AppendCollected(
    const std::shared_ptr<prometheus::Collectable> &collectable,
    std::string &out, Exposition format = Exposition::kText) {
  if (!collectable) return;
  if (const auto *text =
          dynamic_cast<const TextCollectable *>(collectable.get())) {
    text->AppendAs(out, format);
    return;
  }
  if (format == Exposition::kProtobuf)
    AppendProtoFamilies(out, collectable->Collect());
  else
    AppendFamilies(out, collectable->Collect());
}

}  // namespace

// The counter and summary references point into `exposer` and `serving`, so those two must be
// declared before them in the class. The callback given to `shared` captures `this`, which is why
// the endpoint must stay where it was built.
MetricsEndpoint::MetricsEndpoint(
    std::vector<std::weak_ptr<prometheus::Collectable>> collectors,
    const MetricsLimits &limits, std::function<void()> afterAnswer,
    bool exposerServed)
    : collectors(std::move(collectors)),
      limits(limits),
      afterAnswer(std::move(afterAnswer)),
      exposerServed(exposerServed),
      exposer(std::make_shared<ServingFamilies>()),
      serving(std::make_shared<ServingFamilies>()),
      transferred(exposer->AddCounter("exposer_transferred_bytes_total",
                                      "Transferred bytes to metrics services")),
      scrapes(exposer->AddCounter("exposer_scrapes_total",
                                  "Number of times metrics were scraped")),
      latencies(exposer->AddSummary(
          "exposer_request_latencies",
          "Latencies of serving scrape requests, in microseconds",
          prometheus::Summary::Quantiles{
              {0.5, 0.05}, {0.9, 0.01}, {0.99, 0.001}})),
      refused(serving->AddCounter(own::kScrapesRefused.name,
                                  own::kScrapesRefused.help)),
      collections(serving->AddCounter(own::kScrapeCollections.name,
                                      own::kScrapeCollections.help)),
      shared(limits.answers, [this](AnswerText &answer, Exposition format) {
        // Counted before collecting, so an answer's own text includes the collection that made it:
        // the first one shows 1.
        collections.Increment();
        Collect(answer, format);
      }) {}

void MetricsEndpoint::AppendText(std::string &out) {
  size_t hint = 4096;  // the front's own families and the process's
  for (const auto &collector : collectors)
    if (const auto c = collector.lock())
      if (const auto *text = dynamic_cast<const TextCollectable *>(c.get()))
        hint += text->TextSizeHint();
  // `out` may already hold text, so its size is added. The hint only saves reallocations; one that
  // is too low does no harm.
  out.reserve(out.size() + hint);
  if (exposerServed) exposer->AppendText(out);
  serving->AppendText(out);
  for (const auto &collector : collectors)
    AppendCollected(collector.lock(), out);
}

void MetricsEndpoint::Collect(AnswerText &answer, Exposition format) {
  if (exposerServed) exposer->AppendAs(answer.Run(), format);
  serving->AppendAs(answer.Run(), format);
  for (const auto &collector : collectors) {
    const auto c = collector.lock();
    // For a collector that is gone `c` is null; the cast then gives null too, and AppendCollected
    // adds nothing. A collector that declines to make a part is written into the run instead.
    const auto *text = dynamic_cast<const TextCollectable *>(c.get());
    if (text != nullptr && text->CollectPartAs(answer.PartSlot(), format))
      answer.EndPart();
    else
      AppendCollected(c, answer.Run(), format);
  }
}

std::string MetricsEndpoint::Text() {
  std::string out;
  AppendText(out);
  return out;
}

std::string MetricsEndpoint::Proto() {
  AnswerText answer;
  Collect(answer, Exposition::kProtobuf);
  std::string out;
  answer.AppendTo(out);
  return out;
}

int MetricsEndpoint::Answer(mg_connection *connection, bool head, bool close,
                            std::string_view headers, SendWatch *watch,
                            Clock::time_point waitUntil) {
  const Clock::time_point start = Clock::now();
  const bool gzip = AcceptsGzip(mg_get_header(connection, "Accept-Encoding"));
  const Exposition format =
      NegotiateExposition(mg_get_header(connection, "Accept"));
  const mg_request_info *request = mg_get_request_info(connection);
  const FamilyFilter filter(request != nullptr ? request->query_string
                                               : nullptr);
  // Negative once `waitUntil` has passed, hence the clamp below: with a limit of 500 ms, 200 ms
  // left waits 200 ms, and -50 ms waits not at all.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(waitUntil - start);
  AnswerRef answer = shared.Get(
      std::max(std::chrono::milliseconds(0), std::min(limits.wait, left)),
      format);
  if (!answer) {
    // A refused scrape returns early: it counts in `refused` but not in the latencies, bytes or
    // scrapes, and `afterAnswer` does not run. Its send time runs from `start`, so time spent
    // waiting is taken off it.
    refused.Increment();
    Reply busy;
    busy.status = 503;
    const std::string busyHeaders = "Retry-After: 1\r\n" + std::string(headers);
    busy.headers = busyHeaders;
    busy.body = busyBody;
    SendReply(connection, busy, head, close, start + limits.sendTime, watch);
    return 503;
  }
  Reply reply;
  reply.contentType =
      format == Exposition::kProtobuf ? kProtobufContentType : kTextContentType;
  reply.headers = headers;
  if (gzip) reply.contentEncoding = "gzip";
  AnswerText::Reader reader(answer->Content());
  // A filtered answer is made for this scrape alone, from the shared one.
  std::string filtered;
  // Declared outside the branch, like `filtered`, so that what the body is made from lives until
  // SendReply returns.
  GzipStream filteredZip;
  if (filter.Active()) {
    filter.Append(answer->Content(), format, filtered);
    reply.body =
        gzip ? filteredZip.Compress(filtered) : std::string_view(filtered);
  } else if (gzip) {
    reply.body = answer->Gzipped();
  } else {
    // Plain text is read piece by piece from the shared answer, without joining it into one
    // string. `answer` must therefore be held until the sending ends.
    reply.sourceSize = answer->Content().Size();
    reply.source = [&reader](char *out, size_t room) {
      return reader.Read(out, room);
    };
  }
  const size_t sent = SendReply(connection, reply, head, close,
                                Clock::now() + limits.sendTime, watch);
  // Cleared before the answer is let go, as the body may come from its gzipped text.
  reply.body = {};
  answer.reset();  // the last scrape sent it frees it
  // Covers waiting, collecting and sending. These figures change after this answer was collected,
  // so a later collection shows them.
  latencies.Observe(
      static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                              Clock::now() - start)
                              .count()));
  transferred.Increment(static_cast<double>(sent));
  scrapes.Increment();
  // Calling an empty std::function would throw.
  if (afterAnswer) afterAnswer();
  return 200;
}
