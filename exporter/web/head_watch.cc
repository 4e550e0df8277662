#include "exporter/web/head_watch.h"

#include <sys/socket.h>

#include <algorithm>

HeadWatch::HeadWatch(size_t most, std::chrono::milliseconds deadline)
    : most(std::max<size_t>(1, most)),
      deadline(deadline),
      thread([this] { Run(); }) {}

HeadWatch::~HeadWatch() {
  Stop();
  thread.join();
}

void HeadWatch::Watch(int fd) {
  if (fd < 0) return;
  bool over;
  {
    std::lock_guard<std::mutex> hold(lock);
    if (stopping) return;
    const size_t at = static_cast<size_t>(fd);
    if (at >= watched.size()) {
      watched.resize(at + 1, false);
      slot.resize(at + 1);
    }
    if (watched[at]) spare.splice(spare.end(), order, slot[at]);
    if (spare.empty()) spare.emplace_back();
    order.splice(order.end(), spare, std::prev(spare.end()));
    slot[at] = std::prev(order.end());
    *slot[at] = {fd, Clock::now()};
    watched[at] = true;
    // The thread sleeps until the oldest one's deadline; too many watched
    // must be cut now.
    over = order.size() > most || order.size() == 1;
  }
  if (over) changed.notify_all();
}

void HeadWatch::Forget(int fd) {
  std::lock_guard<std::mutex> hold(lock);
  const size_t at = static_cast<size_t>(fd);
  if (fd < 0 || at >= watched.size() || !watched[at]) return;
  spare.splice(spare.end(), order, slot[at]);
  watched[at] = false;
}

void HeadWatch::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock);
    stopping = true;
    spare.splice(spare.end(), order);
    std::fill(watched.begin(), watched.end(), false);
  }
  changed.notify_all();
}

uint64_t HeadWatch::Cut() {
  std::lock_guard<std::mutex> hold(lock);
  return cut;
}

size_t HeadWatch::Watched() {
  std::lock_guard<std::mutex> hold(lock);
  return order.size();
}

void HeadWatch::Run() {
  std::unique_lock<std::mutex> hold(lock);
  while (!stopping) {
    if (order.empty()) {
      changed.wait(hold);
      continue;
    }
    const Clock::time_point due = order.front().since + deadline;
    if (order.size() <= most && Clock::now() < due) {
      changed.wait_until(hold, due);
      continue;
    }
    // Under the lock: the owner cannot forget, and so cannot close, the
    // descriptor while it is shut down. What an earlier answer left in the
    // socket's buffer still goes out, before the end of the stream.
    const int fd = order.front().fd;
    shutdown(fd, SHUT_RDWR);
    ++cut;
    watched[static_cast<size_t>(fd)] = false;
    spare.splice(spare.end(), order, order.begin());
  }
}
