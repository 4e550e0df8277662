// RateLimit: the web configuration's rate_limit, as exporter-toolkit reads
// it: one token bucket, holding at most `burst` tokens and gaining one
// every `interval`. A request that finds no token is answered 429 before
// anything else is done for it. (The front spares requests whose
// credentials are a proven pair: strangers cannot spend the scraper's
// tokens.)
#ifndef EXPORTER_WEB_RATE_LIMIT_H_
#define EXPORTER_WEB_RATE_LIMIT_H_

#include <chrono>
#include <mutex>
#include <string>

struct RateLimitSettings {
  // The time between two tokens; zero: no limit.
  std::chrono::nanoseconds interval{0};
  int burst = 0;  // the bucket's size; zero: no limit
  bool operator==(const RateLimitSettings &) const = default;
};

class RateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  RateLimit() = default;
  RateLimit(const RateLimit &) = delete;
  RateLimit &operator=(const RateLimit &) = delete;

  // Applies new settings; the tokens held and those earned until `now` are
  // kept, up to the new burst. A bucket that was off starts full.
  void Set(const RateLimitSettings &fresh, Clock::time_point now);

  // Takes a token at `now`. False when there is none; `retryAfter` is
  // then the whole seconds (at least 1) until the next one.
  bool Take(Clock::time_point now, int &retryAfter);

 private:
  // Adds the tokens earned since `filled`, up to the burst. Needs `lock`
  // and a limit that is on.
  void Refill(Clock::time_point now);

  std::mutex lock;  // guards everything below
  RateLimitSettings settings;
  double tokens = 0;           // 0 <= tokens <= settings.burst
  Clock::time_point filled{};  // when `tokens` was last brought up to date
};

// Reads a duration as Go's time.ParseDuration does ("1s", "500ms",
// "1m30s", "1.5h"; units ns, us, µs, ms, s, m, h), to the nanosecond and
// with its overflow rules, into `out`. False when it is not one, or
// negative (a zero with a sign, "-0s", is zero).
bool ParseDuration(const std::string &text, std::chrono::nanoseconds &out);

#endif  // EXPORTER_WEB_RATE_LIMIT_H_
