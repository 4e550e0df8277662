// SendWatch: a hard deadline on sending answers. civetweb writes a body
// until the client has taken it, waiting again after every partial write,
// so a client that reads a few bytes at a time can hold an answer (and its
// worker) for as long as it likes. A socket watched here is shut down when
// its deadline passes, which ends any write blocked on it at once, and its
// close then resets the connection.
#ifndef EXPORTER_WEB_SEND_WATCH_H_
#define EXPORTER_WEB_SEND_WATCH_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class SendWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the watching thread.
  SendWatch();
  SendWatch(const SendWatch &) = delete;
  SendWatch &operator=(const SendWatch &) = delete;
  // Stops it; nothing may be watched any more.
  ~SendWatch();

  // Shuts socket `fd` down at `deadline` unless Unwatch(ticket) comes
  // first. The caller keeps `fd` open until it has called Unwatch, so the
  // watch never touches a descriptor that was closed and reused.
  uint64_t Watch(int fd, Clock::time_point deadline);
  void Unwatch(uint64_t ticket);

  // Sockets shut down because their deadline passed.
  uint64_t Cut();

 private:
  void Run();

  std::mutex lock;  // guards everything below
  std::condition_variable changed;
  bool stopping = false;
  // When the thread wakes next by itself (max: not before it is told). A
  // new deadline no earlier needs no wake-up: answers follow one another
  // with the same send time, so one wake-up serves many of them.
  Clock::time_point wakesAt = Clock::time_point::max();
  uint64_t nextTicket = 1;
  uint64_t cut = 0;
  // Watched sockets by deadline, then ticket: the first is due first.
  using DueMap = std::map<std::pair<Clock::time_point, uint64_t>, int>;
  using DeadlineMap = std::map<uint64_t, Clock::time_point>;
  DueMap due;
  DeadlineMap deadlines;  // by ticket
  // Entries let go, kept for the next watches, so that watching allocates
  // nothing once as many sockets as ever at once have been watched.
  std::vector<DueMap::node_type> spareDue;
  std::vector<DeadlineMap::node_type> spareDeadlines;
  // Moves a ticket's entries from the maps to the spares.
  void ForgetLocked(DeadlineMap::iterator found);
  std::thread thread;  // last: starts once the rest is made
};

// Watches a socket for the life of the object; fd < 0 watches nothing.
class SendWatchPass {
 public:
  SendWatchPass(SendWatch *watch, int fd, SendWatch::Clock::time_point at)
      : watch(fd >= 0 ? watch : nullptr),
        ticket(this->watch != nullptr ? this->watch->Watch(fd, at) : 0) {}
  SendWatchPass(const SendWatchPass &) = delete;
  SendWatchPass &operator=(const SendWatchPass &) = delete;
  ~SendWatchPass() {
    if (watch != nullptr) watch->Unwatch(ticket);
  }

 private:
  SendWatch *const watch;
  const uint64_t ticket;
};

#endif  // EXPORTER_WEB_SEND_WATCH_H_
