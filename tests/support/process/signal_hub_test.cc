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

TEST(SignalHubTest, InterruptExits255AfterCleanUpsMostRecentFirst) {
  const ChildResult r = RunHelper("cleanups");
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "B;A;");
}

TEST(SignalHubTest, InterruptExits255WithTheDefaultOrAnIgnoredStart) {
  for (bool ignored : {false, true}) {
    const ChildResult r = RunHelper("plain", ignored);
    EXPECT_TRUE(r.exited) << ignored;
    EXPECT_EQ(r.status, 255) << ignored;
    EXPECT_EQ(r.out, "") << ignored;
  }
}

TEST(SignalHubTest, AProgramsOwnEarlierHandlerStaysInForce) {
  const ChildResult r = RunHelper("cleanups", false, true);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "own;survived;");
}

TEST(SignalHubTest, ForgetRemovesTheMostRecentRegistrationOfAContext) {
  const ChildResult r = RunHelper("forget");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "C;A;");
}

TEST(SignalHubTest, DisabledHubRunsNoCleanUp) {
  const ChildResult r = RunHelper("disabled");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
}

TEST(SignalHubTest, DeferredInterruptIsOnlyRemembered) {
  const ChildResult r = RunHelper("defer");
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "pending=1 caught=0;resumed;");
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
