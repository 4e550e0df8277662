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
  // and `extra` numbered items "rt.load.item.<i>". A healthy server fails
  // about one command in 200, well below the shipped alert's 5 %; a
  // `failing` one about one in 6, so that the alert fires.
  explicit ServerCounters(int extra, bool failing = false);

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
  const unsigned errorOdds;  // an error step counts one in errorOdds
};

#endif  // MONITOR_TOOL_SERVER_COUNTERS_H_
