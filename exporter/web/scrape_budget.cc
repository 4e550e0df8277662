#include "exporter/web/scrape_budget.h"

#include <cmath>
#include <cstdlib>

std::chrono::steady_clock::time_point WaitsEnd(
    const char *header, std::chrono::steady_clock::time_point start) {
  using Clock = std::chrono::steady_clock;
  if (header == nullptr) return Clock::time_point::max();
  char *end = nullptr;
  const double seconds = std::strtod(header, &end);
  while (end != nullptr && *end == ' ') ++end;
  // A day is longer than any wait of the front: more means no bound here.
  if (end == header || *end != '\0' || !std::isfinite(seconds) ||
      seconds <= 0 || seconds > 86400)
    return Clock::time_point::max();
  return start + std::chrono::duration_cast<Clock::duration>(
                     std::chrono::duration<double>(seconds * 0.8));
}
