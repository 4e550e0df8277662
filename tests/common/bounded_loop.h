// Load and race loops in the tests are bounded in count and in time.
#ifndef TESTS_COMMON_BOUNDED_LOOP_H_
#define TESTS_COMMON_BOUNDED_LOOP_H_

#include <chrono>

// Runs body() up to `times` times, stopping early once `seconds` have
// passed; returns how many times it ran.
template <typename Body>
int RepeatBounded(int times, int seconds, Body body) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int done = 0;
  for (; done < times && std::chrono::steady_clock::now() < deadline; ++done)
    body();
  return done;
}

#endif  // TESTS_COMMON_BOUNDED_LOOP_H_
