#include "exporter/web/rate_limit.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

bool Enabled(const RateLimitSettings &s) {
  return s.burst > 0 && s.interval.count() > 0;
}

}  // namespace

void RateLimit::Set(const RateLimitSettings &fresh, Clock::time_point now) {
  std::lock_guard<std::mutex> hold(lock);
  if (fresh == settings) return;
  const bool wasOn = Enabled(settings);
  // What the old bucket earned until now stays earned.
  if (wasOn) Refill(now);
  settings = fresh;
  if (!Enabled(settings)) return;
  tokens = wasOn ? std::min(tokens, static_cast<double>(settings.burst))
                 : settings.burst;
  filled = now;
}

void RateLimit::Refill(Clock::time_point now) {
  if (now <= filled) return;
  const double gained =
      static_cast<double>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(now - filled)
              .count()) /
      static_cast<double>(settings.interval.count());
  tokens = std::min(static_cast<double>(settings.burst), tokens + gained);
  filled = now;
}

bool RateLimit::Take(Clock::time_point now, int &retryAfter) {
  std::lock_guard<std::mutex> hold(lock);
  if (!Enabled(settings)) return true;
  Refill(now);
  if (tokens >= 1) {
    tokens -= 1;
    return true;
  }
  const double waitNs =
      (1 - tokens) * static_cast<double>(settings.interval.count());
  // Intervals of decades would not fit an int.
  const double seconds = std::min(std::ceil(waitNs / 1e9), 2147483647.0);
  retryAfter = std::max(1, static_cast<int>(seconds));
  return false;
}

namespace {

constexpr uint64_t kTwo63 = uint64_t{1} << 63;

// The leading decimal digits of `text` from `at`, as Go's leadingInt reads
// them; false on overflow.
bool LeadingInt(const std::string &text, size_t &at, uint64_t &x) {
  x = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    if (x > kTwo63 / 10) return false;
    x = x * 10 + static_cast<uint64_t>(text[at] - '0');
    if (x > kTwo63) return false;
  }
  return true;
}

// The digits of a fraction, as Go's leadingFraction reads them: digits
// past what fits are skipped.
void LeadingFraction(const std::string &text, size_t &at, uint64_t &x,
                     double &scale) {
  x = 0;
  scale = 1;
  bool overflow = false;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    if (overflow) continue;
    if (x > (kTwo63 - 1) / 10) {
      overflow = true;
      continue;
    }
    const uint64_t y = x * 10 + static_cast<uint64_t>(text[at] - '0');
    if (y > kTwo63) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
}

}  // namespace

bool ParseDuration(const std::string &text, std::chrono::nanoseconds &out) {
  // Go's time.ParseDuration, step by step, in its integer arithmetic; a
  // negative duration other than zero is refused.
  static const struct {
    const char *name;
    uint64_t ns;
  } units[] = {{"ns", 1},           {"us", 1000},
               {"\xc2\xb5s", 1000},  // U+00B5 micro sign
               {"\xce\xbcs", 1000},  // U+03BC Greek mu
               {"ms", 1000000},     {"s", 1000000000},
               {"m", 60000000000},  {"h", 3600000000000}};
  size_t at = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    at = 1;
  }
  if (text.compare(at, std::string::npos, "0") == 0) {
    out = std::chrono::nanoseconds(0);
    return true;
  }
  if (at == text.size()) return false;
  uint64_t total = 0;
  while (at < text.size()) {
    if (text[at] != '.' && (text[at] < '0' || text[at] > '9')) return false;
    uint64_t v = 0, f = 0;
    double scale = 1;
    const size_t wholeFrom = at;
    if (!LeadingInt(text, at, v)) return false;
    const bool pre = at != wholeFrom;
    bool post = false;
    if (at < text.size() && text[at] == '.') {
      const size_t fractionFrom = ++at;
      LeadingFraction(text, at, f, scale);
      post = at != fractionFrom;
    }
    if (!pre && !post) return false;
    size_t unitEnd = at;
    while (unitEnd < text.size() && text[unitEnd] != '.' &&
           (text[unitEnd] < '0' || text[unitEnd] > '9'))
      ++unitEnd;
    const std::string name = text.substr(at, unitEnd - at);
    at = unitEnd;
    uint64_t unit = 0;
    for (const auto &u : units)
      if (name == u.name) unit = u.ns;
    if (unit == 0) return false;
    if (v > kTwo63 / unit) return false;
    v *= unit;
    if (f > 0) {
      // As Go: float64 for the fraction, exact to the nanosecond.
      v += static_cast<uint64_t>(static_cast<double>(f) *
                                 (static_cast<double>(unit) / scale));
      if (v > kTwo63) return false;
    }
    total += v;
    if (total > kTwo63) return false;
  }
  if (total > kTwo63 - 1) return false;  // Go allows -2^63; we no negative
  if (negative && total != 0) return false;
  out = std::chrono::nanoseconds(static_cast<int64_t>(total));
  return true;
}
