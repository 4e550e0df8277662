// HeadWatch: no worker waits long for a request that has not arrived.
// civetweb gives each accepted connection a worker, which then waits for
// the request head (and, over TLS, the handshake before it); so clients
// that send half a request, or nothing after the kernel let them through,
// could take every worker. A connection is watched from when it is
// accepted, and again from the end of each answer on a kept-alive
// connection, until its request head has arrived. A watched connection is
// shut down when its deadline passes, and whenever more connections than
// `most` are watched at once, the oldest are shut down at once: a worker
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

  // Starts the watching thread: at most `most` connections (at least 1)
  // wait for their heads at once, each for at most `deadline`.
  HeadWatch(size_t most, std::chrono::milliseconds deadline);
  HeadWatch(const HeadWatch &) = delete;
  HeadWatch &operator=(const HeadWatch &) = delete;
  // Stops the thread.
  ~HeadWatch();

  // Watches socket `fd` from now on, as the newest. The caller keeps `fd`
  // open until it has called Forget(fd), so the watch never touches a
  // descriptor that was closed and reused.
  void Watch(int fd);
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
  void Run();

  const size_t most;
  const std::chrono::milliseconds deadline;
  std::mutex lock;  // guards everything below
  std::condition_variable changed;
  bool stopping = false;
  uint64_t cut = 0;
  struct Entry {
    int fd;
    Clock::time_point since;
  };
  // Watched sockets, oldest first; entries let go are kept in `spare` for
  // the next watches, so that watching allocates nothing in steady state.
  // Invariant: slot[fd] points at fd's entry in `order` exactly when
  // `watched[fd]`.
  std::list<Entry> order, spare;
  std::vector<std::list<Entry>::iterator> slot;
  std::vector<bool> watched;
  std::thread thread;  // last: starts once the rest is made
};

#endif  // EXPORTER_WEB_HEAD_WATCH_H_
