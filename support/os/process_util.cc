/*
 * Keeps the standard descriptor numbers occupied, so that a file opened later does not land on one
 * of them, and wraps two process calls.
 */
#include "support/os/process_util.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

int MoveAboveStdio(int fd) {
  if (static_cast<unsigned>(fd) > 2) return fd;
  // dup may return another standard number, so the recursion goes on until it gets one above 2.
  const int moved = MoveAboveStdio(dup(fd));
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    if (dup2(null, fd) < 0) close(fd);
    close(null);
  } else {
    close(fd);
  }
  return moved;
}

void EnsureStdio(int fd) {
  if (static_cast<unsigned>(fd) > 2) {
    EnsureStdio(0);
    EnsureStdio(1);
    fd = 2;
  }
  struct stat st;
  if (fstat(fd, &st) == 0) return;
  const int null = open("/dev/null", O_RDWR);
  if (null < 0 || null == fd) return;
  dup2(null, fd);
  close(null);
}

int ProcessId() {
  return static_cast<int>(getpid());
}

bool ProcessAlive(int pid) {
  return kill(pid, 0) == 0;
}
