// The listen addresses of the HTTP server, in civetweb's "listening_ports"
// syntax: a comma-separated list of [address:]port[s], where the address
// is a numeric IPv4 address (or [IPv6] where the build has IPv6), no
// address means every interface, and "s" asks for TLS.
#ifndef EXPORTER_LISTEN_ADDRESS_H_
#define EXPORTER_LISTEN_ADDRESS_H_

#include <string>
#include <vector>

struct ListenAddress {
  std::string text;  // as given, without the "s"
  std::string host;  // numeric address; empty: every interface
  int port = 0;
  bool ipv6 = false;
  bool tls = false;  // asked for with "s"
};

// Parses `addresses`; false with the reason (naming the address) when an
// address cannot be used: a bad port, an unknown suffix, a bad address,
// IPv6 in a build without it, or "s" without TLS settings.
bool ParseListen(const std::string &addresses, bool tlsConfigured,
                 std::vector<ListenAddress> &out, std::string &reason);

// The "listening_ports" option for the addresses; every port gets "s" when
// TLS is on.
std::string CivetPorts(const std::vector<ListenAddress> &addresses, bool tls);

// Why the address cannot be bound now ("address in use", "permission
// denied", ...), found by binding it briefly; empty when it can be.
std::string BindProblem(const ListenAddress &address);

// "127.0.0.1:9100, 0.0.0.0:9200" with the scheme for a start-up line.
std::string DescribeListen(const std::vector<ListenAddress> &addresses,
                           bool tls);

#endif  // EXPORTER_LISTEN_ADDRESS_H_
