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

bool ParseDuration(const std::string &text, std::chrono::nanoseconds &out) {
  // Go's units; "ms" before "m", which would take its "m".
  static const struct {
    const char *name;
    double ns;
  } units[] = {{"ns", 1},   {"us", 1e3}, {"\xc2\xb5s", 1e3}, {"\xce\xbcs", 1e3},
               {"ms", 1e6}, {"s", 1e9},  {"m", 60e9},        {"h", 3600e9}};
  if (text == "0") {
    out = std::chrono::nanoseconds(0);
    return true;
  }
  size_t at = 0;
  if (at < text.size() && (text[at] == '+')) ++at;
  if (at == text.size()) return false;
  double total = 0;
  while (at < text.size()) {
    const size_t start = at;
    while (at < text.size() &&
           std::isdigit(static_cast<unsigned char>(text[at])))
      ++at;
    const size_t whole = at - start;
    size_t fraction = 0;
    if (at < text.size() && text[at] == '.') {
      ++at;
      const size_t from = at;
      while (at < text.size() &&
             std::isdigit(static_cast<unsigned char>(text[at])))
        ++at;
      fraction = at - from;
    }
    if (whole == 0 && fraction == 0) return false;
    std::string digits = text.substr(start, at - start);
    if (digits.front() == '.') digits.insert(digits.begin(), '0');
    if (digits.back() == '.') digits += '0';
    const double number = std::strtod(digits.c_str(), nullptr);
    bool found = false;
    for (const auto &unit : units) {
      const std::string name = unit.name;
      if (text.compare(at, name.size(), name) != 0) continue;
      total += number * unit.ns;
      at += name.size();
      found = true;
      break;
    }
    if (!found) return false;
  }
  if (total > 9.2e18) return false;
  out = std::chrono::nanoseconds(static_cast<int64_t>(total));
  return true;
}
