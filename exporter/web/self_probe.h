// Whether the HTTP front still answers: a request of the exporter's own to
// one of its listening addresses, for systemd's watchdog (a front whose
// workers are all stuck must not keep telling systemd that it is alive).
#ifndef EXPORTER_WEB_SELF_PROBE_H_
#define EXPORTER_WEB_SELF_PROBE_H_

#include <chrono>

#include "exporter/web/listen_address.h"

// True when a request ("HEAD /-/healthy") to `address` (every interface:
// loopback) is answered with any HTTP status within `timeout`: 200, or
// 401 where credentials are needed, both show a serving front. Over TLS
// when `tls`; the server's certificate is not checked (the exporter talks
// to itself).
bool FrontAnswers(const ListenAddress &address, bool tls,
                  std::chrono::milliseconds timeout);

#endif  // EXPORTER_WEB_SELF_PROBE_H_
