// The server's own end of a test's loopback connection, taken from the
// server process (pidfd_getfd), so that a test can read its socket options
// and TCP counters as the server left them.
#ifndef TESTS_COMMON_SERVER_SOCKET_H_
#define TESTS_COMMON_SERVER_SOCKET_H_

#include <arpa/inet.h>
#include <linux/tcp.h>  // tcp_info with the data segment counts
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

// A duplicate of the descriptor of process `pid` whose IPv4 socket is
// connected to the local end of the test's socket `client`; -1 when there
// is none or it cannot be taken (the caller closes it).
inline int ServerEndOf(pid_t pid, int client) {
  sockaddr_in local{}, peer{};
  socklen_t size = sizeof(local);
  if (getsockname(client, reinterpret_cast<sockaddr *>(&local), &size) != 0)
    return -1;
  size = sizeof(peer);
  if (getpeername(client, reinterpret_cast<sockaddr *>(&peer), &size) != 0)
    return -1;
  // The server's end: its local port is the client's peer port, its remote
  // port the client's own, and it is established (a closed connection of
  // the same ports may linger in TIME_WAIT, with no socket behind it).
  char here[16], there[16];
  std::snprintf(here, sizeof(here), ":%04X", ntohs(peer.sin_port));
  std::snprintf(there, sizeof(there), ":%04X", ntohs(local.sin_port));
  const auto endsWith = [](const std::string &text, const char *end) {
    const std::string tail = end;
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  };
  std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
  std::string line, inode;
  while (inode.empty() && std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, mine, remote, state, skip;
    fields >> slot >> mine >> remote >> state;
    if (!endsWith(mine, here) || !endsWith(remote, there) || state != "01")
      continue;
    for (int i = 0; i < 5; ++i) fields >> skip;  // queues .. timeout
    fields >> inode;
  }
  if (inode.empty()) return -1;
  const std::string link = "socket:[" + inode + "]";
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
  char target[64];
  for (int fd = 0; fd < 4096; ++fd) {
    const ssize_t n = readlink((fds + std::to_string(fd)).c_str(), target,
                               sizeof(target) - 1);
    if (n <= 0 || std::string(target, static_cast<size_t>(n)) != link) continue;
    // Through syscall(): glibc's wrappers are not declared for C++.
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (process < 0) return -1;
    const int taken =
        static_cast<int>(syscall(SYS_pidfd_getfd, process, fd, 0));
    close(process);
    return taken;
  }
  return -1;
}

// The TCP counters of a socket; zeroed when they cannot be read.
inline struct tcp_info TcpInfo(int fd) {
  struct tcp_info info {};
  socklen_t size = sizeof(info);
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) info = {};
  return info;
}

#endif  // TESTS_COMMON_SERVER_SOCKET_H_
