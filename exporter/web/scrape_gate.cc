#include "exporter/web/scrape_gate.h"

#include <algorithm>

ScrapeGate::ScrapeGate(int slots) : slots(std::max(1, slots)) {}

bool ScrapeGate::Enter(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> hold(lock);
  if (line.empty() && held < slots) {
    ++held;
    return true;
  }
  const uint64_t ticket = nextTicket++;
  line.push_back(ticket);
  const bool served = turn.wait_for(
      hold, wait, [&] { return line.front() == ticket && held < slots; });
  if (served) {
    line.pop_front();
    ++held;
  } else {
    line.erase(std::find(line.begin(), line.end(), ticket));
  }
  // The next in line may go now: a slot is still free, or this one gave up
  // its place at the front.
  if (!line.empty()) turn.notify_all();
  return served;
}

void ScrapeGate::Leave() {
  {
    std::lock_guard<std::mutex> hold(lock);
    --held;
  }
  turn.notify_all();
}

int ScrapeGate::Held() {
  std::lock_guard<std::mutex> hold(lock);
  return held;
}

int ScrapeGate::Waiting() {
  std::lock_guard<std::mutex> hold(lock);
  return static_cast<int>(line.size());
}
