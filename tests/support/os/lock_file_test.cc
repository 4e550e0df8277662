#include "support/os/lock_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace {

// A temporary file locked exclusively by a child process until the test
// writes to `release`; the child then unlocks and writes one byte back.
class HeldLock : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zidev-lock-XXXXXX";
    const int made = mkstemp(pattern);
    ASSERT_GE(made, 0);
    close(made);
    path = pattern;
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int own = open(path.c_str(), O_RDWR);
      flock(own, LOCK_EX);
      char c = 'L';
      (void)!write(fromChild[1], &c, 1);  // locked
      (void)!read(toChild[0], &c, 1);     // wait for the word
      flock(own, LOCK_UN);
      (void)!write(fromChild[1], &c, 1);  // released
      _exit(0);
    }
    char c;
    ASSERT_EQ(read(fromChild[0], &c, 1), 1);
    fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    Release();
    waitpid(child, nullptr, 0);
    close(fd);
    unlink(path.c_str());
    SetLockTimeout(1000);
  }
  void Release() {
    if (released) return;
    released = true;
    (void)!write(toChild[1], "u", 1);
  }

  std::string path;
  int fd = -1;
  int toChild[2], fromChild[2];
  pid_t child = -1;
  bool released = false;
};

TEST_F(HeldLock, NoWaitLockFailsAtOnce) {
  EXPECT_EQ(LockFile(fd, LockExclusiveNoWait), -1);
  EXPECT_EQ(LockFile(fd, LockSharedNoWait), -1);
}

TEST_F(HeldLock, WaitingLockWaitsForTheRelease) {
  // Release from another thread of this process after the lock call has
  // started waiting; the call can only return once the child let go.
  std::thread releaser([this] {
    usleep(100000);
    Release();
  });
  EXPECT_EQ(LockFile(fd, LockExclusive), 0);
  releaser.join();
  // The child wrote its "released" byte before our lock could succeed.
  char c;
  EXPECT_EQ(read(fromChild[0], &c, 1), 1);
  EXPECT_EQ(LockFile(fd, LockRelease), 0);
}

int GiveUp(void *context) {
  ++*static_cast<int *>(context);
  return 0;
}

int TryThrice(void *context) {
  return ++*static_cast<int *>(context) < 3;
}

TEST_F(HeldLock, RetryThatGivesUpReturnsFailureAfterATimeOut) {
  SetLockTimeout(200);
  int calls = 0;
  EXPECT_EQ(LockFile(fd, LockExclusive, GiveUp, &calls), -1);
  EXPECT_EQ(calls, 1);  // it waited for one time-out, then asked
  calls = 0;
  EXPECT_EQ(LockFile(fd, LockExclusive, TryThrice, &calls), -1);
  EXPECT_EQ(calls, 3);
}

TEST(LockFileTest, FreeLocksAndBadTypes) {
  char pattern[] = "/tmp/zidev-lock-XXXXXX";
  const int fd = mkstemp(pattern);
  int calls = 0;
  EXPECT_EQ(LockFile(fd, LockExclusive, GiveUp, &calls), 0);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(LockFile(fd, LockRelease), 0);
  EXPECT_EQ(LockFile(fd, LockShared), 0);
  EXPECT_EQ(LockFile(fd, 5), -1);
  EXPECT_EQ(LockFile(fd, -1), -1);
  EXPECT_EQ(LockFile(-1, LockExclusive), -1);
  close(fd);
  unlink(pattern);
}

}  // namespace
