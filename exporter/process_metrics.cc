#include "exporter/process_metrics.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using prometheus::MetricFamily;
using prometheus::MetricType;

// The whole of a small /proc file, or "" when it cannot be read.
std::string ReadProc(const char *path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof(chunk))) > 0;)
    text.append(chunk, static_cast<size_t>(n));
  close(fd);
  return text;
}

void Add(std::vector<MetricFamily> &families, const char *name,
         const char *help, MetricType type, double value) {
  MetricFamily &family = families.emplace_back();
  family.name = name;
  family.help = help;
  family.type = type;
  family.metric.resize(1);
  if (type == MetricType::Counter)
    family.metric[0].counter.value = value;
  else
    family.metric[0].gauge.value = value;
}

// Entries of /proc/self/fd, the descriptor that reads it included, as the
// client libraries count them; -1 when it cannot be read.
double OpenFds() {
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  double count = 0;
  while (const dirent *entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
}

// The time the system booted, in seconds since the epoch: /proc/stat's
// "btime", as the client libraries read it, or, where /proc shows
// processes only, the wall clock less the time since boot (which counts
// suspended time, as the process's start time in /proc/self/stat does).
// -1 when neither can be had.
double BootTime() {
  const std::string system = ReadProc("/proc/stat");
  const size_t btime = system.find("\nbtime ");
  if (btime != std::string::npos)
    return std::strtod(system.c_str() + btime + 7, nullptr);
  timespec wall, boot;
  if (clock_gettime(CLOCK_REALTIME, &wall) != 0 ||
      clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
    return -1;
  // Whole seconds, as btime is.
  return static_cast<double>(wall.tv_sec - boot.tv_sec -
                             (wall.tv_nsec < boot.tv_nsec ? 1 : 0));
}

}  // namespace

ProcessMetrics::ProcessMetrics() : bootTime(BootTime()) {}

std::vector<MetricFamily> ProcessMetrics::Collect() const {
  std::vector<MetricFamily> families;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  // /proc/self/stat: after the command in parentheses (which may hold
  // anything), field 3 onwards: utime is field 14, stime 15, starttime 22
  // (ticks since boot), vsize 23 (bytes), rss 24 (pages).
  const std::string stat = ReadProc("/proc/self/stat");
  const size_t close = stat.rfind(')');
  unsigned long long utime = 0, stime = 0, start = 0, vsize = 0;
  long long rss = 0;
  const bool statRead =
      close != std::string::npos &&
      std::sscanf(stat.c_str() + close + 1,
                  " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu "
                  "%*d %*d %*d %*d %*d %*d %llu %llu %lld",
                  &utime, &stime, &start, &vsize, &rss) == 5;
  if (statRead) {
    Add(families, "process_cpu_seconds_total",
        "Total user and system CPU time spent in seconds.", MetricType::Counter,
        static_cast<double>(utime + stime) / ticks);
  }
  const double fds = OpenFds();
  if (fds >= 0)
    Add(families, "process_open_fds", "Number of open file descriptors.",
        MetricType::Gauge, fds);
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0)
    Add(families, "process_max_fds", "Maximum number of open file descriptors.",
        MetricType::Gauge, static_cast<double>(limit.rlim_cur));
  if (!statRead) return families;
  Add(families, "process_virtual_memory_bytes", "Virtual memory size in bytes.",
      MetricType::Gauge, static_cast<double>(vsize));
  Add(families, "process_resident_memory_bytes",
      "Resident memory size in bytes.", MetricType::Gauge,
      static_cast<double>(rss) * page);
  if (getrlimit(RLIMIT_AS, &limit) == 0)
    Add(families, "process_virtual_memory_max_bytes",
        "Maximum amount of virtual memory available in bytes.",
        MetricType::Gauge,
        limit.rlim_cur == RLIM_INFINITY ? 18446744073709551615.0
                                        : static_cast<double>(limit.rlim_cur));
  if (bootTime >= 0)
    Add(families, "process_start_time_seconds",
        "Start time of the process since unix epoch in seconds.",
        MetricType::Gauge, bootTime + static_cast<double>(start) / ticks);
  return families;
}
