// SystemdNotify: what the exporter tells systemd when systemd started it
// with a notification socket (Type=notify): that it is ready once it
// listens, what it serves, and, when the unit sets a watchdog, that it is
// still alive, at half the watchdog's interval, but only while its HTTP
// front can still serve (a stuck front must let the watchdog fire).
// Without NOTIFY_SOCKET it does nothing.
#ifndef EXPORTER_SYSTEMD_NOTIFY_H_
#define EXPORTER_SYSTEMD_NOTIFY_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class SystemdNotify {
 public:
  // `answers(timeout)` is true while the front can serve, found within
  // `timeout`.
  explicit SystemdNotify(
      std::function<bool(std::chrono::milliseconds)> answers);
  SystemdNotify(const SystemdNotify &) = delete;
  SystemdNotify &operator=(const SystemdNotify &) = delete;
  // Stops the watchdog's thread.
  ~SystemdNotify();

  // READY=1 with `status` as STATUS=, then the watchdog's pings, if one is
  // set.
  void Ready(const std::string &status);

  // The watchdog's interval systemd set; zero: none.
  std::chrono::microseconds WatchdogInterval() const { return interval; }

 private:
  void Watch();

  const std::function<bool(std::chrono::milliseconds)> answers;
  std::chrono::microseconds interval{0};
  std::mutex lock;  // guards stopping
  std::condition_variable wake;
  bool stopping = false;
  std::thread watchdog;
};

#endif  // EXPORTER_SYSTEMD_NOTIFY_H_
