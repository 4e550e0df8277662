// SystemdNotify: READY=1 once, and WATCHDOG=1 only while the front answers
// its own requests.
#include "exporter/systemd_notify.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "exporter/web/self_probe.h"
#include "tests/common/notify_socket.h"
#include "tests/common/temp_dir.h"

namespace {

TEST(SystemdNotifyTest, PingsOnlyWhileTheFrontAnswers) {
  TempDir dir;
  // A watchdog of 200 ms: a ping due every 100 ms.
  NotifySocket systemd(dir.File("notify"), 200000);
  std::atomic<bool> answering{false};
  SystemdNotify notify(
      [&](std::chrono::milliseconds) { return answering.load(); });
  EXPECT_EQ(notify.WatchdogInterval(), std::chrono::microseconds(200000));
  notify.Ready("Serving.");
  // A stuck front: about ten pings would be due, none is sent.
  NotifySocket::Heard heard = systemd.Listen(1.0);
  EXPECT_EQ(heard.ready, 1);
  EXPECT_EQ(heard.pings, 0);
  answering = true;
  heard = systemd.Listen(1.0);
  EXPECT_GE(heard.pings, 3);
}

// A front that answers the probe after `delay` (or never, when negative),
// on a loopback port of its own.
class SlowFront {
 public:
  explicit SlowFront(std::chrono::milliseconds delay) {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(where);
    bind(listener, reinterpret_cast<sockaddr *>(&where), size);
    listen(listener, 4);
    getsockname(listener, reinterpret_cast<sockaddr *>(&where), &size);
    address.host = "127.0.0.1";
    address.port = ntohs(where.sin_port);
    server = std::thread([this, delay] {
      const int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      char request[256];
      (void)!recv(fd, request, sizeof(request), 0);
      if (delay.count() >= 0) {
        std::this_thread::sleep_for(delay);
        const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
        (void)!send(fd, answer, sizeof(answer) - 1, MSG_NOSIGNAL);
      } else {
        char more;
        (void)!recv(fd, &more, 1, 0);  // until the probe gives up
      }
      close(fd);
    });
  }
  ~SlowFront() {
    shutdown(listener, SHUT_RDWR);
    server.join();
    close(listener);
  }
  ListenAddress address;

 private:
  int listener = -1;
  std::thread server;
};

// The probe waits for its answer as long as it is given (milliseconds, not
// microseconds): a front that answers in 50 ms passes a 500 ms probe; one
// that never answers fails it, once the 500 ms are over.
TEST(SelfProbeTest, WaitsForTheAnswerAsLongAsItIsGiven) {
  using std::chrono::milliseconds;
  {
    SlowFront slow(milliseconds(50));
    EXPECT_TRUE(FrontAnswers(slow.address, milliseconds(500)));
  }
  SlowFront stuck(milliseconds(-1));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(FrontAnswers(stuck.address, milliseconds(500)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(450));
}

}  // namespace
