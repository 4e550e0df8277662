// SystemdNotify: READY=1 once, and WATCHDOG=1 only while the front answers
// its own requests.
#include "exporter/systemd_notify.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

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

}  // namespace
