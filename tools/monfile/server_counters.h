// The set of realtime counters that the monitor-file tool lays out the way
// a VIZ server does, and their simulated traffic.
#ifndef MONITOR_TOOL_SERVER_COUNTERS_H_
#define MONITOR_TOOL_SERVER_COUNTERS_H_

#include <cstdint>
#include <random>
#include <vector>

class MonInteger;
class MonIntMax;

class ServerCounters {
 public:
  // Constructs the items (unbound) on the registry: the server's counters
  // and `extra` numbered items "rt.load.item.<i>".
  explicit ServerCounters(int extra);

  // Applies one simulated update, chosen at random, with the items' own
  // atomic operations.
  void Step(std::mt19937_64 &random);

 private:
  MonIntMax *commandsRunning;
  MonInteger *commandsCompleted;
  MonIntMax *sessionsActive;
  MonInteger *bytesIn;
  MonInteger *bytesOut;
  MonIntMax *locksHeld;
  MonInteger *locksWaited;
  MonInteger *errors;
  MonInteger *heartbeat;  // not exported
  std::vector<MonInteger *> extras;
};

#endif  // MONITOR_TOOL_SERVER_COUNTERS_H_
