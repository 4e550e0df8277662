// How long a scrape may wait, from the timeout its scraper announces:
// Prometheus and vmagent send X-Prometheus-Scrape-Timeout-Seconds, and a
// scrape that waits past it gets no answer at all, where a 503 with
// Retry-After would have told the scraper why.
#ifndef EXPORTER_WEB_SCRAPE_BUDGET_H_
#define EXPORTER_WEB_SCRAPE_BUDGET_H_

#include <chrono>

// When the waits of a request that arrived at `start` must end: four
// fifths of the announced timeout (`header`, in seconds) after it, leaving
// the rest for collecting and sending the answer. The far future when the
// header is absent or not a positive number of seconds: then the front's
// own bounds alone hold.
std::chrono::steady_clock::time_point WaitsEnd(
    const char *header, std::chrono::steady_clock::time_point start);

#endif  // EXPORTER_WEB_SCRAPE_BUDGET_H_
