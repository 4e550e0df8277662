#include "exporter/web/web_front.h"

#include <civetweb.h>

#include <cstring>
#include <utility>

#include "exporter/web/http_reply.h"
#include "exporter/web/tls_context.h"

namespace {

const char realm[] = "zidev-prometheus-exporter";
const char metricsPath[] = "/metrics";
// civetweb's complaint when it cannot start, as the exporter has always
// reported it.
const char cannotStart[] =
    "null context when constructing CivetServer. Possible problem binding "
    "to port.";

// Marks a connection counted by InitConnection.
char countedMark;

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

WebFront *FrontOf(const mg_connection *connection) {
  return static_cast<WebFront *>(mg_get_user_data(mg_get_context(connection)));
}

}  // namespace

WebFront::WebFront(FrontSettings settings)
    : settings(std::move(settings)),
      auth(this->settings.web.users),
      metrics(this->settings.collectors,
              MetricsLimits{kCollections, kCollectionWait, kSendTime},
              this->settings.afterScrape) {}

WebFront::~WebFront() {
  if (server != nullptr) mg_stop(server);
}

bool WebFront::Start(std::string &what) {
  mg_init_library(MG_FEATURES_TLS | MG_FEATURES_IPV6);
  const std::string ports = CivetPorts(settings.addresses, settings.web.tls);
  const std::string workers = std::to_string(kWorkers);
  const std::string requestTimeout = std::to_string(kRequestTimeoutMs);
  const std::string keepAliveTimeout = std::to_string(kKeepAliveTimeoutMs);
  const char *options[] = {
      "listening_ports",
      ports.c_str(),
      "num_threads",
      workers.c_str(),
      "request_timeout_ms",
      requestTimeout.c_str(),
      "enable_keep_alive",
      "yes",
      "keep_alive_timeout_ms",
      keepAliveTimeout.c_str(),
      nullptr,
  };
  mg_callbacks callbacks{};
  callbacks.begin_request = BeginRequest;
  callbacks.init_connection = InitConnection;
  callbacks.connection_close = ConnectionClose;
  if (settings.web.tls) callbacks.init_ssl = InitSsl;
  server = mg_start(&callbacks, this, options);
  if (server == nullptr) what = cannotStart;
  return server != nullptr;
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
         "<p><a href=\"/metrics\">Metrics</a></p>\n</body>\n</html>\n";
}

int WebFront::InitConnection(const mg_connection *connection, void **data) {
  ++FrontOf(connection)->connections;
  *data = &countedMark;
  return 0;
}

void WebFront::ConnectionClose(const mg_connection *connection) {
  // A connection whose TLS handshake failed was never counted.
  if (mg_get_user_connection_data(connection) == &countedMark)
    --FrontOf(connection)->connections;
}

int WebFront::BeginRequest(mg_connection *connection) {
  return FrontOf(connection)->Dispatch(connection);
}

int WebFront::Dispatch(mg_connection *connection) {
  const mg_request_info *request = mg_get_request_info(connection);
  const bool head = std::strcmp(request->request_method, "HEAD") == 0;
  // Keep-alive only while spare workers remain: otherwise clients that
  // hold their connections open could take every worker.
  const bool close = connections.load() >= kKeepAliveBelow;
  const auto deadline = std::chrono::steady_clock::now() + kSendTime;
  Reply reply;
  if (!auth.Authorized(mg_get_header(connection, "Authorization"))) {
    reply.status = 401;
    reply.headers = std::string("WWW-Authenticate: Basic realm=\"") + realm +
                    "\", charset=\"UTF-8\"\r\n";
    reply.body = "Unauthorized\n";
    SendReply(connection, reply, head, close, deadline);
    return reply.status;
  }
  const char *path = request->local_uri != nullptr ? request->local_uri : "";
  const bool isMetrics = std::strcmp(path, metricsPath) == 0;
  if (!isMetrics && std::strcmp(path, "/") != 0) {
    reply.status = 404;
    reply.body = "Not Found\n";
    SendReply(connection, reply, head, close, deadline);
    return reply.status;
  }
  if (!head && std::strcmp(request->request_method, "GET") != 0) {
    reply.status = 405;
    reply.headers = "Allow: GET, HEAD\r\n";
    reply.body = "Method Not Allowed\n";
    SendReply(connection, reply, false, close, deadline);
    return reply.status;
  }
  if (isMetrics) return metrics.Answer(connection, head, close);
  const std::string page = LandingPage();
  reply.contentType = "text/html; charset=utf-8";
  reply.body = page;
  SendReply(connection, reply, head, close, deadline);
  return reply.status;
}

int WebFront::InitSsl(void *context, void *front) {
  const WebFront *self = static_cast<const WebFront *>(front);
  if (self == nullptr || !self->settings.web.tls) return -1;
  std::string reason;
  if (!ConfigureTls(static_cast<SSL_CTX *>(context),
                    self->settings.web.tlsSettings, reason))
    return -1;
  return 1;  // the context is fully set up
}
