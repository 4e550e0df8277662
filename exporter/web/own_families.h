// The families the exporter serves of its own, beside the monitor file's
// items: the one list from which they are served, and that keeps an item
// from taking one of their names ("viz_" + an item's name could be any of
// them). A family added to the exporter is added here, or an item could
// double it.
#ifndef EXPORTER_WEB_OWN_FAMILIES_H_
#define EXPORTER_WEB_OWN_FAMILIES_H_

#include <array>

struct OwnFamily {
  const char *name;
  const char *help;
};

namespace own {

// The monitor file's state, served by its collector.
inline constexpr OwnFamily kMonitorFileUp = {
    "viz_exporter_monitor_file_up",
    "1 when the monitor file is attached and whole; 0 when it is missing, "
    "unreadable, shrunk or damaged."};
inline constexpr OwnFamily kMonitorFileAttaches = {
    "viz_exporter_monitor_file_attaches_total",
    "Walks of the monitor file that reached its terminator."};
inline constexpr OwnFamily kMonitorFileItems = {
    "viz_exporter_monitor_file_items",
    "Monitor items served from the file's current layout."};
inline constexpr OwnFamily kMonitorFileLastChange = {
    "viz_exporter_monitor_file_last_change_timestamp_seconds",
    "When a served value last differed from the previous scrape's, or the "
    "monitor file was attached, in seconds since the epoch."};
inline constexpr OwnFamily kBuildInfo = {
    "viz_exporter_build_info", "The exporter's build; the value is always 1."};

// How the HTTP front serves, served with its scrapes.
inline constexpr OwnFamily kScrapesRefused = {
    "viz_exporter_scrapes_refused_total",
    "Scrapes answered 503 because as many answers as allowed were still "
    "being sent and none was let go in time."};
inline constexpr OwnFamily kScrapeCollections = {
    "viz_exporter_scrape_collections_total",
    "Collections of every family for scrapes; scrapes that overlap share "
    "one."};
inline constexpr OwnFamily kWebConfigReloaded = {
    "viz_exporter_web_config_last_reload_successful",
    "1 when the last reading of the web configuration loaded, 0 when it "
    "failed and the one before stays."};
inline constexpr OwnFamily kWebConfigReloadTime = {
    "viz_exporter_web_config_last_reload_success_timestamp_seconds",
    "When the web configuration last loaded, in seconds since the epoch."};
inline constexpr OwnFamily kRateLimited = {
    "viz_exporter_requests_rate_limited_total",
    "Requests answered 429 because the web configuration's rate_limit had "
    "no token left."};
inline constexpr OwnFamily kChecksRefused = {
    "viz_exporter_password_checks_refused_total",
    "Requests answered 503 without a password check because as many checks "
    "as allowed were running or waiting."};

}  // namespace own

// Every family above.
inline constexpr std::array<const OwnFamily *, 11> kOwnFamilies = {
    &own::kMonitorFileUp,       &own::kMonitorFileAttaches,
    &own::kMonitorFileItems,    &own::kMonitorFileLastChange,
    &own::kBuildInfo,           &own::kScrapesRefused,
    &own::kScrapeCollections,   &own::kWebConfigReloaded,
    &own::kWebConfigReloadTime, &own::kRateLimited,
    &own::kChecksRefused};

#endif  // EXPORTER_WEB_OWN_FAMILIES_H_
