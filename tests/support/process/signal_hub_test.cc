#include "support/process/signal_hub.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "tests/common/child_process.h"

namespace {

// Starts the helper program with a mode, SIGINT ignored or not at start,
// and an optional handler of its own installed before the hub.
ChildResult RunHelper(const char *mode, bool ignoreAtStart = false,
                      bool ownHandler = false) {
  return RunInChild([=] {
    if (ignoreAtStart) signal(SIGINT, SIG_IGN);
    if (ownHandler) setenv("ZIDEV_OWN_HANDLER", "1", 1);
    execl(SIGNAL_HELPER, SIGNAL_HELPER, mode, static_cast<char *>(nullptr));
    _exit(99);
  });
}

TEST(SignalHubTest, InterruptHandlingByHelperMode) {
  struct Case {
    const char *what;
    const char *mode;
    bool ignoreAtStart;
    bool ownHandler;
    int status;
    const char *out;
  } cases[] = {
      // Clean-ups run most recent first, then the process ends with 255.
      {"clean-ups", "cleanups", false, false, 255, "B;A;"},
      {"default start", "plain", false, false, 255, ""},
      {"ignored start", "plain", true, false, 255, ""},
      // A handler the program installed before the hub stays in force.
      {"own handler", "cleanups", false, true, 0, "own;survived;"},
      // Of two registrations with one context the more recent goes.
      {"forget", "forget", false, false, 255, "C;A;"},
      {"disabled", "disabled", false, false, 255, ""},
      // A deferred interrupt is only remembered, and Resume does not act.
      {"deferred", "defer", false, false, 0, "pending=1 caught=0;resumed;"},
  };
  for (const Case &c : cases) {
    const ChildResult r = RunHelper(c.mode, c.ignoreAtStart, c.ownHandler);
    EXPECT_TRUE(r.exited) << c.what << ": signal " << r.signal;
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
  }
}

TEST(SignalHubTest, InterruptLandingWhileTheHubIsLockedNeverHangs) {
  // The main thread registers and forgets in a tight loop, so it holds the
  // hub's mutex much of the time; another thread interrupts it. Whether
  // the interrupt lands inside or outside the critical section, the
  // process must end with status 255 (a handler that waited for the mutex
  // would hang here and be ended by the alarm instead).
  for (int attempt = 0; attempt < 10; ++attempt) {
    const ChildResult r = RunInChild([] {
      static char context[] = "x";
      alarm(20);
      const pthread_t main = pthread_self();
      std::thread([main] {
        usleep(2000);
        pthread_kill(main, SIGINT);
      }).detach();
      for (;;) {
        signalHub.OnInterrupt([](void *) {}, context);
        signalHub.ForgetInterrupt(context);
      }
    });
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, 255);
  }
}

}  // namespace
