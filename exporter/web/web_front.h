// WebFront: the exporter's HTTP server. It listens where it is told, speaks
// TLS and checks basic authentication as the web configuration says, and
// answers exactly four paths to GET and HEAD: the telemetry path,
// "/metrics" by default (MetricsEndpoint), "/" (a landing page), and
// "/-/healthy" and "/-/ready" (200 while the process serves, and while the
// monitor file is attached and whole: as Prometheus's own endpoints).
//
// Every request is judged in this order: the rate limit (429), then its
// framing (a body, or framing that cannot be trusted: 400 and a close),
// then its credentials (401), its method (405) and its path (404). A
// request whose user and password are a proven pair (they matched before,
// under this or an earlier reading of the web configuration) is not
// counted against the rate limit: strangers cannot spend the scraper's
// tokens, and a re-hashed password does not lock the scraper out. Paths
// are compared as sent, without decoding: "/metrics%00" and "//metrics"
// are not "/metrics".
//
// It is built so that no handful of clients can deny scrapes: civetweb
// gives each connection a worker thread, so there are many workers (cheap:
// see bench/README.md); a connection is accepted only once its first bytes
// arrived (TCP_DEFER_ACCEPT), or the kernel gave up deferring it; a
// request head must arrive whole within a short time, and when too many
// connections wait for theirs the oldest are closed (HeadWatch), so that
// idle and half-sent requests never hold most of the workers; a connection
// of a stranger is kept alive for another request only while at least
// half of the workers are free, and for two seconds; an answer is cut when
// its client has not taken it in time; and password checks run one at a
// time, a proven scraper's first.
//
// The scraper's connection is kept between scrapes (Prometheus scrapes
// every 15 s or so and keeps an idle connection five minutes): with basic
// authentication, a connection whose last request carried a proven pair
// (credentials that matched) is kept up to kKeptAliveMs idle, whatever
// strangers hold; without it, every connection that found room at its
// first answer is. Pressure cuts strangers' waiting connections, never a
// kept one; past kKeptConnections kept at once the least recently used
// goes.
//
// With `ownProbe`, one more listening socket, on a loopback address at a
// port the kernel picks, serves the exporter's own watchdog and nothing
// else: HEAD or GET "/-/healthy", plain HTTP, no credentials, no rate
// limit token, counted nowhere; every other request there is 404.
//
// The web configuration is live, as exporter-toolkit's is: its file and
// the files it names are looked at (stat) at most once a second, on new
// requests and TLS handshakes, and read again when they changed or on
// Reload(true) (SIGHUP). A new configuration applies from the next
// handshake (certificates, versions, suites, client checks) and the next
// request (users, headers, rate limit); connections are not dropped. One
// that does not load is reported once and the running one stays in force.
// TLS cannot be switched on or off, nor the listen addresses changed,
// without a restart.
#ifndef EXPORTER_WEB_WEB_FRONT_H_
#define EXPORTER_WEB_WEB_FRONT_H_

#include <prometheus/collectable.h>
#include <prometheus/counter.h>
#include <prometheus/gauge.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "exporter/web/basic_auth.h"
#include "exporter/web/head_watch.h"
#include "exporter/web/listen_address.h"
#include "exporter/web/metrics_answer.h"
#include "exporter/web/rate_limit.h"
#include "exporter/web/send_watch.h"
#include "exporter/web/web_config.h"

struct mg_connection;
struct mg_context;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

// Worker threads: one per connection being served.
constexpr int kWorkers = 512;
// A request (or a TLS handshake) must arrive whole within this time.
constexpr int kRequestTimeoutMs = 3000;
// A stranger's kept-alive connection waits this long for its next request.
constexpr int kKeepAliveTimeoutMs = 2000;
// The scraper's kept connection waits this long between scrapes: as long
// as Prometheus keeps an idle connection.
constexpr int kKeptAliveMs = 300000;
// Kept connections at once (scrapers: a handful a fleet); past it the
// least recently used is closed.
constexpr size_t kKeptConnections = 64;
// Keep-alive is granted to strangers while fewer connections than this
// are open.
constexpr int kKeepAliveBelow = kWorkers / 2;
// Connections accepted and still waiting for their request heads: past
// this many, the oldest are closed, so that half-sent requests cannot take
// every worker.
constexpr size_t kHeadsWaiting = kWorkers / 2;
// Connections waiting to be accepted; the kernel caps it at somaxconn.
constexpr int kListenBacklog = 4096;
// A connection that sends nothing is accepted only after this long (the
// kernel then completes it, and HeadWatch closes it if nothing follows).
constexpr int kFirstBytesSeconds = 30;
// Answers held in memory while clients are sent them, and how long a
// scrape waits for one to be let go when that many are held.
constexpr int kAnswersHeld = 8;
constexpr std::chrono::milliseconds kAnswerWait{2000};
// How long a client may take to read an answer; then it is cut.
constexpr std::chrono::milliseconds kSendTime{10000};

