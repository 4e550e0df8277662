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
  // Half the interval, as systemd asks; the probe may take a quarter.
  const auto half =
      std::chrono::duration_cast<std::chrono::milliseconds>(interval / 2);
  const auto probeTime = std::max(std::chrono::milliseconds(100), half / 2);
  std::unique_lock<std::mutex> hold(lock);
  while (!stopping) {
    hold.unlock();
    if (answers(probeTime)) sd_notify(0, "WATCHDOG=1");
    hold.lock();
    wake.wait_for(hold, half, [&] { return stopping; });
  }
}
