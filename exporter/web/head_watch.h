// HeadWatch: no worker waits long for a request that has not arrived.
// civetweb gives each accepted connection a worker, which then waits for
// the request head (and, over TLS, the handshake before it); so clients
// that send half a request, or nothing after the kernel let them through,
// could take every worker. A connection is watched from when it is
// accepted, and again from the end of each answer on a kept-alive
// connection, until its request head has arrived.
//
// A watched connection waits in one of three ways:
//   kHead  for the head of its first request (or of one it started):
//          shut down `deadline` after it was watched;
//   kIdle  a stranger's kept-alive connection between requests: shut down
//          `idleDeadline` after its last answer;
//   kKept  the scraper's connection between scrapes: never shut down for
//          its time (civetweb closes it when its keep-alive ends) nor for
//          the pressure of others; only when more than `keptMost` are kept,
//          the least recently used of them.
// Whenever more than `most` connections wait as kHead or kIdle, the oldest
// kIdle ones are shut down at once, then the oldest kHead ones: a worker
// waiting on a socket that is shut down is free again at once, whatever
// the client does. A client that sends its request as it connects, as
// every scraper does, is never among the oldest.
#ifndef EXPORTER_WEB_HEAD_WATCH_H_
#define EXPORTER_WEB_HEAD_WATCH_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

class HeadWatch {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Wait : uint8_t { kHead, kIdle, kKept };

  // Starts the watching thread: at most `most` connections (at least 1)
  // wait as kHead or kIdle at once, each for at most `deadline` (kHead) or
  // `idleDeadline` (kIdle); at most `keptMost` (at least 1) as kKept.
  HeadWatch(size_t most, std::chrono::milliseconds deadline,
            std::chrono::milliseconds idleDeadline, size_t keptMost);
  HeadWatch(const HeadWatch &) = delete;
  HeadWatch &operator=(const HeadWatch &) = delete;
  // Stops the thread.
  ~HeadWatch();

  // Watches socket `fd` from now on, waiting as `wait`, as the newest of
  // its kind. The caller keeps `fd` open until it has called Forget(fd),
  // so the watch never touches a descriptor that was closed and reused.
  void Watch(int fd, Wait wait = Wait::kHead);
  // Stops watching `fd`, if it is watched: its head arrived, or it is
  // about to be closed.
  void Forget(int fd);
  // Watches nothing more and cuts nothing more: for a server that is about
  // to close its sockets without forgetting them.
  void Stop();

  // Sockets shut down so far, and sockets watched now.
  uint64_t Cut();
  size_t Watched();

 private:
  struct Entry {
    int fd;
    Clock::time_point since;
  };
  void Run();
  // Shuts down the oldest entry of `list`. Needs `lock`.
  void CutOldest(std::list<Entry> &list);

  const size_t most, keptMost;
  const std::chrono::milliseconds deadline, idleDeadline;
  std::mutex lock;  // guards everything below
  std::condition_variable changed;
  bool stopping = false;
  uint64_t cut = 0;
  // Watched sockets by the way they wait, oldest first; entries let go are
  // kept in `spare` for the next watches, so that watching allocates
  // nothing in steady state. Invariant: slot[fd] points at fd's entry in
  // lists[kind[fd]] exactly when kind[fd] is not kNone.
  static constexpr uint8_t kNone = 3;
  std::list<Entry> lists[3], spare;
  std::vector<std::list<Entry>::iterator> slot;
  std::vector<uint8_t> kind;
  std::thread thread;  // last: starts once the rest is made
};

#endif  // EXPORTER_WEB_HEAD_WATCH_H_
