/*
 * Turns a comma-separated list into ListenAddress entries, resolving a host name into one entry
 * for each numeric address it has. Other functions work on such a list: they take out repeated or
 * absent addresses, find entries that claim the same port, and write the list as civetweb's port
 * string or as URLs. Single entries can be turned into a sockaddr and tried with a bind, or read
 * back from a socket that already listens. After ParseListen has succeeded each host is numeric or
 * empty, and an empty one stands for every IPv4 address; the later functions rely on that.
 */
#include "exporter/web/listen_address.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// civetweb's feature bit for IPv6.
constexpr unsigned kFeatureIpv6 = 8;

// Splits one address: the branches set the host and leave the port and suffix in `rest`. With TLS
// configured, "[::1]:9100s" gives host "::1", port 9100 and tls. A bare "9100" enters no branch
// and keeps the empty host. On failure `out` may be half filled.
bool ParseOne(const std::string &text, bool tlsConfigured, bool systemHasIpv6,
              ListenAddress &out, std::string &reason) {
  const std::string named = "listen address \"" + text + "\": ";
  out = ListenAddress();
  std::string rest = text;
  if (rest.empty()) {
    reason = "empty listen address.";
    return false;
  }
  if (rest[0] == '[') {
    const size_t close = rest.find("]:");
    if (close == std::string::npos) {
      reason = named + "an IPv6 address needs the form [address]:port.";
      return false;
    }
    out.ipv6 = true;
    out.host = rest.substr(1, close - 1);
    rest = rest.substr(close + 2);
    if (mg_check_feature(kFeatureIpv6) == 0) {
      reason = named + "IPv6 is not available in this build.";
      return false;
    }
    in6_addr v6;
    if (inet_pton(AF_INET6, out.host.c_str(), &v6) != 1) {
      reason = named + "\"" + out.host + "\" is not a numeric IPv6 address.";
      return false;
    }
    // "[::]" is treated as a dual-stack socket, which takes IPv4 too.
    out.everyFamily = IN6_IS_ADDR_UNSPECIFIED(&v6);
  } else if (rest.find(':') != rest.rfind(':')) {
    // An IPv6 address without its brackets ("::1:9100"): where it ends and
    // the port starts cannot be told, as Go's SplitHostPort says.
    const std::string host = rest.substr(0, rest.rfind(':'));
    reason = named + "an IPv6 address needs brackets: [" + host + "]" +
             rest.substr(rest.rfind(':')) + ".";
    return false;
  } else if (rest[0] == ':') {
    // Every address: both families where the system has IPv6.
    rest = rest.substr(1);
    // Without IPv6 the host stays empty, so ":9100" then means the same as "9100".
    out.ipv6 = out.everyFamily = systemHasIpv6;
    if (out.ipv6) out.host = "::";
  } else if (const size_t colon = rest.rfind(':'); colon != std::string::npos) {
    out.host = rest.substr(0, colon);
    rest = rest.substr(colon + 1);
    in_addr v4;
    if (inet_pton(AF_INET, out.host.c_str(), &v4) != 1) {
      // A host name: resolved by the caller.
      if (out.host.empty() ||
          out.host.find_first_of("[]") != std::string::npos) {
        reason = named + "\"" + out.host + "\" is not an address.";
        return false;
      }
      out.named = true;
    }
  }
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
    ++digits;
  // At most five digits reach std::stoi, so it cannot overflow: "70000" is converted and then
  // refused by the range check, "123456" is refused here.
  if (digits == 0 || digits > 5) {
    reason = named + "bad port (a number from 1 to 65535).";
    return false;
  }
  out.port = std::stoi(rest.substr(0, digits));
  if (out.port < 1 || out.port > 65535) {
    reason = named + "bad port " + rest.substr(0, digits) +
             " (a number from 1 to 65535).";
    return false;
  }
  // Whatever follows the digits is the suffix, so "9100x" is reported as an unknown suffix and not
  // as a bad port.
  const std::string suffix = rest.substr(digits);
  if (suffix == "s") {
    out.tls = true;
    if (!tlsConfigured) {
      reason = named +
               "the \"s\" suffix needs tls_server_config in a web "
               "configuration (-w).";
      return false;
    }
  } else if (!suffix.empty()) {
    reason = named + "unknown suffix \"" + suffix + "\" (only \"s\", for TLS).";
    return false;
  }
  // The text is kept without the "s": "localhost:9100s" becomes "localhost:9100", which later
  // messages quote.
  out.text = text.substr(0, text.size() - suffix.size());
  return true;
}

}  // namespace

