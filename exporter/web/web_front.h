// WebFront: the exporter's HTTP server. It listens where it is told, speaks
// TLS and checks basic authentication as the web configuration says, and
// answers exactly two paths, "/metrics" (MetricsEndpoint) and "/" (a
// landing page), to GET and HEAD; other paths get 404, other methods 405.
//
// It is built so that no handful of clients can deny scrapes: civetweb
// gives each connection a worker thread, so there are many workers (cheap:
// see bench/README.md), a request must arrive whole within a short time,
// and a connection is kept alive for another request only while at least
// half of the workers are free, so idle keep-alive clients cannot hold
// them. How many scrapes collect at once is bounded separately.
#ifndef EXPORTER_WEB_WEB_FRONT_H_
#define EXPORTER_WEB_WEB_FRONT_H_

#include <prometheus/collectable.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exporter/web/basic_auth.h"
#include "exporter/web/listen_address.h"
#include "exporter/web/metrics_answer.h"
#include "exporter/web/web_config.h"

struct mg_connection;
struct mg_context;

// Worker threads: one per connection being served.
constexpr int kWorkers = 512;
// A request (or a TLS handshake) must arrive whole within this time.
constexpr int kRequestTimeoutMs = 3000;
// A kept-alive connection waits this long for its next request.
constexpr int kKeepAliveTimeoutMs = 2000;
// Keep-alive is granted while fewer connections than this are open.
constexpr int kKeepAliveBelow = kWorkers / 2;
// Scrapes that collect at once, and how long one waits for its turn.
constexpr int kCollections = 4;
constexpr std::chrono::milliseconds kCollectionWait{2000};
// How long a client may take to read an answer.
constexpr std::chrono::milliseconds kSendTime{10000};

struct FrontSettings {
  std::vector<ListenAddress> addresses;
  WebConfig web;
  std::string monitorFile;  // shown on the landing page
  std::string version;      // shown on the landing page
  // Served after the front's own families, in this order.
  std::vector<std::weak_ptr<prometheus::Collectable>> collectors;
  std::function<void()> afterScrape;  // after each answered scrape
};

class WebFront {
 public:
  explicit WebFront(FrontSettings settings);
  WebFront(const WebFront &) = delete;
  WebFront &operator=(const WebFront &) = delete;
  // Stops the server, if it runs.
  ~WebFront();

  // Starts the server on its addresses. False when it cannot (an address
  // in use, a TLS context that cannot be made), with civetweb's complaint
  // in `what`.
  bool Start(std::string &what);

  // The landing page's HTML.
  std::string LandingPage() const;

 private:
  static int BeginRequest(mg_connection *connection);
  static int InitSsl(void *context, void *front);
  static int InitConnection(const mg_connection *connection, void **data);
  static void ConnectionClose(const mg_connection *connection);

  int Dispatch(mg_connection *connection);

  const FrontSettings settings;
  BasicAuth auth;
  MetricsEndpoint metrics;
  // Connections past their TLS handshake and not yet closed.
  std::atomic<int> connections{0};
  mg_context *server = nullptr;
};

#endif  // EXPORTER_WEB_WEB_FRONT_H_
