#include "exporter/web/send_watch.h"

#include <sys/socket.h>

SendWatch::SendWatch() : thread([this] { Run(); }) {}

SendWatch::~SendWatch() {
  {
    std::lock_guard<std::mutex> hold(lock);
    stopping = true;
  }
  changed.notify_all();
  thread.join();
}

uint64_t SendWatch::Watch(int fd, Clock::time_point deadline) {
  uint64_t ticket;
  bool first;
  {
    std::lock_guard<std::mutex> hold(lock);
    ticket = nextTicket++;
    if (spareDue.empty()) {
      due.emplace(std::make_pair(deadline, ticket), fd);
    } else {
      DueMap::node_type node = std::move(spareDue.back());
      spareDue.pop_back();
      node.key() = {deadline, ticket};
      node.mapped() = fd;
      due.insert(std::move(node));
    }
    if (spareDeadlines.empty()) {
      deadlines.emplace(ticket, deadline);
    } else {
      DeadlineMap::node_type node = std::move(spareDeadlines.back());
      spareDeadlines.pop_back();
      node.key() = ticket;
      node.mapped() = deadline;
      deadlines.insert(std::move(node));
    }
    first = due.begin()->first.second == ticket && deadline < wakesAt;
  }
  if (first) changed.notify_all();  // the thread sleeps until a later one
  return ticket;
}

void SendWatch::Unwatch(uint64_t ticket) {
  std::lock_guard<std::mutex> hold(lock);
  const auto found = deadlines.find(ticket);
  if (found == deadlines.end()) return;  // already cut
  ForgetLocked(found);
}

void SendWatch::ForgetLocked(DeadlineMap::iterator found) {
  spareDue.push_back(due.extract({found->second, found->first}));
  spareDeadlines.push_back(deadlines.extract(found));
}

uint64_t SendWatch::Cut() {
  std::lock_guard<std::mutex> hold(lock);
  return cut;
}

void SendWatch::Run() {
  std::unique_lock<std::mutex> hold(lock);
  while (!stopping) {
    const Clock::time_point now = Clock::now();
    if (due.empty()) {
      // The wake-up already set stays (an answer that comes before it
      // need not wake the thread); after it, only a new answer does.
      if (now >= wakesAt) wakesAt = Clock::time_point::max();
      if (wakesAt == Clock::time_point::max())
        changed.wait(hold);
      else
        changed.wait_until(hold, wakesAt);
      continue;
    }
    const auto first = due.begin();
    // A copy: the entry may be gone when the wait ends.
    const Clock::time_point at = first->first.first;
    if (now < at) {
      wakesAt = at;
      changed.wait_until(hold, at);
      continue;
    }
    // Under the lock: the owner cannot unwatch, and so cannot close the
    // descriptor, while it is shut down. A zero linger makes the close
    // that follows a reset, which drops what the kernel still queues for
    // the client instead of trickling it out after the deadline.
    const linger abort{1, 0};
    setsockopt(first->second, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    shutdown(first->second, SHUT_RDWR);
    ++cut;
    ForgetLocked(deadlines.find(first->first.second));
  }
}