// Asks the kernel by opening a socket of the family; this does not tell whether an interface has
// an IPv6 address.
bool SystemHasIpv6() {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Every address a host name resolves to, as numeric listen addresses
// like `named` (IPv6 ones only where the system has IPv6); false with the
// resolver's reason.
bool Resolve(const ListenAddress &named, bool systemHasIpv6,
             std::vector<ListenAddress> &out, std::string &reason) {
  addrinfo hints{};
  hints.ai_family = systemHasIpv6 ? AF_UNSPEC : AF_INET;
  // With the socket type fixed, the resolver does not repeat each address for datagram and raw
  // sockets.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  const int failed = getaddrinfo(named.host.c_str(), nullptr, &hints, &found);
  if (failed != 0) {
    reason = "listen address \"" + named.text + "\": cannot resolve \"" +
             named.host + "\": " + gai_strerror(failed) + ".";
    return false;
  }
  // Repeats are looked for only among this name's own results, from `before` on; those shared with
  // earlier list items are left for DropDuplicates.
  const size_t before = out.size();
  for (const addrinfo *a = found; a != nullptr; a = a->ai_next) {
    // The copy carries over the name's port and tls; only what depends on the address is changed.
    ListenAddress address = named;
    address.named = false;
    // A non-empty fromName marks an entry as resolved, which DropAbsent needs to tell it from an
    // address given as a number.
    address.fromName = named.text;
    char text[INET6_ADDRSTRLEN] = "";
    if (a->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_addr,
                text, sizeof(text));
    } else if (a->ai_family == AF_INET6 && mg_check_feature(kFeatureIpv6)) {
      inet_ntop(AF_INET6,
                &reinterpret_cast<sockaddr_in6 *>(a->ai_addr)->sin6_addr, text,
                sizeof(text));
      address.ipv6 = true;
    } else {
      continue;
    }
    address.host = text;
    bool seen = false;
    for (size_t i = before; i < out.size(); ++i)
      seen =
          seen || (out[i].host == address.host && out[i].ipv6 == address.ipv6);
    if (!seen) out.push_back(address);
  }
  freeaddrinfo(found);
  // The lookup can succeed and still add nothing, when each result was of a family that is skipped
  // above.
  if (out.size() > before) return true;
  reason = "listen address \"" + named.text + "\": \"" + named.host +
           "\" has no address this system can listen on.";
  return false;
}

// Reads the list from left to right and stops at the first bad item, leaving in `out` those before
// it. An empty string or a trailing comma gives an empty item, which is refused.
bool ParseListen(const std::string &addresses, bool tlsConfigured,
                 std::vector<ListenAddress> &out, std::string &reason,
                 bool systemHasIpv6) {
  out.clear();
  size_t at = 0;
  for (;;) {
    const size_t comma = addresses.find(',', at);
    ListenAddress address;
    // For the last item `comma` is npos, and the huge count that results makes substr take all
    // that is left.
    if (!ParseOne(addresses.substr(at, comma - at), tlsConfigured,
                  systemHasIpv6, address, reason))
      return false;
    if (!address.named)
      out.push_back(address);
    else if (!Resolve(address, systemHasIpv6, out, reason))
      return false;
    if (comma == std::string::npos) return true;
    at = comma + 1;
  }
}

namespace {

// True when `a` takes every address of its family on its port (and, as a
// dual-stack socket, of IPv4 too).
bool EveryAddress(const ListenAddress &a) {
  return a.host.empty() || a.host == "0.0.0.0" || a.host == "::" ||
         a.everyFamily;
}

// `a` as one socket: its numeric address and port ("[::]:9100" for a
// dual-stack one, "0.0.0.0:9100" for every IPv4 address).
std::string SocketOf(const ListenAddress &a) {
  const std::string host =
      a.host.empty() ? "0.0.0.0" : (a.ipv6 ? "[" + a.host + "]" : a.host);
  return host + ":" + std::to_string(a.port);
}

std::string Named(const ListenAddress &a) {
  return "\"" + (a.fromName.empty() ? a.text : a.fromName) + "\"";
}

}  // namespace

