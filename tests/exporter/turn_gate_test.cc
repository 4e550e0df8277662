// TurnGate: a bounded number of holders, a line served in arrival order,
// and waiters that give up without blocking the ones behind them.
#include "exporter/web/turn_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/common/bounded_loop.h"

namespace {

using std::chrono::milliseconds;

// Waits (boundedly) until `gate` has `n` scrapes in line.
void AwaitLine(TurnGate &gate, int n) {
  RepeatBounded(100000, 20, [&] {
    if (gate.Waiting() != n) std::this_thread::yield();
  });
  ASSERT_EQ(gate.Waiting(), n);
}

TEST(TurnGateTest, HoldsAtMostItsSlots) {
  TurnGate gate(2);
  EXPECT_TRUE(gate.Enter(milliseconds(0)));
  EXPECT_TRUE(gate.Enter(milliseconds(0)));
  EXPECT_FALSE(gate.Enter(milliseconds(20)));  // gives up after waiting
  EXPECT_EQ(gate.Held(), 2);
  EXPECT_EQ(gate.Waiting(), 0);
  gate.Leave();
  EXPECT_TRUE(gate.Enter(milliseconds(0)));
  gate.Leave();
  gate.Leave();
  EXPECT_EQ(gate.Held(), 0);
  EXPECT_TRUE(TurnGate(0).Enter(milliseconds(0)));  // at least one slot
}

// Lines up `callers` threads behind `gate` (one slot, held by the test):
// the i-th enters with Enter(30 s, maxLine, i >= aheadFrom), once the one
// before it waits. Then runs `whileLined`, lets the gate go, and returns
// the order in which the callers got in.
std::vector<int> EntryOrder(TurnGate &gate, int callers, int maxLine,
                            int aheadFrom,
                            const std::function<void()> &whileLined = {}) {
  std::mutex orderLock;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < callers; ++i) {
    waiters.emplace_back([&, i] {
      EXPECT_TRUE(gate.Enter(milliseconds(30000), maxLine, i >= aheadFrom))
          << i;
      {
        std::lock_guard<std::mutex> hold(orderLock);
        order.push_back(i);
      }
      gate.Leave();
    });
    AwaitLine(gate, i + 1);
  }
  if (whileLined) whileLined();
  gate.Leave();
  for (std::thread &t : waiters) t.join();
  return order;
}

TEST(TurnGateTest, TheLineIsServedInArrivalOrder) {
  TurnGate gate(1);
  ASSERT_TRUE(gate.Enter(milliseconds(0)));
  EXPECT_EQ(EntryOrder(gate, 4, INT_MAX, 4), (std::vector<int>{0, 1, 2, 3}));
}

TEST(TurnGateTest, AWaiterThatGivesUpLetsTheNextOneIn) {
  TurnGate gate(1);
  ASSERT_TRUE(gate.Enter(milliseconds(0)));
  std::atomic<bool> firstGaveUp{false}, secondEntered{false};
  // The first waits long enough for the second to line up behind it.
  std::thread first([&] { firstGaveUp = !gate.Enter(milliseconds(1000)); });
  AwaitLine(gate, 1);
  std::thread second([&] {
    secondEntered = gate.Enter(milliseconds(30000));
    if (secondEntered) gate.Leave();
  });
  AwaitLine(gate, 2);
  first.join();
  EXPECT_TRUE(firstGaveUp);
  EXPECT_EQ(gate.Waiting(), 1);  // the second, now at the front
  gate.Leave();
  second.join();
  EXPECT_TRUE(secondEntered);
  EXPECT_EQ(gate.Held(), 0);
}

TEST(TurnGateTest, ACallerThatFindsTheLineFullIsRefusedAtOnce) {
  TurnGate gate(1);
  ASSERT_TRUE(gate.Enter(milliseconds(0)));
  std::thread waiter([&] {
    if (gate.Enter(milliseconds(30000))) gate.Leave();
  });
  AwaitLine(gate, 1);
  // One waits already: a line of at most one refuses a second caller
  // without waiting, however long it was willing to wait.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(gate.Enter(milliseconds(30000), 1));
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(20000));
  EXPECT_EQ(gate.Waiting(), 1);
  gate.Leave();
  waiter.join();
  EXPECT_EQ(gate.Held(), 0);
}

TEST(TurnGateTest, CallersAheadGoFirstAndAreNeverRefusedForTheLine) {
  TurnGate gate(1);
  ASSERT_TRUE(gate.Enter(milliseconds(0)));
  // Two strangers fill a line of two; then two callers ahead arrive, and a
  // third stranger is refused: the line is full.
  const std::vector<int> order = EntryOrder(
      gate, 4, 2, 2, [&] { EXPECT_FALSE(gate.Enter(milliseconds(30000), 2)); });
  // Those ahead in arrival order, then the strangers in theirs.
  EXPECT_EQ(order, (std::vector<int>{2, 3, 0, 1}));
}

TEST(TurnGateTest, ManyThreadsNeverHoldMoreThanTheSlots) {
  constexpr int kSlots = 3;
  TurnGate gate(kSlots);
  std::atomic<int> inside{0}, most{0}, entered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      RepeatBounded(300, 20, [&] {
        if (!gate.Enter(milliseconds(1000))) return;
        ++entered;
        const int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        --inside;
        gate.Leave();
      });
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_LE(most.load(), kSlots);
  EXPECT_GT(entered.load(), 0);
  EXPECT_EQ(gate.Held(), 0);
  EXPECT_EQ(gate.Waiting(), 0);
}

}  // namespace
