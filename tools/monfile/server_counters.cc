/*
 * Builds a fixed set of counters plus numbered extras on the heap, then plays server traffic on
 * them. The constructor's order decides the file layout, and each Step draws from the caller's
 * generator and keeps no state beyond the items.
 */
#include "tools/monfile/server_counters.h"

#include <cstdio>
#include <cstring>

#include "monitor/mon_item.h"

ServerCounters::ServerCounters(int extra, bool failing)
    : errorOdds(failing ? 2 : 64) {
  // Constructed in reverse of the file order wanted: the writer lays out
  // the most recently constructed item first.
  for (int i = extra - 1; i >= 0; --i) {
    // The 13-character prefix, at most 10 digits and the terminator need 24 bytes.
    char name[40];
    std::snprintf(name, sizeof(name), "rt.load.item.%d", i);
    // Items are never destroyed, so their names live as long.
    extras.push_back(new MonInteger(strdup(name), 0, 0));
  }
  // Built after the extras, so these precede them in the file, with commandsRunning first.
  heartbeat = new MonInteger("rt.internal.heartbeat", MonFlagNoExport, 0);
  errors = new MonInteger("rt.errors", MonFlagCounter, 0);
  locksWaited = new MonInteger("rt.locks.waited", MonFlagCounter, 0);
  locksHeld = new MonIntMax("rt.locks.held", 0, 0);
  bytesOut = new MonInteger("rt.net.bytes.out", MonFlagCounter, 0);
  bytesIn = new MonInteger("rt.net.bytes.in", MonFlagCounter, 0);
  sessionsActive = new MonIntMax("rt.sessions.active", 0, 0);
  commandsCompleted =
      new MonInteger("rt.commands.completed", MonFlagCounter, 0);
  commandsRunning = new MonIntMax("rt.commands.running", 0, 0);
}

void ServerCounters::Step(std::mt19937_64 &random) {
  const unsigned pick = random() % 16;
  switch (pick) {
    case 0:
    case 1:
    case 2:  // a command starts, runs and completes
      commandsRunning->Increment();
      bytesIn->Add(static_cast<int64_t>(64 + random() % 4096));
      break;
    case 3:
    case 4:
    case 5:
      // Starts and completions are drawn independently, so the guard keeps the running count from
      // dropping below zero.
      if (commandsRunning->Value() > 0) commandsRunning->Decrement();
      commandsCompleted->Increment();
      bytesOut->Add(static_cast<int64_t>(128 + random() % 65536));
      break;
    case 6:  // sessions drift up and down
      sessionsActive->Set(static_cast<int64_t>(random() % 40));
      break;
    case 7:
      locksHeld->Set(static_cast<int64_t>(random() % 12));
      break;
    case 8:
      locksWaited->Increment();
      break;
    case 9:
      // Completions take 3 of 16 picks and this takes 1, so odds of 2 give (1/32) / (3/16), one
      // error per 6 completions; odds of 64 give one per 192.
      if (random() % errorOdds == 0) errors->Increment();
      break;
    case 10:
      heartbeat->Increment();
      break;
    default:
      // Picks 11 to 15 land here; without extras they change nothing, and the check avoids a
      // modulo by zero.
      if (!extras.empty()) {
        MonInteger *item = extras[random() % extras.size()];
        if (random() % 2 == 0)
          item->Add(1);
        else
          item->Set(static_cast<int64_t>(random() % 1000));
      }
  }
}
