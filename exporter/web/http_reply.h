// Writing one whole HTTP/1.1 response on a civetweb connection: the front
// answers every request itself, so that paths, methods, HEAD and
// keep-alive behave exactly as it says.
#ifndef EXPORTER_WEB_HTTP_REPLY_H_
#define EXPORTER_WEB_HTTP_REPLY_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

struct mg_connection;
class SendWatch;

struct Reply {
  int status = 200;
  const char *contentType = "text/plain; charset=utf-8";
  const char *contentEncoding = nullptr;  // "gzip"; null: none
  // Further header lines, each ending in "\r\n"; borrowed, as the body.
  std::string_view headers;
  std::string_view body;  // borrowed; must outlive SendReply
  // A body made while it is sent, in place of `body`: `sourceSize` bytes
  // that `source` writes in order (at most `room` at `out` a call; 0 only
  // at the end).
  std::function<size_t(char *out, size_t room)> source;
  size_t sourceSize = 0;
};

// Writes `reply`: the status line, Content-Type, Content-Length (the
// body's or the source's, also for HEAD), Content-Encoding when it has one, the
// further headers and, when `close`, "Connection: close", after which civetweb
// ends the connection; then the body, unless `head`. The body goes out in
// pieces while `deadline` has not passed: a client that has not taken it all by
// then loses the connection. With a `watch`, the socket is also shut down at
// the deadline, so that not even a client that takes a byte at a time holds the
// answer longer. Returns the body bytes written. The head and the body's first
// piece are put together in a buffer kept by the calling thread and written at
// once, so an answer allocates nothing and a small one is a single write.
size_t SendReply(mg_connection *connection, const Reply &reply, bool head,
                 bool close, std::chrono::steady_clock::time_point deadline,
                 SendWatch *watch = nullptr);

// The reason phrase of the statuses the front sends.
const char *StatusText(int status);

#endif  // EXPORTER_WEB_HTTP_REPLY_H_
