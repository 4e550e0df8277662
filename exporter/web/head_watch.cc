#include "exporter/web/head_watch.h"

#include <sys/socket.h>

#include <algorithm>

namespace {

constexpr size_t kHeadList = static_cast<size_t>(HeadWatch::Wait::kHead);
constexpr size_t kIdleList = static_cast<size_t>(HeadWatch::Wait::kIdle);
constexpr size_t kKeptList = static_cast<size_t>(HeadWatch::Wait::kKept);

}  // namespace

HeadWatch::HeadWatch(size_t most, std::chrono::milliseconds deadline,
                     std::chrono::milliseconds idleDeadline, size_t keptMost)
    : most(std::max<size_t>(1, most)),
      keptMost(std::max<size_t>(1, keptMost)),
      deadline(deadline),
      idleDeadline(idleDeadline),
      thread([this] { Run(); }) {}

HeadWatch::~HeadWatch() {
  Stop();
  thread.join();
}

void HeadWatch::Watch(int fd, Wait wait) {
  if (fd < 0) return;
  bool wake;
  {
    std::lock_guard<std::mutex> hold(lock);
    if (stopping) return;
    const size_t at = static_cast<size_t>(fd);
    if (at >= kind.size()) {
      kind.resize(at + 1, kNone);
      slot.resize(at + 1);
    }
    if (kind[at] != kNone) spare.splice(spare.end(), lists[kind[at]], slot[at]);
    if (spare.empty()) spare.emplace_back();
    std::list<Entry> &list = lists[static_cast<size_t>(wait)];
    list.splice(list.end(), spare, std::prev(spare.end()));
    slot[at] = std::prev(list.end());
    *slot[at] = {fd, Clock::now()};
    kind[at] = static_cast<uint8_t>(wait);
    // The thread sleeps until the oldest one's deadline: the first of its
    // kind sets a new one, and too many watched must be cut now.
    wake = list.size() == 1 ||
           lists[kHeadList].size() + lists[kIdleList].size() > most ||
           lists[kKeptList].size() > keptMost;
  }
  if (wake) changed.notify_all();
}

void HeadWatch::Forget(int fd) {
  std::lock_guard<std::mutex> hold(lock);
  const size_t at = static_cast<size_t>(fd);
  if (fd < 0 || at >= kind.size() || kind[at] == kNone) return;
  spare.splice(spare.end(), lists[kind[at]], slot[at]);
  kind[at] = kNone;
}

void HeadWatch::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock);
    stopping = true;
    for (std::list<Entry> &list : lists) spare.splice(spare.end(), list);
    std::fill(kind.begin(), kind.end(), kNone);
  }
  changed.notify_all();
}

uint64_t HeadWatch::Cut() {
  std::lock_guard<std::mutex> hold(lock);
  return cut;
}

size_t HeadWatch::Watched() {
  std::lock_guard<std::mutex> hold(lock);
  return lists[kHeadList].size() + lists[kIdleList].size() +
         lists[kKeptList].size();
}

void HeadWatch::CutOldest(std::list<Entry> &list) {
  // Under the lock: the owner cannot forget, and so cannot close, the
  // descriptor while it is shut down. What an earlier answer left in the
  // socket's buffer still goes out, before the end of the stream.
  const int fd = list.front().fd;
  shutdown(fd, SHUT_RDWR);
  ++cut;
  kind[static_cast<size_t>(fd)] = kNone;
  spare.splice(spare.end(), list, list.begin());
}

void HeadWatch::Run() {
  std::unique_lock<std::mutex> hold(lock);
  std::list<Entry> &heads = lists[kHeadList];
  std::list<Entry> &idle = lists[kIdleList];
  std::list<Entry> &kept = lists[kKeptList];
  while (!stopping) {
    // Pressure first: strangers' idle connections go before heads.
    if (heads.size() + idle.size() > most) {
      CutOldest(idle.empty() ? heads : idle);
      continue;
    }
    if (kept.size() > keptMost) {
      CutOldest(kept);
      continue;
    }
    const Clock::time_point now = Clock::now();
    if (!heads.empty() && heads.front().since + deadline <= now) {
      CutOldest(heads);
      continue;
    }
    if (!idle.empty() && idle.front().since + idleDeadline <= now) {
      CutOldest(idle);
      continue;
    }
    Clock::time_point due = Clock::time_point::max();
    if (!heads.empty()) due = heads.front().since + deadline;
    if (!idle.empty()) due = std::min(due, idle.front().since + idleDeadline);
    if (due == Clock::time_point::max())
      changed.wait(hold);
    else
      changed.wait_until(hold, due);
  }
}
