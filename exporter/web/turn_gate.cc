#include "exporter/web/turn_gate.h"

#include <algorithm>

TurnGate::TurnGate(int slots) : slots(std::max(1, slots)) {}

bool TurnGate::Enter(std::chrono::milliseconds wait, int maxLine, bool ahead) {
  std::unique_lock<std::mutex> hold(lock);
  if (line.empty() && held < slots) {
    ++held;
    return true;
  }
  // Only the callers that are not ahead count against the line's length.
  if (!ahead && static_cast<int>(line.size() - aheadWaiting) >= maxLine)
    return false;
  const uint64_t ticket = nextTicket++;
  line.insert(
      ahead ? line.begin() + static_cast<long>(aheadWaiting) : line.end(),
      ticket);
  if (ahead) ++aheadWaiting;
  const bool served = turn.wait_for(
      hold, wait, [&] { return line.front() == ticket && held < slots; });
  if (served) {
    line.pop_front();
    ++held;
  } else {
    line.erase(std::find(line.begin(), line.end(), ticket));
  }
  if (ahead) --aheadWaiting;
  // The next in line may go now: a slot is still free, or this one gave up
  // its place at the front.
  if (!line.empty()) turn.notify_all();
  return served;
}

void TurnGate::Leave() {
  {
    std::lock_guard<std::mutex> hold(lock);
    --held;
  }
  turn.notify_all();
}

int TurnGate::Held() {
  std::lock_guard<std::mutex> hold(lock);
  return held;
}

int TurnGate::Waiting() {
  std::lock_guard<std::mutex> hold(lock);
  return static_cast<int>(line.size());
}
