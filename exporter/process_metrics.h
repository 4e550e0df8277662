// ProcessMetrics: the standard process families that every Prometheus
// client library serves, with their names, help texts and meanings, read
// from /proc at each scrape:
//   process_cpu_seconds_total      user and system CPU time
//   process_resident_memory_bytes  resident set size
//   process_virtual_memory_bytes   virtual memory size
//   process_virtual_memory_max_bytes  the soft limit of the address space
//                                  (2^64-1 when unlimited, as client_golang
//                                  serves it)
//   process_open_fds               open file descriptors
//   process_max_fds                the soft limit of open descriptors
//   process_start_time_seconds     start time, seconds since the epoch
//   process_network_receive_bytes_total, process_network_transmit_bytes_total
//                                  IP bytes of the network namespace
// A value that cannot be read is left out. The network counters are read
// at most once per kNetworkInterval (the kernel prints its whole table of
// ~150 network counters for them, which costs more than the rest of a
// 10,000-family scrape's text); scrapes closer together than that share a
// reading. Everything comes from the
// process's own /proc entries and clocks, so the families are whole also
// where /proc shows processes only (systemd's ProcSubset=pid hides
// /proc/stat, whose boot time the client libraries read). AppendText
// writes the same families with no allocation.
#ifndef EXPORTER_PROCESS_METRICS_H_
#define EXPORTER_PROCESS_METRICS_H_

#include <prometheus/metric_family.h>
#include <prometheus/metric_type.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "exporter/web/text_collectable.h"

// Reads InOctets and OutOctets from the text of /proc/net/netstat: the
// first line that starts "IpExt: " names the fields, the line right after
// it, also "IpExt: ", holds their numbers, one each. False, leaving both
// untouched, for any other text: a numbers line of another length, a name
// given twice, a number that is not a whole one or does not fit 64 bits.
bool ParseIpExtOctets(const char *text, double &received, double &sent);

class ProcessMetrics : public TextCollectable {
 public:
  // Reads the time the system booted, once. `steady` gives seconds on a
  // clock that never steps (the monotonic clock by default).
  explicit ProcessMetrics(std::function<double()> steady = nullptr);

  static constexpr double kNetworkInterval = 1;

  std::vector<prometheus::MetricFamily> Collect() const override;
  void AppendText(std::string &out) const override;
  void AppendProto(std::string &out) const override;

 private:
  // Reads the values now and calls emit(name, help, type, value) for each
  // family that can be served, in serving order.
  template <typename Emit>
  void Read(const Emit &emit) const;

  // The network counters as last read (false: they could not be), when.
  bool Network(double &in, double &out) const;

  const double bootTime;  // seconds since the epoch; -1: unknown
  const std::function<double()> steady;
  mutable std::mutex networkLock;  // guards the four below
  mutable bool networkRead = false;
  mutable double networkAt = 0;  // on `steady`; valid once read
  mutable double received = 0, sent = 0;
};

#endif  // EXPORTER_PROCESS_METRICS_H_
