// TurnGate: bounds how many callers do a costly thing (a password check)
// at once. A caller that finds every slot taken waits its turn, in arrival
// order, for a bounded time; one that is still waiting then is refused, and
// so is one that finds the line already full. CPU spent on the costly thing,
// and the workers waiting for it, therefore stay bounded whatever the
// number of clients.
#ifndef EXPORTER_WEB_TURN_GATE_H_
#define EXPORTER_WEB_TURN_GATE_H_

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

class TurnGate {
 public:
  // `slots` scrapes may collect at once (at least 1).
  explicit TurnGate(int slots);
  TurnGate(const TurnGate &) = delete;
  TurnGate &operator=(const TurnGate &) = delete;

  // Takes a slot, waiting at most `wait` behind the callers that came
  // first; refused at once when `maxLine` callers wait already. A caller
  // `ahead` (one known to deserve its turn) goes before every waiting
  // caller that is not, and is never refused for the line's length. True
  // when the caller holds a slot and must Leave it.
  bool Enter(std::chrono::milliseconds wait, int maxLine = INT_MAX,
             bool ahead = false);

  // Gives back a slot taken by Enter.
  void Leave();

  // Slots held now, and callers waiting for one.
  int Held();
  int Waiting();

 private:
  const int slots;
  std::mutex lock;  // guards everything below
  std::condition_variable turn;
  int held = 0;             // 0 <= held <= slots
  uint64_t nextTicket = 0;  // the next arrival's place in line
  // Tickets of the waiting callers in the order they are served: those
  // ahead first, each part oldest first. `aheadWaiting` of them are ahead.
  std::deque<uint64_t> line;
  size_t aheadWaiting = 0;
};

// Holds a slot of a gate for the life of the object, when it got one.
class GatePass {
 public:
  GatePass(TurnGate &gate, std::chrono::milliseconds wait,
           int maxLine = INT_MAX, bool ahead = false)
      : gate(gate), entered(gate.Enter(wait, maxLine, ahead)) {}
  GatePass(const GatePass &) = delete;
  GatePass &operator=(const GatePass &) = delete;
  ~GatePass() {
    if (entered) gate.Leave();
  }
  bool Entered() const { return entered; }

 private:
  TurnGate &gate;
  const bool entered;
};

#endif  // EXPORTER_WEB_TURN_GATE_H_
