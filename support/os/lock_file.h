// LockFile: an advisory whole-file lock (flock) with an optional time-out
// and retry.
#ifndef SUPPORT_OS_LOCK_FILE_H_
#define SUPPORT_OS_LOCK_FILE_H_

enum LockType {
  LockRelease = 0,
  LockShared = 1,
  LockExclusive = 2,
  LockSharedNoWait = 3,
  LockExclusiveNoWait = 4,
};

// Asked, after each time-out, whether to wait again: non-zero waits again.
using LockRetry = int (*)(void *context);

// The lock time-out in milliseconds ("filesys.locktimeout"): default 1000,
// 0 to 2147483647.
int LockTimeout();
void SetLockTimeout(int milliseconds);

// Locks or unlocks fd. Without a retry function (or with a time-out of 0)
// flock is called once. With one, a waiting lock is interrupted after the
// time-out and the retry function decides whether to wait again. Returns
// the last flock result: 0 success, -1 failure. Two timed locks must not
// wait at the same time in one process (they share SIGALRM).
int LockFile(int fd, int type, LockRetry retry = nullptr,
             void *context = nullptr);

#endif  // SUPPORT_OS_LOCK_FILE_H_