// Keeps the first entry of each socket, in the order given, and returns one message for each entry
// taken out. Two names that resolve to the same address and port end up as one entry.
std::vector<std::string> DropDuplicates(std::vector<ListenAddress> &addresses) {
  std::vector<std::string> dropped;
  std::vector<ListenAddress> kept;
  for (const ListenAddress &a : addresses) {
    // Points into `kept`, which does not grow while the pointer is in use.
    const ListenAddress *first = nullptr;
    for (const ListenAddress &k : kept)
      if (first == nullptr && SocketOf(k) == SocketOf(a)) first = &k;
    if (first == nullptr) {
      kept.push_back(a);
      continue;
    }
    dropped.push_back("listen address " + Named(a) + ": " + SocketOf(a) +
                      " is served once: " + Named(*first) + " names it too");
  }
  addresses.swap(kept);
  return dropped;
}

// Reports the first pair of which one entry covers the other. Two equal entries for a single
// address are not found here, as neither is an every-address socket; DropDuplicates removes those.
bool FindOverlap(const std::vector<ListenAddress> &addresses,
                 std::string &reason) {
  // A family's every-address socket takes the port of each address of that
  // family; a dual-stack one of both families.
  const auto covers = [](const ListenAddress &wide,
                         const ListenAddress &other) {
    return EveryAddress(wide) && wide.port == other.port &&
           (wide.everyFamily || wide.ipv6 == other.ipv6);
  };
  for (size_t i = 0; i < addresses.size(); ++i)
    for (size_t j = i + 1; j < addresses.size(); ++j) {
      const bool first = covers(addresses[i], addresses[j]);
      if (!first && !covers(addresses[j], addresses[i])) continue;
      // The wide entry may come second in the list; the message names the pair in list order but
      // explains it from the wide one.
      const ListenAddress &wide = first ? addresses[i] : addresses[j];
      const ListenAddress &other = first ? addresses[j] : addresses[i];
      reason =
          "listen addresses " + Named(addresses[i]) + " and " +
          Named(addresses[j]) + " overlap: " + SocketOf(wide) + " takes port " +
          std::to_string(wide.port) + " of every " +
          (wide.everyFamily ? "address"
                            : (wide.ipv6 ? "IPv6 address" : "IPv4 address")) +
          ", so " + Named(other) +
          " cannot be bound beside it; give one of them.";
      return true;
    }
  return false;
}

std::string CivetPorts(const std::vector<ListenAddress> &addresses, bool tls) {
  std::string ports;
  for (const ListenAddress &a : addresses) {
    if (!ports.empty()) ports += ",";
    // civetweb's "+PORT" is one IPv6 socket that takes IPv4 as well.
    if (a.everyFamily)
      ports.append("+").append(std::to_string(a.port));
    else if (a.host.empty())
      ports += std::to_string(a.port);
    else if (a.ipv6)
      ports += "[" + a.host + "]:" + std::to_string(a.port);
    else
      ports += a.host + ":" + std::to_string(a.port);
    if (tls) ports += "s";
  }
  return ports;
}

socklen_t SocketAddressOf(const ListenAddress &address, bool loopback,
                          sockaddr_storage &out) {
  out = sockaddr_storage{};
  const bool every =
      address.host.empty() || address.host == "0.0.0.0" || address.host == "::";
  if (address.ipv6) {
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&out);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(address.port));
    const char *host = every ? (loopback ? "::1" : "::") : address.host.c_str();
    return inet_pton(AF_INET6, host, &v6->sin6_addr) == 1 ? sizeof(*v6) : 0;
  }
  auto *v4 = reinterpret_cast<sockaddr_in *>(&out);
  v4->sin_family = AF_INET;
  v4->sin_port = htons(static_cast<uint16_t>(address.port));
  const char *host =
      every ? (loopback ? "127.0.0.1" : "0.0.0.0") : address.host.c_str();
  return inet_pton(AF_INET, host, &v4->sin_addr) == 1 ? sizeof(*v4) : 0;
}

