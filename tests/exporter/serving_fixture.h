// An exporter binary serving a monitor file on a free loopback port, for
// the integration tests.
#ifndef TESTS_EXPORTER_SERVING_FIXTURE_H_
#define TESTS_EXPORTER_SERVING_FIXTURE_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/exporter_process.h"
#include "tests/common/http_client.h"
#include "tests/common/temp_dir.h"

inline const std::string binary = EXPORTER_BINARY;

// The report of a successful start on 127.0.0.1:port.
inline std::string ServingLine(int items, int port,
                               const std::string &tls = "off",
                               const std::string &auth = "off") {
  return "Tarnwick Realtime Monitoring Prometheus Exporter info:\n\tServing " +
         std::to_string(items) + " items of monfile.mem on " +
         (tls == "on" ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(port) + " (TLS " + tls +
         ", basic auth " + auth + ").\n";
}

// An exporter serving a monitor file on a free loopback port.
// Tests run in parallel, so a port that was free may be taken by the time
// the exporter binds it: the exporter is started again on another port
// until the socket listening on the port belongs to our exporter.
class ServingFixture : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string> &extra, const std::string &bytes) {
    path = dir.Write("monfile.mem", bytes);
    for (int attempt = 0; attempt < 5; ++attempt) {
      port = FreeLoopbackPort();
      std::vector<std::string> args = {"-L",
                                       "127.0.0.1:" + std::to_string(port)};
      args.insert(args.end(), extra.begin(), extra.end());
      exporter =
          std::make_unique<Program>(binary, args, dir.path(), "exporter");
      if (WaitForListener(port) && !exporter->Wait(0.2) && IsOurs()) return;
      exporter.reset();
    }
    FAIL() << "the exporter did not start";
  }

  // True when the socket listening on the port is one of our exporter's
  // descriptors.
  bool IsOurs() {
    const std::string inode = ListenerInode(port);
    if (inode.empty()) return false;
    const std::string fdDir = "/proc/" + std::to_string(exporter->pid) + "/fd";
    char link[256];
    for (int fd = 0; fd < 1024; ++fd) {
      const std::string entry = fdDir + "/" + std::to_string(fd);
      const ssize_t n = readlink(entry.c_str(), link, sizeof(link) - 1);
      if (n <= 0) continue;
      link[n] = '\0';
      if (std::string(link) == "socket:[" + inode + "]") return true;
    }
    return false;
  }

  // The inode of the socket listening on 127.0.0.1:port, from /proc.
  static std::string ListenerInode(int port) {
    char wanted[16];
    std::snprintf(wanted, sizeof(wanted), ":%04X", port);
    std::string table = ReadWhole("/proc/net/tcp");
    size_t at = 0;
    while ((at = table.find('\n', at)) != std::string::npos) {
      ++at;
      const size_t eol = table.find('\n', at);
      const std::string line = table.substr(at, eol - at);
      char local[64], remote[64], state[8];
      unsigned long inode = 0;
      if (std::sscanf(line.c_str(),
                      "%*d: %63s %63s %7s %*s %*s %*s %*s %*s %lu", local,
                      remote, state, &inode) == 4 &&
          std::string(state) == "0A" &&
          std::string(local).find(wanted) != std::string::npos)
        return std::to_string(inode);
    }
    return "";
  }

  TempDir dir;
  std::string path;
  int port = 0;
  std::unique_ptr<Program> exporter;
};

// The value of the first sample line of `name` in an exposition, or "".
inline std::string Sample(const std::string &body, const std::string &name) {
  const size_t at = body.find("\n" + name + " ");
  if (at == std::string::npos) return "";
  const size_t start = at + name.size() + 2;
  return body.substr(start, body.find('\n', start) - start);
}

#endif  // TESTS_EXPORTER_SERVING_FIXTURE_H_
