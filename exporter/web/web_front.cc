#include "exporter/web/web_front.h"

#include <civetweb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "exporter/web/civetweb/civetweb_access.h"
#include "exporter/web/http_reply.h"
#include "exporter/web/own_families.h"
#include "exporter/web/scrape_budget.h"
#include "exporter/web/tls_context.h"
#include "support/error/error.h"
#include "support/error/report_log.h"
#include "support/str/str_buf.h"

namespace {

const char realm[] = "zidev-prometheus-exporter";
// civetweb's complaint when it cannot start, as the exporter has always
// reported it.
const char cannotStart[] =
    "null context when constructing CivetServer. Possible problem binding "
    "to port.";

// Marks a connection counted by InitConnection, and one kept between
// scrapes besides.
char countedMark;
char keptMark;

// A loopback address that can be bound here for the exporter's own port:
// IPv4's, or IPv6's on a host whose loopback has no IPv4; empty when
// neither can.
std::string OwnProbePort() {
  for (const char *candidate : {"127.0.0.1", "::1"}) {
    ListenAddress address;
    address.host = candidate;
    address.ipv6 = std::strchr(candidate, ':') != nullptr;
    if (!BindProblem(address).empty()) continue;
    return address.ipv6 ? "[::1]:0" : "127.0.0.1:0";
  }
  return "";
}

std::string HtmlEscape(const std::string &text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A plain HTTP request sent to a TLS port is answered as Go's server
// answers it (so node_exporter's users see the same): when the first five
// bytes, which TLS reads as a record header, are the start of a request
// Go recognises, a 400 that says so, and the end of the stream; the
// handshake then fails and civetweb closes the connection. Only bytes
// already there are looked at (TCP_DEFER_ACCEPT let the connection through
// once they came): the accepting thread never waits.
void RefusePlainHttp(int fd) {
  char first[5];
  if (recv(fd, first, sizeof(first), MSG_PEEK | MSG_DONTWAIT) !=
      static_cast<ssize_t>(sizeof(first)))
    return;
  bool http = false;
  for (const char *start : {"GET /", "HEAD ", "POST ", "PUT /", "OPTIO"})
    http = http || std::memcmp(first, start, sizeof(first)) == 0;
  if (!http) return;
  static const char answer[] =
      "HTTP/1.0 400 Bad Request\r\n\r\nClient sent an HTTP request to an "
      "HTTPS server.\n";
  (void)!send(fd, answer, sizeof(answer) - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  shutdown(fd, SHUT_WR);
}

WebFront *FrontOf(const mg_connection *connection) {
  return static_cast<WebFront *>(mg_get_user_data(mg_get_context(connection)));
}

double WallSeconds() {
  return std::chrono::duration<double>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const ErrorDef reloaded = {ErrorDef::MakeCode(SeverityInfo, 1, 0, 5, 10),
                           "Web configuration %path% reloaded."};
const ErrorDef reloadFailed = {
    ErrorDef::MakeCode(SeverityWarning, 2, 0, 5, 11),
    "Web configuration %path% not reloaded, the running one stays: "
    "%reason%"};

}  // namespace

WebFront::WebFront(FrontSettings settings)
    : settings(std::move(settings)),
      checks(std::make_shared<PasswordChecks>()),
      metrics(this->settings.collectors,
              MetricsLimits{kAnswersHeld, kAnswerWait, kSendTime},
              this->settings.afterScrape, this->settings.exporterMetrics),
      reloadSucceeded(metrics.Families().AddGauge(
          own::kWebConfigReloaded.name, own::kWebConfigReloaded.help)),
      reloadTime(metrics.Families().AddGauge(own::kWebConfigReloadTime.name,
                                             own::kWebConfigReloadTime.help)),
      rateLimited(metrics.Families().AddCounter(own::kRateLimited.name,
                                                own::kRateLimited.help)),
      checksRefused(metrics.Families().AddCounter(own::kChecksRefused.name,
                                                  own::kChecksRefused.help)) {
  std::string reason;
  std::shared_ptr<const Generation> made =
      MakeGeneration(this->settings.web, reason);
  if (made == nullptr) {
    // Checked when it was loaded; a TLS context that cannot be made now
    // makes the start fail in InitSsl.
    auto plain = std::make_shared<Generation>();
    plain->auth = std::make_unique<BasicAuth>(this->settings.web.users, checks);
    plain->config.rateLimit = this->settings.web.rateLimit;
    made = plain;
  }
  Install(made);
  reloadSucceeded.Set(1);
  reloadTime.Set(WallSeconds());
}

WebFront::~WebFront() {
  // civetweb closes what it holds without telling the watch.
  heads.Stop();
  if (server != nullptr) mg_stop(server);
}

bool WebFront::Start(std::string &what) {
  mg_init_library(MG_FEATURES_TLS | MG_FEATURES_IPV6);
  std::string ports = CivetPorts(settings.addresses, settings.web.tls);
  if (!settings.adopted.empty()) {
    // civetweb binds a stand-in of each handed-over socket's family (port
    // 0 of its any-address, which every host can bind) and then takes the
    // handed socket in its place: no port of the exporter's own serves.
    ports.clear();
    for (const int fd : settings.adopted) {
      ListenAddress handed;
      AdoptedAddress(fd, handed);
      if (!ports.empty()) ports += ",";
      ports += handed.ipv6 ? "[::]:0" : "0.0.0.0:0";
      if (settings.web.tls) ports += "s";
    }
    zidev_mg_adopt_listening(settings.adopted.data(),
                             static_cast<int>(settings.adopted.size()));
  }
  // The watchdog's own port comes last, in plain HTTP.
  const std::string own = settings.ownProbe ? OwnProbePort() : "";
  if (!own.empty()) ports += "," + own;
  const std::string workers = std::to_string(kWorkers);
  const std::string requestTimeout = std::to_string(kRequestTimeoutMs);
  const std::string keepAliveTimeout = std::to_string(kKeptAliveMs);
  const std::string backlog = std::to_string(kListenBacklog);
  const char *options[] = {
      "listening_ports",
      ports.c_str(),
      "listen_backlog",
      backlog.c_str(),
      // Paths are compared as sent: decoding would turn "/metrics%00"
      // into "/metrics".
      "decode_url",
      "no",
      // An absolute-form request ("GET http://host:port/metrics") is
      // served whatever host it names, as RFC 9112 asks of a server.
      "enable_auth_domain_check",
      "no",
      "num_threads",
      workers.c_str(),
      "request_timeout_ms",
      requestTimeout.c_str(),
      "enable_keep_alive",
      "yes",
      // Every accepted socket sends at once: with Nagle's algorithm, the
      // end of an answer on a kept-alive connection would wait for the
      // client's delayed acknowledgement (40 ms on Linux).
      "tcp_nodelay",
      "1",
      // The longest a kept connection waits (the scraper's); a stranger's
      // is cut sooner by the head watch.
      "keep_alive_timeout_ms",
      keepAliveTimeout.c_str(),
      nullptr,
  };
  mg_callbacks callbacks{};
  callbacks.begin_request = BeginRequest;
  callbacks.init_connection = InitConnection;
  callbacks.connection_close = ConnectionClose;
  if (settings.web.tls) callbacks.init_ssl = InitSsl;
  zidev_mg_set_accept_hook(Accepted);
  server = mg_start(&callbacks, this, options);
  if (server == nullptr) {
    what = cannotStart;
    return false;
  }
  // A connection reaches the accepting thread, and so a worker, only once
  // its first bytes arrived: clients that connect and send nothing cost
  // the kernel a little memory, not a worker for the request timeout.
  int listening[64];
  const int n = zidev_mg_listening_sockets(server, listening, 64);
  const int seconds = kFirstBytesSeconds;
  for (int i = 0; i < n; ++i)
    setsockopt(listening[i], IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds,
               sizeof(seconds));
  if (!own.empty() && n > 0 && AdoptedAddress(listening[n - 1], probe)) {
    std::lock_guard<std::mutex> hold(probeLock);
    probeListener = listening[n - 1];
  }
  return true;
}

ListenAddress WebFront::ProbeAddress() const {
  return probe;
}

FrontActivity WebFront::Activity() const {
  FrontActivity now;
  now.accepted = accepted.load();
  now.finished = finished.load();
  return now;
}

bool WebFront::FromProbe(int fd) {
  std::lock_guard<std::mutex> hold(probeLock);
  return probeListener >= 0 && fd >= 0 &&
         static_cast<size_t>(fd) < fromProbe.size() &&
         fromProbe[static_cast<size_t>(fd)];
}

std::string WebFront::LandingPage() const {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\">"
         "<title>zidev-prometheus-exporter</title></head>\n<body>\n"
         "<h1>zidev-prometheus-exporter</h1>\n"
         "<p>Version " +
         HtmlEscape(settings.version) +
         "</p>\n"
         "<p>Monitor file: <code>" +
         HtmlEscape(settings.monitorFile) +
         "</code></p>\n"
         "<p><a href=\"" +
         HtmlEscape(settings.telemetryPath) +
         "\">Metrics</a></p>\n"
         "<p><a href=\"/-/healthy\">Health</a> "
         "<a href=\"/-/ready\">Readiness</a></p>\n</body>\n</html>\n";
}

std::vector<WebFront::FileStamp> WebFront::Stamps(
    const std::vector<std::string> &files) {
  std::vector<FileStamp> stamps;
  for (const std::string &path : files) {
    FileStamp &stamp = stamps.emplace_back();
    stamp.path = path;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    stamp.found = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    stamp.changed = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
  }
  return stamps;
}

std::shared_ptr<const WebFront::Generation> WebFront::MakeGeneration(
    WebConfig config, std::string &reason) {
  auto made = std::make_shared<Generation>();
  made->stamps = Stamps(config.files);
  if (config.tls) {
    made->tls = MakeTlsContext(config.tlsSettings, reason);
    if (!made->tls) return nullptr;
  }
  made->auth = std::make_unique<BasicAuth>(config.users, checks);
  for (const auto &[name, value] : config.headers)
    made->headers.append(name).append(": ").append(value).append("\r\n");
  made->config = std::move(config);
  return made;
}

void WebFront::Install(std::shared_ptr<const Generation> made) {
  rateLimit.Set(made->config.rateLimit, std::chrono::steady_clock::now());
  // Outcomes remembered against hashes no longer configured are forgotten.
  std::vector<std::string> hashes;
  for (const auto &user : made->config.users) hashes.push_back(user.second);
  checks->Keep(hashes);
  std::lock_guard<std::mutex> swap(generationLock);
  generation = std::move(made);
}

std::shared_ptr<const WebFront::Generation> WebFront::Current() {
  std::lock_guard<std::mutex> hold(generationLock);
  return generation;
}

void WebFront::ReloadFailed(const std::string &why) {
  reloadSucceeded.Set(0);
  if (why == lastFailure) return;
  lastFailure = why;
  Error report;
  report.Add(reloadFailed).Arg(settings.webConfigPath.c_str()).Arg(why.c_str());
  reportLog.Report(report, ReportTagged);
}

void WebFront::Reload(bool force) {
  if (settings.webConfigPath.empty()) return;
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  std::unique_lock<std::mutex> hold(reloadLock, std::defer_lock);
  if (force) {
    hold.lock();
  } else {
    int64_t last = lastCheck.load();
    if (now - last < 1000 || !lastCheck.compare_exchange_strong(last, now) ||
        !hold.try_lock())
      return;
  }
  lastCheck = now;
  const std::shared_ptr<const Generation> current = Current();
  // The running configuration's files, and those that the last failed
  // reading named besides: a certificate that did not exist yet is
  // looked at until it appears.
  std::vector<std::string> watched = current->config.files;
  watched.insert(watched.end(), failedFiles.begin(), failedFiles.end());
  const std::vector<FileStamp> stamps = Stamps(watched);
  if (!force &&
      stamps == (failedFiles.empty() && failedStamps.empty() ? current->stamps
                                                             : failedStamps))
    return;

  WebConfig fresh;
  Error error;
  const auto failed = [&](const std::string &why,
                          const std::vector<std::string> &named) {
    // Files it named that were not watched yet count as missing at this
    // reading: one that is there now is looked at once more.
    failedFiles.clear();
    failedStamps = Stamps({});
    std::vector<std::string> all = current->config.files;
    for (const std::string &file : named)
      if (std::find(all.begin(), all.end(), file) == all.end()) {
        all.push_back(file);
        failedFiles.push_back(file);
      }
    for (const std::string &file : all) {
      const auto seen = std::find(watched.begin(), watched.end(), file);
      FileStamp stamp;
      stamp.path = file;
      failedStamps.push_back(
          seen != watched.end() ? stamps[seen - watched.begin()] : stamp);
    }
    ReloadFailed(why);
  };
  if (!LoadWebConfig(settings.webConfigPath.c_str(), fresh, error)) {
    StrBuf text;
    error.Format(text, 0);
    return failed(std::string(text.Text(), text.Length()), fresh.files);
  }
  if (fresh.tls != settings.web.tls)
    return failed(
        "TLS cannot be switched on or off while the exporter runs; restart "
        "it to do that.",
        fresh.files);
  std::string reason;
  const std::vector<std::string> named = fresh.files;
  std::shared_ptr<const Generation> made =
      MakeGeneration(std::move(fresh), reason);
  if (made == nullptr) return failed(reason + ".", named);
  Install(made);
  failedFiles.clear();
  failedStamps.clear();
  lastFailure.clear();
  reloadSucceeded.Set(1);
  reloadTime.Set(WallSeconds());
  Error report;
  report.Add(reloaded).Arg(settings.webConfigPath.c_str());
  reportLog.Report(report, ReportTagged);
}

void WebFront::MarkKept(const mg_connection *connection, bool keep) {
  const void *mark = mg_get_user_connection_data(connection);
  if (mark != &countedMark && mark != &keptMark) return;
  if (keep == (mark == &keptMark)) return;
  mg_set_user_connection_data(connection, keep ? &keptMark : &countedMark);
  if (keep)
    ++kept;
  else
    --kept;
}

int WebFront::InitConnection(const mg_connection *connection, void **data) {
  ++FrontOf(connection)->connections;
  *data = &countedMark;
  return 0;
}

void WebFront::ConnectionClose(const mg_connection *connection) {
  WebFront *front = FrontOf(connection);
  front->heads.Forget(zidev_mg_connection_socket(connection));
  // A connection whose TLS handshake failed was never counted.
  const void *mark = mg_get_user_connection_data(connection);
  if (mark == &keptMark) --front->kept;
  if (mark == &countedMark || mark == &keptMark) --front->connections;
  ++front->finished;
}

void WebFront::Accepted(void *front, int fd, int listener) {
  WebFront *self = static_cast<WebFront *>(front);
  ++self->accepted;
  self->heads.Watch(fd);
  bool probe = false;
  {
    std::lock_guard<std::mutex> hold(self->probeLock);
    probe = self->probeListener >= 0 && listener == self->probeListener;
    if (self->probeListener >= 0 && fd >= 0) {
      const size_t at = static_cast<size_t>(fd);
      if (at >= self->fromProbe.size()) self->fromProbe.resize(at + 1, false);
      self->fromProbe[at] = probe;
    }
  }
  // The exporter's own port is plain HTTP; every other one speaks TLS
  // when TLS is on.
  if (self->settings.web.tls && !probe && fd >= 0) RefusePlainHttp(fd);
}

int WebFront::BeginRequest(mg_connection *connection) {
  WebFront *front = FrontOf(connection);
  const int fd = zidev_mg_connection_socket(connection);
  front->heads.Forget(fd);  // its head has arrived
  HeadWatch::Wait next = HeadWatch::Wait::kIdle;
  const int status = front->FromProbe(fd) ? front->AnswerProbe(connection)
                                          : front->Dispatch(connection, next);
  // Kept alive, it waits for its next head; closed, it is forgotten.
  front->heads.Watch(fd, next);
  ++front->finished;
  return status;
}

int WebFront::AnswerProbe(mg_connection *connection) {
  const mg_request_info *request = mg_get_request_info(connection);
  const bool head = std::strcmp(request->request_method, "HEAD") == 0;
  const bool get = std::strcmp(request->request_method, "GET") == 0;
  const char *path =
      request->local_uri_raw != nullptr ? request->local_uri_raw : "";
  Reply reply;
  if ((head || get) && std::strcmp(path, "/-/healthy") == 0) {
    reply.body = "zidev-prometheus-exporter is healthy.\n";
  } else {
    reply.status = 404;
    reply.body = "Not Found\n";
  }
  SendReply(connection, reply, head, true,
            std::chrono::steady_clock::now() + kSendTime, &watch);
  return reply.status;
}

namespace {

// True when a request carries a body, or framing that cannot be trusted
// (several lengths, a transfer coding): the front serves only GET and
// HEAD, so such a request is refused rather than read past.
bool HasBodyOrDoubtfulFraming(const mg_request_info *request) {
  int lengths = 0;
  for (int i = 0; i < request->num_headers; ++i) {
    const mg_header &header = request->http_headers[i];
    if (strcasecmp(header.name, "Transfer-Encoding") == 0) return true;
    if (strcasecmp(header.name, "Content-Length") != 0) continue;
    if (++lengths > 1 || std::strcmp(header.value, "0") != 0) return true;
  }
  return false;
}

}  // namespace

int WebFront::Dispatch(mg_connection *connection, HeadWatch::Wait &next) {
  const mg_request_info *request = mg_get_request_info(connection);
  const bool head = std::strcmp(request->request_method, "HEAD") == 0;
  const bool get = std::strcmp(request->request_method, "GET") == 0;
  // A stranger's connection is kept alive only while spare workers remain:
  // otherwise clients that hold their connections open could take every
  // worker.
  const bool wasKept = mg_get_user_connection_data(connection) == &keptMark;
  bool close = connections.load() >= kKeepAliveBelow;
  const auto now = std::chrono::steady_clock::now();
  Reload(false);
  const std::shared_ptr<const Generation> current = Current();
  // The configured headers, and those a refusal adds.
  std::string extra;
  Reply reply;
  reply.headers = current->headers;
  const auto send = [&](int status, const char *body) {
    if (!extra.empty()) {
      extra.insert(0, current->headers);
      reply.headers = extra;
    }
    reply.status = status;
    reply.body = body;
    // The send time counts from the first byte: a slow password check
    // before it must not cut the answer.
    SendReply(connection, reply, head, close,
              std::chrono::steady_clock::now() + kSendTime, &watch);
    return status;
  };
  // Credentials that matched before cost no check and no token: a
  // stranger cannot spend the scraper's share of the rate limit.
  const char *authorization = mg_get_header(connection, "Authorization");
  BasicAuth::Result auth = current->auth->Recall(authorization);
  // Whose connection this is decides how it waits after the answer: the
  // scraper's is kept between scrapes, whatever strangers hold.
  const auto keep = [&](bool scraper) {
    MarkKept(connection, scraper);
    if (scraper) close = false;
    next = scraper ? HeadWatch::Wait::kKept : HeadWatch::Wait::kIdle;
  };
  if (auth.verdict == BasicAuth::Verdict::kOpen)
    keep(wasKept || (!close && kept.load() < kKeptConnections));
  else
    keep(auth.proven);
  int retryAfter = 1;
  if (!auth.proven && !rateLimit.Take(now, retryAfter)) {
    rateLimited.Increment();
    extra += "Retry-After: " + std::to_string(retryAfter) + "\r\n";
    return send(429, "Too Many Requests\n");
  }
  if (HasBodyOrDoubtfulFraming(request)) {
    close = true;
    return send(400, "Bad Request: this server takes no request body\n");
  }
  // Every wait of this request ends before its scraper gives up on it.
  const auto waitsEnd = WaitsEnd(
      mg_get_header(connection, "X-Prometheus-Scrape-Timeout-Seconds"), now);
  if (auth.verdict == BasicAuth::Verdict::kUnchecked) {
    auth = current->auth->Check(authorization, waitsEnd);
    if (auth.verdict != BasicAuth::Verdict::kBusy)
      keep(auth.verdict == BasicAuth::Verdict::kAllowed);
  }
  if (auth.verdict == BasicAuth::Verdict::kBusy) {
    checksRefused.Increment();
    extra += "Retry-After: 1\r\n";
    return send(503,
                "Too many password checks at once; try again in a "
                "second.\n");
  }
  if (auth.verdict != BasicAuth::Verdict::kOpen &&
      auth.verdict != BasicAuth::Verdict::kAllowed) {
    extra += std::string("WWW-Authenticate: Basic realm=\"") + realm +
             "\", charset=\"UTF-8\"\r\n";
    return send(401, "Unauthorized\n");
  }
  if (!head && !get) {
    extra += "Allow: GET, HEAD\r\n";
    return send(405, "Method Not Allowed\n");
  }
  // As sent: civetweb does not decode it (decode_url is off).
  const char *path =
      request->local_uri_raw != nullptr ? request->local_uri_raw : "";
  if (settings.telemetryPath == path)
    return metrics.Answer(connection, head, close, reply.headers, &watch,
                          waitsEnd);
  // For a platform or a load balancer: no collection behind either.
  if (std::strcmp(path, "/-/healthy") == 0)
    return send(200, "zidev-prometheus-exporter is healthy.\n");
  if (std::strcmp(path, "/-/ready") == 0) {
    const std::string why = settings.notReady ? settings.notReady() : "";
    if (why.empty()) return send(200, "zidev-prometheus-exporter is ready.\n");
    const std::string body = "Not ready: " + why + ".\n";
    return send(503, body.c_str());
  }
  if (std::strcmp(path, "/") != 0) return send(404, "Not Found\n");
  const std::string page = LandingPage();
  reply.contentType = "text/html; charset=utf-8";
  reply.body = page;
  SendReply(connection, reply, head, close,
            std::chrono::steady_clock::now() + kSendTime, &watch);
  return reply.status;
}

int WebFront::InitSsl(void *context, void *front) {
  WebFront *self = static_cast<WebFront *>(front);
  if (self == nullptr || !self->settings.web.tls) return -1;
  SSL_CTX *base = static_cast<SSL_CTX *>(context);
  std::string reason;
  // Every connection starts from this context, and a reload's context
  // cannot take groups away from a connection (SSL_set_SSL_CTX keeps the
  // first one's): so it holds none, and each handshake sets its own.
  TlsSettings first = self->settings.web.tlsSettings;
  first.groupList.clear();
  if (!ConfigureTls(base, first, reason)) return -1;
  // Every handshake moves to the configuration in force when it starts.
  // civetweb's server-name callback would move it back to this first
  // context (it serves several domains; the exporter has one).
  SSL_CTX_set_client_hello_cb(base, ClientHello, self);
  SSL_CTX_set_tlsext_servername_callback(base, nullptr);
  return 1;  // the context is fully set up
}

int WebFront::ClientHello(SSL *connection, int *, void *front) {
  WebFront *self = static_cast<WebFront *>(front);
  self->Reload(false);
  const std::shared_ptr<const Generation> current = self->Current();
  // The connection holds a reference to the context from here on, so a
  // later reload cannot free it under the handshake.
  if (current->tls) UseTlsContext(connection, current->tls.get());
  return SSL_CLIENT_HELLO_SUCCESS;
}
