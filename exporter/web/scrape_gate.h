// ScrapeGate: bounds how many scrapes collect at once. A scrape that finds
// every slot taken waits its turn, in arrival order, for a bounded time;
// one that is still waiting then is refused. Memory and CPU spent on
// collecting therefore stay bounded whatever the number of clients.
#ifndef EXPORTER_WEB_SCRAPE_GATE_H_
#define EXPORTER_WEB_SCRAPE_GATE_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

class ScrapeGate {
 public:
  // `slots` scrapes may collect at once (at least 1).
  explicit ScrapeGate(int slots);
  ScrapeGate(const ScrapeGate &) = delete;
  ScrapeGate &operator=(const ScrapeGate &) = delete;

  // Takes a slot, waiting at most `wait` behind the scrapes that came
  // first. True when the caller holds a slot and must Leave it.
  bool Enter(std::chrono::milliseconds wait);

  // Gives back a slot taken by Enter.
  void Leave();

  // Slots held now, and scrapes waiting for one.
  int Held();
  int Waiting();

 private:
  const int slots;
  std::mutex lock;  // guards everything below
  std::condition_variable turn;
  int held = 0;               // 0 <= held <= slots
  uint64_t nextTicket = 0;    // the next arrival's place in line
  std::deque<uint64_t> line;  // tickets of the waiting scrapes, oldest first
};

// Holds a slot of a gate for the life of the object, when it got one.
class GatePass {
 public:
  GatePass(ScrapeGate &gate, std::chrono::milliseconds wait)
      : gate(gate), entered(gate.Enter(wait)) {}
  GatePass(const GatePass &) = delete;
  GatePass &operator=(const GatePass &) = delete;
  ~GatePass() {
    if (entered) gate.Leave();
  }
  bool Entered() const { return entered; }

 private:
  ScrapeGate &gate;
  const bool entered;
};

#endif  // EXPORTER_WEB_SCRAPE_GATE_H_
