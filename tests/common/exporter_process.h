// Starts the real exporter binary (or another program) in a directory with
// its output captured, and stops it again.
#ifndef TESTS_COMMON_EXPORTER_PROCESS_H_
#define TESTS_COMMON_EXPORTER_PROCESS_H_

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/child_process.h"

class Program {
 public:
  // Starts `binary` with `args` in directory `dir`; standard output and
  // error go to files in that directory.
  Program(const std::string &binary, const std::vector<std::string> &args,
          const std::string &dir, const std::string &name = "program")
      : outPath(dir + "/" + name + ".out"), errPath(dir + "/" + name + ".err") {
    pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(97);
      if (!freopen(outPath.c_str(), "w", stdout)) _exit(98);
      if (!freopen(errPath.c_str(), "w", stderr)) _exit(98);
      std::vector<char *> argv;
      argv.push_back(const_cast<char *>(binary.c_str()));
      for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(binary.c_str(), argv.data());
      _exit(99);
    }
  }
  Program(const Program &) = delete;
  ~Program() {
    if (!finished) {
      kill(pid, SIGKILL);
      Wait(10);
    }
  }

  // Waits at most `seconds` for the program to end; true when it ended.
  bool Wait(double seconds) {
    if (finished) return true;
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    for (;;) {
      int status = 0;
      struct rusage usage {};
      if (wait4(pid, &status, WNOHANG, &usage) == pid) {
        finished = true;
        maxRssKiB = usage.ru_maxrss;
        exited = WIFEXITED(status);
        exitStatus = exited ? WEXITSTATUS(status) : -1;
        termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void Signal(int sig) { kill(pid, sig); }
  std::string Out() const { return ReadWhole(outPath); }
  std::string Err() const { return ReadWhole(errPath); }

  pid_t pid = -1;
  bool finished = false;
  bool exited = false;
  int exitStatus = -1;
  int termSignal = 0;
  long maxRssKiB = 0;  // the peak resident memory, once it ended

 private:
  std::string outPath, errPath;
};

// How a program that ran to its end finished.
struct Finished {
  bool exited;  // by exit, not by a signal
  int status;
  std::string out, err;
  long maxRssKiB;  // its peak resident memory
};

// Runs `binary` with `args` in `dir` and waits (at most a minute) for it.
inline Finished RunToEnd(const std::string &binary,
                         const std::vector<std::string> &args,
                         const std::string &dir) {
  Program p(binary, args, dir);
  p.Wait(60);
  return {p.exited, p.exitStatus, p.Out(), p.Err(), p.maxRssKiB};
}

#endif  // TESTS_COMMON_EXPORTER_PROCESS_H_
