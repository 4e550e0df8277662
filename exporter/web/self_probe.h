// Whether the HTTP front can still serve, for systemd's watchdog: a front
// whose accepting thread or workers are all stuck must let the watchdog
// fire, and one that strangers keep busy must not (a restart would hand
// them a button that restarts the exporter).
#ifndef EXPORTER_WEB_SELF_PROBE_H_
#define EXPORTER_WEB_SELF_PROBE_H_

#include <chrono>

#include "exporter/web/listen_address.h"
#include "exporter/web/web_front.h"

// True when a request ("HEAD /-/healthy", plain HTTP) to the loopback
// `address` is answered with any HTTP status within `timeout`.
bool FrontAnswers(const ListenAddress &address,
                  std::chrono::milliseconds timeout);

// Whether a front can serve, asked again and again (by the watchdog).
class FrontLiveness {
 public:
  explicit FrontLiveness(const WebFront &front)
      : front(front), last(front.Activity()) {}

  // True when the front's own port (WebFront::ProbeAddress) answers within
  // `timeout`, or, since the last time it was asked, the front accepted a
  // connection and a worker finished a request or a connection (a front
  // busy with others is alive; one whose accepting thread or workers are
  // stuck is not). Takes `timeout` when it is not answered.
  bool Serves(std::chrono::milliseconds timeout);

 private:
  const WebFront &front;
  FrontActivity last;  // when it was last asked
};

#endif  // EXPORTER_WEB_SELF_PROBE_H_
