// The listen addresses of the HTTP server: a comma-separated list of
//   PORT            every IPv4 interface
//   :PORT           every address, IPv4 and IPv6 (IPv4 only on a system
//                   without IPv6)
//   A.B.C.D:PORT    one IPv4 address
//   [IPV6]:PORT     one IPv6 address; [::] is every address of both
//                   families where the system allows it
//   HOST:PORT       every address the host name resolves to at start
//                   that an interface has (localhost: 127.0.0.1 and ::1)
// each optionally followed by "s", which asks for TLS.
#ifndef EXPORTER_WEB_LISTEN_ADDRESS_H_
#define EXPORTER_WEB_LISTEN_ADDRESS_H_

#include <sys/socket.h>

#include <string>
#include <vector>

// True when the system can make IPv6 sockets.
bool SystemHasIpv6();

struct ListenAddress {
  std::string text;  // as given, without the "s"
  std::string host;  // numeric address; empty: every interface
  int port = 0;
  bool ipv6 = false;
  bool everyFamily = false;  // bound as IPv6 without IPV6_V6ONLY: v4 and v6
  bool tls = false;          // asked for with "s"
  bool named = false;        // `host` is a name, not yet resolved
  std::string fromName;      // the name entry it was resolved from; or ""
};

// Parses `addresses`, resolving host names into one address each for what
// they resolve to; false with the reason (naming the address) when an
// address cannot be used: a bad port, an unknown suffix, a bad address, a
// name that does not resolve, IPv6 in a build without it, or "s" without
// TLS settings.
// `systemHasIpv6` decides what ":PORT" binds (see SystemHasIpv6).
bool ParseListen(const std::string &addresses, bool tlsConfigured,
                 std::vector<ListenAddress> &out, std::string &reason,
                 bool systemHasIpv6 = SystemHasIpv6());

// The "listening_ports" option for the addresses; every port gets "s" when
// TLS is on.
std::string CivetPorts(const std::vector<ListenAddress> &addresses, bool tls);

// The socket address of `address` in `out`: every interface is the
// wildcard of its family, or, with `loopback`, its loopback address.
// Returns its length; 0 when the host is not a numeric address.
socklen_t SocketAddressOf(const ListenAddress &address, bool loopback,
                          sockaddr_storage &out);

// Why the address cannot be bound now ("address in use", "permission
// denied", ...), found by binding it briefly; empty when it can be.
std::string BindProblem(const ListenAddress &address);

// Drops the addresses a host name resolved to that no interface of this
// host has (::1 where IPv6 is off on loopback), as long as the name keeps
// at least one, as node_exporter starts on the first address of a name that
// it can bind. Returns a line for each one dropped, for a warning. Other
// problems (an address in use) are left for the start to report.
std::vector<std::string> DropAbsent(std::vector<ListenAddress> &addresses);

// Drops the addresses that are one socket with an earlier one (the same
// address and port, "localhost:9100" and "127.0.0.1:9100" among them), as
// each socket is bound once. Returns a line for each one dropped, naming
// both, for a warning.
std::vector<std::string> DropDuplicates(std::vector<ListenAddress> &addresses);

// True, with the reason naming both, when two addresses cannot be bound
// together on one port: a family's every-address ("0.0.0.0:9100", or a
// dual-stack ":9100") beside another address of that family on the port.
bool FindOverlap(const std::vector<ListenAddress> &addresses,
                 std::string &reason);

// The address a listening TCP socket (one that systemd handed over) is
// bound to, as a ListenAddress ("0.0.0.0" or "::" for every interface);
// false when `fd` is not a listening TCP socket of IPv4 or IPv6.
bool AdoptedAddress(int fd, ListenAddress &out);

// "http://127.0.0.1:9100, http://[::]:9200" for a start-up line.
std::string DescribeListen(const std::vector<ListenAddress> &addresses,
                           bool tls);

#endif  // EXPORTER_WEB_LISTEN_ADDRESS_H_
