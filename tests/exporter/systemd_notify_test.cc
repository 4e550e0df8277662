// SystemdNotify: READY=1 once, and WATCHDOG=1 only while the front answers
// its own requests.
#include "exporter/systemd_notify.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/common/temp_dir.h"

namespace {

// A notification socket as systemd makes one, named in NOTIFY_SOCKET, with
// a watchdog of 200 ms (a ping due every 100 ms).
class Systemd {
 public:
  Systemd() {
    sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    const std::string name = dir.File("notify");
    std::memcpy(where.sun_path, name.c_str(), name.size());
    bind(sock, reinterpret_cast<sockaddr *>(&where), sizeof(where));
    timeval wait{0, 100000};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    setenv("NOTIFY_SOCKET", name.c_str(), 1);
    setenv("WATCHDOG_USEC", "200000", 1);
  }
  ~Systemd() {
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    close(sock);
  }
  // The messages that arrive within `seconds`, counted by kind.
  void Listen(double seconds, int &ready, int &pings) {
    const auto end =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (std::chrono::steady_clock::now() < end) {
      char message[512];
      const ssize_t n = recv(sock, message, sizeof(message), 0);
      if (n <= 0) continue;
      const std::string text(message, static_cast<size_t>(n));
      ready += text.rfind("READY=1", 0) == 0;
      pings += text == "WATCHDOG=1";
    }
  }

 private:
  TempDir dir;
  int sock = -1;
};

TEST(SystemdNotifyTest, PingsOnlyWhileTheFrontAnswers) {
  Systemd systemd;
  std::atomic<bool> answering{false};
  SystemdNotify notify(
      [&](std::chrono::milliseconds) { return answering.load(); });
  EXPECT_EQ(notify.WatchdogInterval(), std::chrono::microseconds(200000));
  notify.Ready("Serving.");
  int ready = 0, pings = 0;
  // A stuck front: about ten pings would be due, none is sent.
  systemd.Listen(1.0, ready, pings);
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(pings, 0);
  answering = true;
  systemd.Listen(1.0, ready, pings);
  EXPECT_GE(pings, 3);
}

}  // namespace
