// A minimal HTTP/1.1 GET over a loopback TCP socket for the integration
// tests, with gzip decoding.
#ifndef TESTS_COMMON_HTTP_CLIENT_H_
#define TESTS_COMMON_HTTP_CLIENT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <chrono>
#include <string>
#include <thread>

struct HttpResponse {
  int status = 0;  // 0 when no response came
  std::string headers;
  std::string body;  // decoded when it was gzip-encoded
  bool gzipped = false;
};

// A port on 127.0.0.1 that was free a moment ago.
inline int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Connects to [::1]:port; -1 when it cannot.
inline int ConnectLoopback6(int port) {
  const int fd = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(static_cast<uint16_t>(port));
  addr.sin6_addr = in6addr_loopback;
  if (fd < 0 ||
      connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

inline int ConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Waits (at most `seconds`) until something accepts connections on port.
inline bool WaitForListener(int port, double seconds = 20) {
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = ConnectLoopback(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

inline std::string Gunzip(const std::string &data) {
  z_stream z{};
  inflateInit2(&z, 16 + MAX_WBITS);
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[16384];
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef *>(buf);
    z.avail_out = sizeof(buf);
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof(buf) - z.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&z);
  return out;
}

// Decodes a chunked transfer-encoded body.
inline std::string Dechunk(const std::string &body) {
  std::string out;
  size_t at = 0;
  for (;;) {
    const size_t eol = body.find("\r\n", at);
    if (eol == std::string::npos) break;
    const size_t size = std::stoul(body.substr(at, eol - at), nullptr, 16);
    if (size == 0) break;
    out += body.substr(eol + 2, size);
    at = eol + 2 + size + 2;
  }
  return out;
}

inline std::string Lower(std::string s) {
  for (char &c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Sends a GET of `path` on the connected socket `fd` (asking to close the
// connection after it), with `headers` (whole lines); false when it could
// not be sent.
inline bool HttpSendGet(int fd, const std::string &path, bool gzip = false,
                        const std::string &headers = "") {
  if (fd < 0) return false;
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (gzip) request += "Accept-Encoding: gzip\r\n";
  request += headers;
  request += "Connection: close\r\n\r\n";
  return write(fd, request.data(), request.size()) ==
         static_cast<ssize_t>(request.size());
}

// Reads the response on `fd` to its end, and closes it.
inline HttpResponse HttpReadResponse(int fd) {
  HttpResponse response;
  if (fd < 0) return response;
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  std::string raw;
  char buf[16384];
  for (ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0;) raw.append(buf, n);
  close(fd);
  const size_t split = raw.find("\r\n\r\n");
  if (split == std::string::npos || raw.compare(0, 9, "HTTP/1.1 ") != 0)
    return response;
  response.status = std::stoi(raw.substr(9, 3));
  response.headers = raw.substr(0, split);
  response.body = raw.substr(split + 4);
  const std::string headers = Lower(response.headers);
  if (headers.find("transfer-encoding: chunked") != std::string::npos)
    response.body = Dechunk(response.body);
  if (headers.find("content-encoding: gzip") != std::string::npos) {
    response.gzipped = true;
    response.body = Gunzip(response.body);
  }
  return response;
}

// A GET of `path` on the connected socket `fd`, which it closes.
inline HttpResponse HttpGetOn(int fd, const std::string &path,
                              bool gzip = false) {
  if (!HttpSendGet(fd, path, gzip)) {
    if (fd >= 0) close(fd);
    return HttpResponse();
  }
  return HttpReadResponse(fd);
}

inline HttpResponse HttpGet(int port, const std::string &path,
                            bool gzip = false) {
  return HttpGetOn(ConnectLoopback(port), path, gzip);
}

#endif  // TESTS_COMMON_HTTP_CLIENT_H_
