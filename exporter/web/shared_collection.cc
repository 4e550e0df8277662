#include "exporter/web/shared_collection.h"

#include <algorithm>
#include <utility>

#include "exporter/web/gzip_text.h"

const std::string &CollectedAnswer::Gzipped() {
  std::call_once(compressed, [this] { gzipped = Gzip(text); });
  return gzipped;
}

SharedCollection::SharedCollection(int held,
                                   std::function<std::string()> collect)
    : held(std::max(1, held)), collect(std::move(collect)) {}

std::shared_ptr<CollectedAnswer> SharedCollection::Get(
    std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::unique_lock<std::mutex> hold(lock);
  for (;;) {
    if (flight) {
      // Join the collection running: its values are at most its own time
      // older than this scrape.
      const std::shared_ptr<Flight> joined = flight;
      changed.wait(hold, [&] { return joined->done; });
      if (joined->answer) return joined->answer;
      continue;  // it could not be made; try again
    }
    if (LiveLocked() < held) break;
    if (changed.wait_until(hold, deadline) == std::cv_status::timeout &&
        !flight && LiveLocked() >= held)
      return nullptr;
  }
  const std::shared_ptr<Flight> mine = std::make_shared<Flight>();
  flight = mine;
  ++collections;
  hold.unlock();
  std::shared_ptr<CollectedAnswer> answer;
  try {
    // The last scrape to let go of the answer frees its slot.
    answer = std::shared_ptr<CollectedAnswer>(
        new CollectedAnswer(collect()),
        [this](CollectedAnswer *done) { Release(done); });
  } catch (...) {
    // Out of memory: the scrapes that joined try again.
    hold.lock();
    mine->done = true;
    flight.reset();
    hold.unlock();
    changed.notify_all();
    throw;
  }
  hold.lock();
  answers.push_back(answer);
  mine->answer = answer;
  mine->done = true;
  flight.reset();
  hold.unlock();
  changed.notify_all();
  return answer;
}

void SharedCollection::Release(CollectedAnswer *answer) {
  delete answer;
  { const std::lock_guard<std::mutex> hold(lock); }  // a waiter is waiting
  changed.notify_all();
}

int SharedCollection::LiveLocked() {
  std::erase_if(answers, [](const std::weak_ptr<CollectedAnswer> &a) {
    return a.expired();
  });
  return static_cast<int>(answers.size());
}

uint64_t SharedCollection::Collections() {
  std::lock_guard<std::mutex> hold(lock);
  return collections;
}

int SharedCollection::Held() {
  std::lock_guard<std::mutex> hold(lock);
  return LiveLocked();
}
