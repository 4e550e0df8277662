#include "exporter/web/self_probe.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace {

// A blocking socket connected to `address`, whose every send, receive and
// connect gives up after `timeout`; -1 when it cannot connect.
int Connect(const ListenAddress &address, std::chrono::milliseconds timeout) {
  sockaddr_storage storage{};
  const socklen_t size = SocketAddressOf(address, true, storage);
  if (size == 0) return -1;
  const int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  limit.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  if (connect(fd, reinterpret_cast<sockaddr *>(&storage), size) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool FrontAnswers(const ListenAddress &address,
                  std::chrono::milliseconds timeout) {
  const int fd = Connect(address, timeout);
  if (fd < 0) return false;
  const char request[] =
      "HEAD /-/healthy HTTP/1.1\r\nHost: localhost\r\nConnection: "
      "close\r\n\r\n";
  char answer[16] = {};
  ssize_t got = 0;
  if (send(fd, request, sizeof(request) - 1, MSG_NOSIGNAL) > 0)
    got = recv(fd, answer, sizeof(answer) - 1, MSG_WAITALL);
  close(fd);
  return got >= 9 && std::strncmp(answer, "HTTP/1.", 7) == 0;
}

bool FrontLiveness::Serves(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  const FrontActivity before = last;
  const ListenAddress own = front.ProbeAddress();
  const bool answered = own.port != 0 && FrontAnswers(own, timeout);
  if (!answered) std::this_thread::sleep_until(end);
  last = front.Activity();
  // Busy with others: it accepted and finished something since the last
  // time it was asked, half a watchdog interval ago.
  return answered ||
         (last.accepted > before.accepted && last.finished > before.finished);
}
