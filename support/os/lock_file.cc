#include "support/os/lock_file.h"

#include <signal.h>
#include <sys/file.h>
#include <sys/time.h>

namespace {

int lockTimeout = 1000;
volatile sig_atomic_t alarmFired = 0;
struct sigaction savedAlarmAction;

const int operations[] = {LOCK_UN, LOCK_SH, LOCK_EX, LOCK_SH | LOCK_NB,
                          LOCK_EX | LOCK_NB};

void AlarmHandler(int) {
  alarmFired = 1;
  sigaction(SIGALRM, &savedAlarmAction, nullptr);
}

void SetTimer(int milliseconds) {
  itimerval timer{};
  timer.it_value.tv_sec = milliseconds / 1000;
  timer.it_value.tv_usec = (milliseconds % 1000) * 1000;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

// Installs the alarm handler without SA_RESTART, so that a blocking flock
// is interrupted, and starts one shot of the time-out.
void Arm() {
  struct sigaction action {};
  action.sa_handler = AlarmHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGALRM, &action, &savedAlarmAction);
  alarmFired = 0;
  SetTimer(lockTimeout);
}

}  // namespace

int LockTimeout() {
  return lockTimeout;
}

void SetLockTimeout(int milliseconds) {
  lockTimeout = milliseconds < 0 ? 0 : milliseconds;
}

int LockFile(int fd, int type, LockRetry retry, void *context) {
  if (type < LockRelease || type > LockExclusiveNoWait) return -1;
  const int operation = operations[type];
  if (retry == nullptr || lockTimeout == 0) return flock(fd, operation);

  Arm();
  int result;
  for (;;) {
    result = flock(fd, operation);
    if (result == 0 || !alarmFired) break;
    if (retry(context) == 0) {
      result = -1;
      break;
    }
    Arm();
  }
  SetTimer(0);
  // The alarm handler restores the former action when it fires; when it
  // did not fire, restore it here.
  if (!alarmFired) sigaction(SIGALRM, &savedAlarmAction, nullptr);
  return result;
}