// Tries the address with a socket of its own, which is closed again without listening. An empty
// result means that the bind worked at that moment; another process can still take the port
// afterwards.
std::string BindProblem(const ListenAddress &address) {
  const int family = address.ipv6 ? AF_INET6 : AF_INET;
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::strerror(errno);
  const int on = 1;
  // As civetweb binds: address reuse on, so a port in TIME_WAIT is fine.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  // Only a dual-stack entry takes IPv4 as well; any other IPv6 socket is kept to its family, so
  // that an IPv4 one can share the port.
  const int v6only = address.everyFamily ? 0 : 1;
  if (address.ipv6)
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof(v6only));
  sockaddr_storage storage{};
  const socklen_t size = SocketAddressOf(address, false, storage);
  std::string problem;
  if (bind(fd, reinterpret_cast<sockaddr *>(&storage), size) != 0) {
    switch (errno) {
      case EADDRINUSE:
        problem = "address in use";
        break;
      case EADDRNOTAVAIL:
        problem = "no interface has this address";
        break;
      case EACCES:
        problem = "permission denied (ports below 1024 need privilege)";
        break;
      default:
        problem = std::strerror(errno);
    }
  }
  // Closed only after errno has been read, since close may change it.
  close(fd);
  return problem;
}

std::vector<std::string> DropAbsent(std::vector<ListenAddress> &addresses) {
  std::vector<bool> absent(addresses.size(), false);
  // The text compared here must stay the same as the one BindProblem gives for EADDRNOTAVAIL.
  for (size_t i = 0; i < addresses.size(); ++i)
    absent[i] = !addresses[i].fromName.empty() &&
                BindProblem(addresses[i]) == "no interface has this address";
  std::vector<std::string> dropped;
  std::vector<ListenAddress> kept;
  for (size_t i = 0; i < addresses.size(); ++i) {
    bool nameKeepsOne = false;
    for (size_t j = 0; j < addresses.size(); ++j)
      nameKeepsOne = nameKeepsOne || (!absent[j] && addresses[j].fromName ==
                                                        addresses[i].fromName);
    if (!absent[i] || !nameKeepsOne) {
      kept.push_back(addresses[i]);
      continue;
    }
    const ListenAddress &a = addresses[i];
    dropped.push_back("listen address \"" + a.fromName +
                      "\": " + (a.ipv6 ? "[" + a.host + "]" : a.host) + ":" +
                      std::to_string(a.port) +
                      " skipped: no interface has this address");
  }
  addresses.swap(kept);
  return dropped;
}

// Describes a socket that is already open, and accepts only a stream socket in the listening
// state. The descriptor stays open whatever the result, so closing it remains the caller's task.
bool AdoptedAddress(int fd, ListenAddress &out) {
  int type = 0, listening = 0;
  socklen_t size = sizeof(type);
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 ||
      type != SOCK_STREAM)
    return false;
  // getsockopt and getsockname write the length back, so it is set again before each call.
  size = sizeof(listening);
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 ||
      listening == 0)
    return false;
  sockaddr_storage storage{};
  size = sizeof(storage);
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &size) != 0)
    return false;
  char text[INET6_ADDRSTRLEN] = "";
  out = ListenAddress();
  if (storage.ss_family == AF_INET) {
    const auto *v4 = reinterpret_cast<const sockaddr_in *>(&storage);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text));
    out.port = ntohs(v4->sin_port);
  } else if (storage.ss_family == AF_INET6) {
    const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&storage);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text));
    out.port = ntohs(v6->sin6_port);
    out.ipv6 = true;
  } else {
    return false;
  }
  out.host = text;
  // Built in the form that ParseOne reads, with brackets around IPv6, so that Named can quote it
  // like a configured address.
  out.text = (out.ipv6 ? "[" + out.host + "]" : out.host) + ":" +
             std::to_string(out.port);
  return true;
}

std::string DescribeListen(const std::vector<ListenAddress> &addresses,
                           bool tls) {
  std::string text;
  for (const ListenAddress &a : addresses) {
    if (!text.empty()) text += ", ";
    text += tls ? "https://" : "http://";
    if (a.host.empty())
      text += "0.0.0.0";
    else
      text += a.ipv6 ? "[" + a.host + "]" : a.host;
    text.append(":").append(std::to_string(a.port));
  }
  return text;
}
