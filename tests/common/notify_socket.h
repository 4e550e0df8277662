// A notification socket as systemd makes one for a Type=notify service,
// named to the processes started while it lives (NOTIFY_SOCKET), with a
// watchdog interval (WATCHDOG_USEC), for the tests of what the exporter
// tells systemd.
#ifndef TESTS_COMMON_NOTIFY_SOCKET_H_
#define TESTS_COMMON_NOTIFY_SOCKET_H_

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

class NotifySocket {
 public:
  using Clock = std::chrono::steady_clock;

  // Binds the socket at `path` and sets the environment: `watchdogUsec`
  // zero sets no watchdog.
  NotifySocket(const std::string &path, long watchdogUsec) {
    unlink(path.c_str());  // one of an earlier run
    sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::memcpy(where.sun_path, path.c_str(),
                path.size() < sizeof(where.sun_path)
                    ? path.size()
                    : sizeof(where.sun_path) - 1);
    bound =
        bind(sock, reinterpret_cast<sockaddr *>(&where), sizeof(where)) == 0;
    timeval wait{0, 50000};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    const int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof(on));
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
    if (watchdogUsec > 0)
      setenv("WATCHDOG_USEC", std::to_string(watchdogUsec).c_str(), 1);
  }
  NotifySocket(const NotifySocket &) = delete;
  NotifySocket &operator=(const NotifySocket &) = delete;
  ~NotifySocket() {
    Unset();
    close(sock);
  }
  // Takes the variables out of the environment again (once the process
  // that should see them has started).
  static void Unset() {
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
  }
  bool Bound() const { return bound; }

  // What arrived while listening.
  struct Heard {
    int ready = 0;
    int pings = 0;
    std::string status;  // the last READY=1 message, whole
    // When each ping arrived, as the kernel stamped it (seconds of the
    // wall clock): also those that waited in the socket before Listen.
    std::vector<double> pingTimes;
  };

  // Listens for `seconds`, or until `enoughPings` pings came (READY=1
  // comes before the first).
  Heard Listen(double seconds, int enoughPings = 1 << 30) {
    Heard heard;
    const Clock::time_point end =
        Clock::now() +
        std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (Clock::now() < end && heard.pings < enoughPings) {
      char message[512];
      char control[CMSG_SPACE(sizeof(timeval))];
      iovec data{message, sizeof(message)};
      msghdr header{};
      header.msg_iov = &data;
      header.msg_iovlen = 1;
      header.msg_control = control;
      header.msg_controllen = sizeof(control);
      const ssize_t n = recvmsg(sock, &header, 0);
      if (n <= 0) continue;
      const std::string text(message, static_cast<size_t>(n));
      if (text.rfind("READY=1", 0) == 0) {
        ++heard.ready;
        heard.status = text;
      }
      if (text != "WATCHDOG=1") continue;
      ++heard.pings;
      const cmsghdr *stamp = CMSG_FIRSTHDR(&header);
      timeval when{};
      if (stamp != nullptr && stamp->cmsg_type == SCM_TIMESTAMP)
        std::memcpy(&when, CMSG_DATA(stamp), sizeof(when));
      heard.pingTimes.push_back(static_cast<double>(when.tv_sec) +
                                static_cast<double>(when.tv_usec) / 1e6);
    }
    return heard;
  }

  // The wall clock now, as the kernel stamps arrivals.
  static double WallNow() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec) +
           static_cast<double>(now.tv_usec) / 1e6;
  }

 private:
  int sock = -1;
  bool bound = false;
};

#endif  // TESTS_COMMON_NOTIFY_SOCKET_H_
