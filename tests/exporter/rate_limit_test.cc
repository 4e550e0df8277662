// RateLimit: Go's duration syntax for the interval, and one token bucket
// on a clock the test drives.
#include "exporter/web/rate_limit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(RateLimitTest, DurationsReadAsGoReadsThem) {
  struct Case {
    const char *text;
    bool ok;
    int64_t ns;
  } cases[] = {
      {"1s", true, 1000000000},
      {"500ms", true, 500000000},
      {"1m30s", true, 90000000000},
      {"1.5h", true, 5400000000000},
      {".5s", true, 500000000},
      {"1.s", true, 1000000000},
      {"250us", true, 250000},
      {"250\xc2\xb5s", true, 250000},
      {"7ns", true, 7},
      {"0", true, 0},
      {"+2s", true, 2000000000},
      // Zero with a sign is zero; negatives are refused on purpose.
      {"+0", true, 0},
      {"-0", true, 0},
      {"-0s", true, 0},
      {"-1ns", false, 0},
      // Fractions to the nanosecond, as Go computes them.
      {"1.001us", true, 1001},
      {"0.1ns", true, 0},
      {"1.0000000000000000000001s", true, 1000000000},
      {"1h1m1.000000001s", true, 3661000000001},
      // The largest duration, and one past it.
      {"9223372036854775807ns", true, 9223372036854775807},
      {"2562047h47m16.854775807s", true, 9223372036854775807},
      {"9223372036854775808ns", false, 0},
      {"2562047h47m16.854775808s", false, 0},
      {"10000000h", false, 0},
      {"99999999999999999999s", false, 0},
      {".s", false, 0},
      {"1..5s", false, 0},
      {"10", false, 0},
      {"-1s", false, 0},
      {"1x", false, 0},
      {"", false, 0},
      {"s", false, 0},
      {"1s ", false, 0},
      {"1d", false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    nanoseconds out{-1};
    ASSERT_EQ(ParseDuration(c.text, out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out.count(), c.ns);
    }
  }
}

TEST(RateLimitTest, OneBucketRefilledOneTokenPerInterval) {
  RateLimit limit;
  const RateLimit::Clock::time_point t0{};
  int retry = 0;
  // Off: everything passes.
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(limit.Take(t0, retry));
  limit.Set({seconds(1), 3}, t0);
  // It starts full: a burst of three, then none.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.Take(t0, retry)) << i;
  EXPECT_FALSE(limit.Take(t0, retry));
  EXPECT_EQ(retry, 1);
  EXPECT_FALSE(limit.Take(t0 + milliseconds(500), retry));
  EXPECT_TRUE(limit.Take(t0 + milliseconds(1000), retry));
  EXPECT_FALSE(limit.Take(t0 + milliseconds(1000), retry));
  // Long idle refills to the burst and no further.
  const auto later = t0 + seconds(100);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.Take(later, retry)) << i;
  EXPECT_FALSE(limit.Take(later, retry));
  // Retry-After is the whole seconds until the next token, rounded up.
  RateLimit halves;
  halves.Set({milliseconds(1500), 1}, t0);
  EXPECT_TRUE(halves.Take(t0, retry));
  EXPECT_FALSE(halves.Take(t0, retry));
  EXPECT_EQ(retry, 2);
  // An interval of centuries does not overflow it.
  halves.Set({std::chrono::hours(24 * 365 * 200), 1}, t0);
  EXPECT_FALSE(halves.Take(t0, retry));
  EXPECT_EQ(retry, 2147483647);
  // A slower interval: Retry-After says when the next token comes.
  limit.Set({seconds(60), 3}, later);
  EXPECT_FALSE(limit.Take(later, retry));
  EXPECT_EQ(retry, 60);
  // New settings keep the tokens held (none here), up to the new burst.
  limit.Set({milliseconds(1), 1000}, later);
  EXPECT_FALSE(limit.Take(later, retry));
  EXPECT_TRUE(limit.Take(later + milliseconds(2), retry));
  // Tokens earned before a change are kept: a bucket emptied long ago
  // is full when the settings change.
  RateLimit earned;
  earned.Set({seconds(1), 5}, t0);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(earned.Take(t0, retry)) << i;
  earned.Set({seconds(1), 6}, later);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(earned.Take(later, retry)) << i;
  EXPECT_FALSE(earned.Take(later, retry));
  // A zero burst turns it off.
  limit.Set({milliseconds(1), 0}, later);
  EXPECT_TRUE(limit.Take(later, retry));
}

}  // namespace
