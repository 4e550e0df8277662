/*
 * Exercises descriptor and process-id helpers against the real system, disturbing the standard
 * descriptors only in children, which report back over a descriptor that still leads to their
 * original output.
 */
#include "support/os/process_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/common/child_process.h"

namespace {

// Compares device numbers, so it holds however the descriptor was opened; the result is false when
// a stat call fails.
bool IsDevNull(int fd) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && stat("/dev/null", &b) == 0 &&
         a.st_rdev == b.st_rdev && S_ISCHR(a.st_mode);
}

TEST(ProcessUtilTest, MoveAboveStdio) {
  const ChildResult r = RunInChild([] {
    // dup returns the lowest free number, which is where the moved descriptor should land.
    const int lowestFree = dup(0);
    close(lowestFree);
    const int moved = MoveAboveStdio(1);
    // Standard output now is the null device; the captured file is on the
    // moved descriptor.
    std::printf("lost");
    std::fflush(stdout);
    dprintf(moved, "%d %d", moved == lowestFree, IsDevNull(1));
  });
  EXPECT_EQ(r.out, "1 1");
  EXPECT_EQ(MoveAboveStdio(7), 7);
  EXPECT_EQ(MoveAboveStdio(-1), -1);
}

TEST(ProcessUtilTest, EnsureStdioReopensAClosedStandardDescriptor) {
  const ChildResult r = RunInChild([] {
    const int keep = dup(1);
    struct stat before0, before1;
    fstat(0, &before0);
    fstat(1, &before1);
    close(2);
    EnsureStdio(5);
    struct stat after0, after1;
    fstat(0, &after0);
    fstat(1, &after1);
    dprintf(keep, "%d %d %d", IsDevNull(2), before0.st_ino == after0.st_ino,
            before1.st_ino == after1.st_ino);
  });
  EXPECT_EQ(r.out, "1 1 1");
}

TEST(ProcessUtilTest, ProcessIdAndAlive) {
  EXPECT_EQ(ProcessId(), getpid());
  EXPECT_TRUE(ProcessAlive(getpid()));
  const pid_t child = fork();
  if (child == 0) _exit(0);
  // Reaping comes first: until then the ended child still occupies its process id.
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(ProcessAlive(child));
}

}  // namespace
