#include "exporter/process_metrics.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "exporter/web/proto_writer.h"
#include "exporter/web/text_writer.h"

namespace {

using prometheus::MetricFamily;
using prometheus::MetricType;

// A small /proc file read whole into `text` (NUL-terminated); its length,
// or -1 when it cannot be read or does not fit.
template <size_t N>
ssize_t ReadProc(const char *path, char (&text)[N]) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t length = 0;
  for (ssize_t n; (n = read(fd, text + length, N - 1 - length)) > 0;)
    length += static_cast<size_t>(n);
  close(fd);
  text[length] = '\0';
  return length < N - 1 ? static_cast<ssize_t>(length) : -1;
}

// Entries of /proc/self/fd, the descriptor that reads it included, as the
// client libraries count them; -1 when it cannot be read. Read with
// getdents64 into a buffer on the stack: opendir would allocate.
double OpenFds() {
  const int fd = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  alignas(8) char entries[4096];
  double count = 0;
  for (long n;
       (n = syscall(SYS_getdents64, fd, entries, sizeof(entries))) > 0;) {
    for (long at = 0; at < n;) {
      const auto *entry = reinterpret_cast<const dirent64 *>(entries + at);
      if (entry->d_name[0] != '.') ++count;
      at += entry->d_reclen;
    }
  }
  close(fd);
  return count;
}

// The time the system booted, in seconds since the epoch: /proc/stat's
// "btime", as the client libraries read it, or, where /proc shows
// processes only, the wall clock less the time since boot (which counts
// suspended time, as the process's start time in /proc/self/stat does).
// -1 when neither can be had.
double BootTime() {
  // Read once, at start-up, whole: its interrupt lines can be long.
  std::string system;
  if (const int fd = open("/proc/stat", O_RDONLY | O_CLOEXEC); fd >= 0) {
    char chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof(chunk))) > 0;)
      system.append(chunk, static_cast<size_t>(n));
    close(fd);
  }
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

// The bytes this process's network namespace received and sent over IP,
// from /proc/self/net/netstat, as client_golang reads them for its
// process_network_*_bytes_total; false when they cannot be read.
bool NetworkBytes(double &received, double &sent) {
  char text[16384];
  if (ReadProc("/proc/self/net/netstat", text) < 0) return false;
  return ParseIpExtOctets(text, received, sent);
}

}  // namespace

bool ParseIpExtOctets(const char *text, double &received, double &sent) {
  // The names line, at the start of a line, and the numbers line right
  // after it, also "IpExt:".
  const char *names = text;
  while (std::strncmp(names, "IpExt: ", 7) != 0) {
    names = std::strchr(names, '\n');
    if (names == nullptr) return false;
    ++names;
  }
  const char *values = std::strchr(names, '\n');
  if (values == nullptr || std::strncmp(values + 1, "IpExt: ", 7) != 0)
    return false;
  ++values;
  const auto fields = [](const char *line) {
    std::vector<std::string_view> out;
    const char *end = std::strchr(line, '\n');
    if (end == nullptr) end = line + std::strlen(line);
    for (const char *at = line + 7; at < end;) {
      const char *stop = std::find(at, end, ' ');
      if (stop > at) out.emplace_back(at, static_cast<size_t>(stop - at));
      at = stop + 1;
    }
    return out;
  };
  const std::vector<std::string_view> keys = fields(names);
  const std::vector<std::string_view> numbers = fields(values);
  if (keys.size() != numbers.size()) return false;
  size_t in = keys.size(), out = keys.size();
  for (size_t i = 0; i < keys.size(); ++i) {
    size_t *slot = keys[i] == "InOctets"    ? &in
                   : keys[i] == "OutOctets" ? &out
                                            : nullptr;
    if (slot == nullptr) continue;
    if (*slot != keys.size()) return false;  // named twice: which is meant?
    *slot = i;
  }
  if (in == keys.size() || out == keys.size()) return false;
  const auto number = [](std::string_view digits, double &value) {
    uint64_t n = 0;
    const auto [end, problem] =
        std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (problem != std::errc() || end != digits.data() + digits.size())
      return false;
    value = static_cast<double>(n);
    return true;
  };
  double r = 0, s = 0;
  if (!number(numbers[in], r) || !number(numbers[out], s)) return false;
  received = r;
  sent = s;
  return true;
}