struct FrontSettings {
  std::vector<ListenAddress> addresses;
  WebConfig web;
  std::string webConfigPath;  // the file `web` was read from; empty: none
  std::string monitorFile;    // shown on the landing page
  std::string version;        // shown on the landing page
  // Served after the front's own families, in this order.
  std::vector<std::weak_ptr<prometheus::Collectable>> collectors;
  std::function<void()> afterScrape;       // after each answered scrape
  std::string telemetryPath = "/metrics";  // where the metrics are served
  bool exporterMetrics = true;             // serve the exposer_* families
  // Empty when the exporter is ready to serve scrapes; otherwise why not,
  // in one line (for /-/ready). Null: always ready.
  std::function<std::string()> notReady;
  // Listening sockets systemd handed over (socket activation): served in
  // place of `addresses`, which then only describe them.
  std::vector<int> adopted;
  // A loopback port of the exporter's own for its watchdog (see above).
  bool ownProbe = false;
};

// What the front has done so far: connections accepted, and requests
// answered or connections ended (each needs a worker).
struct FrontActivity {
  uint64_t accepted = 0;
  uint64_t finished = 0;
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

  // The loopback address of the exporter's own port (with `ownProbe`),
  // where HEAD "/-/healthy" is answered in plain HTTP; port 0 without one
  // (no loopback address could be bound). Valid once started.
  ListenAddress ProbeAddress() const;

  // What the front has done so far; read from any thread.
  FrontActivity Activity() const;

  // Reads the web configuration again when one of its files changed (at
  // most once a second), or at once with `force`.
  void Reload(bool force);

 private:
  // What one reading of the web configuration serves with.
  struct FileStamp {
    std::string path;
    bool found = false;
    uint64_t device = 0, inode = 0;
    int64_t size = 0, modified = 0, changed = 0;  // nanoseconds
    bool operator==(const FileStamp &) const = default;
  };
  struct Generation {
    WebConfig config;
    std::unique_ptr<const BasicAuth> auth;
    std::shared_ptr<SSL_CTX> tls;  // null without TLS
    std::string headers;           // the configured headers, as lines
    std::vector<FileStamp> stamps;
  };
  static std::vector<FileStamp> Stamps(const std::vector<std::string> &files);
  std::shared_ptr<const Generation> MakeGeneration(WebConfig config,
                                                   std::string &reason);
  std::shared_ptr<const Generation> Current();
  void ReloadFailed(const std::string &why);

  static void Accepted(void *front, int fd, int listener);
  static int BeginRequest(mg_connection *connection);
  static int InitSsl(void *context, void *front);
  static int ClientHello(SSL *connection, int *alert, void *front);
  static int InitConnection(const mg_connection *connection, void **data);
  static void ConnectionClose(const mg_connection *connection);

  // Answers a request; `next` is how its connection then waits.
  int Dispatch(mg_connection *connection, HeadWatch::Wait &next);
  // Answers a request that came to the exporter's own port.
  int AnswerProbe(mg_connection *connection);
  // Marks `connection` as kept between scrapes, or as a stranger's.
  void MarkKept(const mg_connection *connection, bool keep);
  // True when `fd` was accepted on the exporter's own port.
  bool FromProbe(int fd);
  void Install(std::shared_ptr<const Generation> made);

  const FrontSettings settings;
  SendWatch watch;
  HeadWatch heads{kHeadsWaiting, std::chrono::milliseconds(kRequestTimeoutMs),
                  std::chrono::milliseconds(kKeepAliveTimeoutMs),
                  kKeptConnections};
  // Shared by every generation: one bcrypt turn, one memory of outcomes.
  const std::shared_ptr<PasswordChecks> checks;
  RateLimit rateLimit;
  MetricsEndpoint metrics;
  prometheus::Gauge &reloadSucceeded;
  prometheus::Gauge &reloadTime;
  prometheus::Counter &rateLimited;
  prometheus::Counter &checksRefused;
  std::mutex generationLock;  // guards generation
  std::shared_ptr<const Generation> generation;
  std::mutex reloadLock;  // one reload at a time; guards the two below
  // The files the last failed reading named that the running one does
  // not, and the stamps of both sets' files then; empty after a success.
  std::vector<std::string> failedFiles;
  std::vector<FileStamp> failedStamps;
  std::string lastFailure;            // reported once
  std::atomic<int64_t> lastCheck{0};  // steady milliseconds
  // Connections past their TLS handshake and not yet closed, and those of
  // them kept between scrapes.
  std::atomic<int> connections{0};
  std::atomic<size_t> kept{0};
  std::atomic<uint64_t> accepted{0}, finished{0};  // see Activity
  mg_context *server = nullptr;
  ListenAddress probe;     // see ProbeAddress
  int probeListener = -1;  // its listening socket; -1: none
  std::mutex probeLock;    // guards fromProbe
  // By descriptor: accepted on `probeListener`; set at every accept.
  std::vector<bool> fromProbe;
};

#endif  // EXPORTER_WEB_WEB_FRONT_H_
