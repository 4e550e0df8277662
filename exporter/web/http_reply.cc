#include "exporter/web/http_reply.h"

#include <civetweb.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "exporter/web/civetweb/civetweb_access.h"
#include "exporter/web/send_watch.h"

namespace {

// A piece of a body: small enough that the deadline is looked at often
// while a slow client takes the answer, and a made body's piece stays in
// the cache on its way to the socket; large enough that a big answer
// costs few system calls.
constexpr size_t kPiece = 64 << 10;

template <typename Integer>
void AppendNumber(std::string &out, Integer value) {
  char digits[24];
  const char *end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
  out.append(digits, static_cast<size_t>(end - digits));
}

}  // namespace

const char *StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 429:
      return "Too Many Requests";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

size_t SendReply(mg_connection *connection, const Reply &reply, bool head,
                 bool close, std::chrono::steady_clock::time_point deadline,
                 SendWatch *watch) {
  if (close) mg_disable_keep_alive(connection);
  const SendWatchPass pass(watch, zidev_mg_connection_socket(connection),
                           deadline);
  thread_local std::string header;
  header.clear();
  header += "HTTP/1.1 ";
  AppendNumber(header, reply.status);
  header += ' ';
  header += StatusText(reply.status);
  header += "\r\nContent-Type: ";
  header += reply.contentType;
  header += "\r\nContent-Length: ";
  const size_t size = reply.source ? reply.sourceSize : reply.body.size();
  AppendNumber(header, size);
  header += "\r\n";
  if (reply.contentEncoding != nullptr) {
    header += "Content-Encoding: ";
    header += reply.contentEncoding;
    header += "\r\n";
  }
  header += reply.headers;
  if (close) header += "Connection: close\r\n";
  header += "\r\n";
  // The head and the body's first piece go out in one write (one TLS
  // record): a head sent on its own would leave the body waiting for the
  // client's delayed acknowledgement wherever Nagle's algorithm is on.
  const size_t headSize = header.size();
  // The body's bytes from `written` on, at most `room`, at `out`.
  auto next = [&](size_t written, char *out, size_t room) -> size_t {
    if (reply.source) return reply.source(out, room);
    const size_t n = std::min(room, reply.body.size() - written);
    std::memcpy(out, reply.body.data() + written, n);
    return n;
  };
  size_t first = 0;
  if (!head && size > 0) {
    header.resize(headSize + std::min(kPiece, size));
    first = next(0, header.data() + headSize, header.size() - headSize);
    header.resize(headSize + first);
  }
  const int sent = mg_write(connection, header.data(), header.size());
  if (sent < static_cast<int>(headSize)) {
    mg_disable_keep_alive(connection);
    return 0;
  }
  if (head) return 0;
  size_t written = static_cast<size_t>(sent) - headSize;
  // The rest in pieces, unless the first write was already cut short. A
  // made body is made into the buffer the head went out in: a worker
  // keeps one piece's room, not two.
  std::string &made = header;
  bool cut = written < first || first < std::min(kPiece, size);
  while (!cut && written < size) {
    if (std::chrono::steady_clock::now() > deadline) break;
    const char *piece;
    size_t length;
    if (reply.source) {
      made.resize(kPiece);
      length = reply.source(made.data(), std::min(kPiece, size - written));
      piece = made.data();
      if (length == 0) break;  // the source ended early
    } else {
      piece = reply.body.data() + written;
      length = std::min(kPiece, size - written);
    }
    const int n = mg_write(connection, piece, length);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
    cut = static_cast<size_t>(n) < length;
  }
  if (written < size) {
    // A body cut short leaves the connection unusable; and what the kernel
    // still queues for this client is dropped with a reset when civetweb
    // closes the socket, rather than trickled out to it after the
    // deadline (civetweb also gives up on a client that takes nothing for
    // its request timeout).
    mg_disable_keep_alive(connection);
    const int fd = zidev_mg_connection_socket(connection);
    const linger abort{1, 0};
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
  }
  return written;
}
