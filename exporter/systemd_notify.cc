#include "exporter/systemd_notify.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <utility>

SystemdNotify::SystemdNotify(
    std::function<bool(std::chrono::milliseconds)> answers)
    : answers(std::move(answers)) {
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) > 0)
    interval = std::chrono::microseconds(usec);
}

SystemdNotify::~SystemdNotify() {
  {
    std::lock_guard<std::mutex> hold(lock);
    stopping = true;
  }
  wake.notify_all();
  if (watchdog.joinable()) watchdog.join();
}

void SystemdNotify::Ready(const std::string &status) {
  sd_notifyf(0, "READY=1\nSTATUS=%s", status.c_str());
  if (interval.count() > 0 && !watchdog.joinable())
    watchdog = std::thread([this] { Watch(); });
}

void SystemdNotify::Watch() {
  // A ping every half interval, as systemd asks, on a fixed beat: the
  // probe takes at most an eighth of the interval out of the half, so two
  // pings are never more than five eighths of the interval apart while
  // the front serves.
  const auto half =
      std::chrono::duration_cast<std::chrono::milliseconds>(interval / 2);
  const auto probeTime = std::max(std::chrono::milliseconds(100), half / 4);
  std::unique_lock<std::mutex> hold(lock);
  auto beat = std::chrono::steady_clock::now();
  while (!stopping) {
    hold.unlock();
    if (answers(probeTime)) sd_notify(0, "WATCHDOG=1");
    hold.lock();
    beat = std::max(beat + half, std::chrono::steady_clock::now());
    wake.wait_until(hold, beat, [&] { return stopping; });
  }
}
