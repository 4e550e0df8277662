// A client connection used for several requests in turn, over plain TCP or
// TLS, for the integration tests.
#ifndef TESTS_COMMON_KEPT_CONNECTION_H_
#define TESTS_COMMON_KEPT_CONNECTION_H_

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/common/http_client.h"

// Writes without SIGPIPE: the server may have dropped the socket already.
inline bool Send(int fd, const std::string &text) {
  return send(fd, text.data(), text.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(text.size());
}

// Reads each response by its Content-Length: a response with a body it
// should not have spoils the next one.
class KeptConnection {
 public:
  // Takes the connected socket `fd`. With `tls`, a TLS handshake is made
  // first, trusting any certificate (the tests look at what is served,
  // not at who serves it); Ready() says whether it succeeded.
  explicit KeptConnection(int fd, bool tls = false) : fd(fd) {
    timeval timeout{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    if (!tls || fd < 0) return;
    context = SSL_CTX_new(TLS_client_method());
    ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    handshaken = SSL_connect(ssl) == 1;
  }
  KeptConnection(const KeptConnection &) = delete;
  ~KeptConnection() {
    if (ssl != nullptr) SSL_free(ssl);
    if (context != nullptr) SSL_CTX_free(context);
    if (fd >= 0) close(fd);
  }

  bool Ready() const { return fd >= 0 && (ssl == nullptr || handshaken); }
  int Socket() const { return fd; }

  // Sends `method path` with `headers` (whole lines) and `body`, reads the
  // response; status 0 when none parses.
  HttpResponse Request(const std::string &method, const std::string &path,
                       const std::string &headers = "",
                       const std::string &body = "") {
    HttpResponse response;
    if (!Write(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
               headers + "\r\n" + body))
      return response;
    size_t end;
    while ((end = buffered.find("\r\n\r\n")) == std::string::npos)
      if (!Fill()) return response;
    if (buffered.compare(0, 9, "HTTP/1.1 ") != 0) return response;
    response.status = std::atoi(buffered.c_str() + 9);
    response.headers = buffered.substr(0, end + 2);
    buffered.erase(0, end + 4);
    const size_t at = Lower(response.headers).find("\r\ncontent-length: ");
    if (method == "HEAD") return response;
    if (at == std::string::npos) {  // the body ends with the connection
      while (Fill()) {
      }
      response.body.swap(buffered);
      return response;
    }
    const size_t length = std::stoul(response.headers.substr(at + 18));
    while (buffered.size() < length)
      if (!Fill()) return HttpResponse();
    response.body = buffered.substr(0, length);
    buffered.erase(0, length);
    return response;
  }

  // True when the server has closed the connection (after what it sent).
  bool Closed() {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 2000) <= 0) return false;
    char c;
    return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
  }

  // Bytes that arrived after the last response (plain connections).
  std::string Leftover() {
    char chunk[4096];
    const ssize_t n = recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (n > 0) buffered.append(chunk, static_cast<size_t>(n));
    return buffered;
  }

 private:
  bool Write(const std::string &text) {
    if (ssl == nullptr) return Send(fd, text);
    return handshaken &&
           SSL_write(ssl, text.data(), static_cast<int>(text.size())) ==
               static_cast<int>(text.size());
  }
  bool Fill() {
    char chunk[65536];
    const ssize_t n = ssl != nullptr ? SSL_read(ssl, chunk, sizeof(chunk))
                                     : recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) return false;
    buffered.append(chunk, static_cast<size_t>(n));
    return true;
  }

  const int fd;
  SSL_CTX *context = nullptr;
  SSL *ssl = nullptr;
  bool handshaken = false;
  std::string buffered;
};

#endif  // TESTS_COMMON_KEPT_CONNECTION_H_