ProcessMetrics::ProcessMetrics(std::function<double()> steady)
    : bootTime(BootTime()), steady(std::move(steady)) {}

bool ProcessMetrics::Network(double &in, double &out) const {
  const double now =
      steady ? steady()
             : std::chrono::duration<double>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count();
  const std::lock_guard<std::mutex> hold(networkLock);
  if (!networkRead || now - networkAt >= kNetworkInterval || now < networkAt) {
    networkRead = NetworkBytes(received, sent);
    networkAt = now;
  }
  in = received;
  out = sent;
  return networkRead;
}

template <typename Emit>
void ProcessMetrics::Read(const Emit &emit) const {
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  // /proc/self/stat: after the command in parentheses (which may hold
  // anything), field 3 onwards: utime is field 14, stime 15, starttime 22
  // (ticks since boot), vsize 23 (bytes), rss 24 (pages).
  char stat[4096];
  const char *close = ReadProc("/proc/self/stat", stat) >= 0
                          ? std::strrchr(stat, ')')
                          : nullptr;
  unsigned long long utime = 0, stime = 0, start = 0, vsize = 0;
  long long rss = 0;
  const bool statRead =
      close != nullptr &&
      std::sscanf(close + 1,
                  " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu "
                  "%*d %*d %*d %*d %*d %*d %llu %llu %lld",
                  &utime, &stime, &start, &vsize, &rss) == 5;
  if (statRead) {
    emit("process_cpu_seconds_total",
         "Total user and system CPU time spent in seconds.",
         MetricType::Counter, static_cast<double>(utime + stime) / ticks);
  }
  const double fds = OpenFds();
  if (fds >= 0)
    emit("process_open_fds", "Number of open file descriptors.",
         MetricType::Gauge, fds);
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0)
    emit("process_max_fds", "Maximum number of open file descriptors.",
         MetricType::Gauge, static_cast<double>(limit.rlim_cur));
  if (!statRead) return;
  emit("process_virtual_memory_bytes", "Virtual memory size in bytes.",
       MetricType::Gauge, static_cast<double>(vsize));
  emit("process_resident_memory_bytes", "Resident memory size in bytes.",
       MetricType::Gauge, static_cast<double>(rss) * page);
  if (getrlimit(RLIMIT_AS, &limit) == 0)
    emit("process_virtual_memory_max_bytes",
         "Maximum amount of virtual memory available in bytes.",
         MetricType::Gauge,
         limit.rlim_cur == RLIM_INFINITY ? 18446744073709551615.0
                                         : static_cast<double>(limit.rlim_cur));
  if (bootTime >= 0)
    emit("process_start_time_seconds",
         "Start time of the process since unix epoch in seconds.",
         MetricType::Gauge, bootTime + static_cast<double>(start) / ticks);
  double received = 0, sent = 0;
  if (Network(received, sent)) {
    emit("process_network_receive_bytes_total",
         "Number of bytes received by the process over the network.",
         MetricType::Counter, received);
    emit("process_network_transmit_bytes_total",
         "Number of bytes sent by the process over the network.",
         MetricType::Counter, sent);
  }
}

std::vector<MetricFamily> ProcessMetrics::Collect() const {
  std::vector<MetricFamily> families;
  Read([&](const char *name, const char *help, MetricType type, double value) {
    MetricFamily &family = families.emplace_back();
    family.name = name;
    family.help = help;
    family.type = type;
    family.metric.resize(1);
    if (type == MetricType::Counter)
      family.metric[0].counter.value = value;
    else
      family.metric[0].gauge.value = value;
  });
  return families;
}

void ProcessMetrics::AppendProto(std::string &out) const {
  Read([&](const char *name, const char *help, MetricType type, double value) {
    AppendProtoFamily(out, name, help, type, value);
  });
}

void ProcessMetrics::AppendText(std::string &out) const {
  Read([&](const char *name, const char *help, MetricType type, double value) {
    AppendFamilyHead(out, name, help, type);
    AppendSample(out, name, {}, value);
  });
}
