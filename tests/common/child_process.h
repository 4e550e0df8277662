// Runs test code in a child process with its standard output and error
// captured, for code that ends the process or changes process-wide state.
#ifndef TESTS_COMMON_CHILD_PROCESS_H_
#define TESTS_COMMON_CHILD_PROCESS_H_

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

struct ChildResult {
  bool exited = false;  // ended by exit (not a signal)
  int status = -1;      // the exit status when exited
  int signal = 0;       // the signal that ended it otherwise
  std::string out;
  std::string err;
};

inline std::string ReadWhole(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs fn in a child whose standard output and error go to files; the child
// exits 0 when fn returns.
inline ChildResult RunInChild(const std::function<void()> &fn) {
  char outPath[] = "/tmp/zidev-child-out-XXXXXX";
  char errPath[] = "/tmp/zidev-child-err-XXXXXX";
  const int outFd = mkstemp(outPath);
  const int errFd = mkstemp(errPath);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(outFd, 1);
    dup2(errFd, 2);
    close(outFd);
    close(errFd);
    fn();
    std::fflush(nullptr);
    _exit(0);
  }
  close(outFd);
  close(errFd);
  ChildResult result;
  int status = 0;
  waitpid(pid, &status, 0);
  result.exited = WIFEXITED(status);
  result.status = result.exited ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.out = ReadWhole(outPath);
  result.err = ReadWhole(errPath);
  unlink(outPath);
  unlink(errPath);
  return result;
}

#endif  // TESTS_COMMON_CHILD_PROCESS_H_
