// systemd's watchdog against the real exporter, in the deployments
// operators use: it pings while the front can serve a scraper (whatever
// client certificates, rate limit or listen family it is set up with, and
// on hosts whose loopback has no IPv6), never while the front's threads
// are stopped; and socket activation serves on the handed socket alone.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/exporter_process.h"
#include "tests/common/http_client.h"
#include "tests/common/kept_connection.h"
#include "tests/common/notify_socket.h"
#include "tests/common/temp_dir.h"
#include "tests/exporter/certificates.h"
#include "tests/exporter/serving_fixture.h"
#include "tests/monitor/entry_builder.h"

namespace {

constexpr long kTwoSeconds = 2000000;  // WATCHDOG_USEC: a ping a second

std::string SmallFile() {
  return EntryBuilder().Integer(2, 0, "rt.a", 1).Terminator().bytes;
}

// The exporter started by systemd with a watchdog: a notification socket
// of its own, the environment set only while it starts.
struct Watched {
  Watched(const TempDir &dir, const std::string &name,
          const std::vector<std::string> &args, long watchdogUsec,
          const std::string &program = binary)
      : notify(dir.File(name + ".notify"), watchdogUsec),
        exporter(program, args, dir.path(), name) {
    NotifySocket::Unset();
  }
  NotifySocket notify;
  Program exporter;
};

// Stops the threads of process `pid` with the given names (ptrace: seized
// and interrupted, as a debugger stops them) until destroyed.
class StoppedThreads {
 public:
  StoppedThreads(pid_t pid, const std::set<std::string> &names) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const std::string &entry : Entries(tasks)) {
      std::string comm = ReadWhole(tasks + "/" + entry + "/comm");
      while (!comm.empty() && comm.back() == '\n') comm.pop_back();
      if (names.count(comm) == 0) continue;
      const pid_t tid = std::atoi(entry.c_str());
      if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) continue;
      ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr);
      int status = 0;
      waitpid(tid, &status, __WALL);
      stopped.push_back(tid);
    }
  }
  StoppedThreads(const StoppedThreads &) = delete;
  ~StoppedThreads() {
    for (const pid_t tid : stopped) ptrace(PTRACE_DETACH, tid, nullptr, 0);
  }
  size_t Count() const { return stopped.size(); }

 private:
  static std::vector<std::string> Entries(const std::string &folder) {
    std::vector<std::string> names;
    const Finished r = RunToEnd("/bin/ls", {folder}, "/");
    size_t at = 0;
    for (size_t end; (end = r.out.find('\n', at)) != std::string::npos;
         at = end + 1)
      names.push_back(r.out.substr(at, end - at));
    return names;
  }
  std::vector<pid_t> stopped;
};

// The calling thread in a network namespace of its own, whose loopback is
// up with IPv4 only (as on a host with net.ipv6.conf.all.disable_ipv6=1),
// until destroyed; what it starts meanwhile lives there too.
class Ipv4OnlyHost {
 public:
  Ipv4OnlyHost() {
    original = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original < 0 || unshare(CLONE_NEWNET) != 0) return;
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    std::strcpy(lo.ifr_name, "lo");
    lo.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    const bool up = ioctl(sock, SIOCSIFFLAGS, &lo) == 0;
    close(sock);
    made = up && Write("/proc/sys/net/ipv6/conf/all/disable_ipv6", "1") &&
           Write("/proc/sys/net/ipv6/conf/lo/disable_ipv6", "1");
  }
  Ipv4OnlyHost(const Ipv4OnlyHost &) = delete;
  ~Ipv4OnlyHost() {
    if (original >= 0) {
      setns(original, CLONE_NEWNET);
      close(original);
    }
  }
  bool Made() const { return made; }

 private:
  static bool Write(const char *path, const char *text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    const bool done = fd >= 0 && write(fd, text, std::strlen(text)) ==
                                     static_cast<ssize_t>(std::strlen(text));
    if (fd >= 0) close(fd);
    return done;
  }
  int original = -1;
  bool made = false;
};

// Whether ::1 can be reached here.
bool SystemHasIpv6Loopback() {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_addr = in6addr_loopback;
  const bool can =
      fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof(any)) == 0;
  if (fd >= 0) close(fd);
  return can;
}

// A listening socket of a process, as /proc shows it.
struct Listener {
  bool ipv6 = false;
  std::string address;  // numeric
  int port = 0;
};

// The TCP sockets process `pid` listens on, from its network namespace's
// tables and its descriptors.
std::vector<Listener> ListenersOf(pid_t pid) {
  std::set<std::string> inodes;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (int fd = 0; fd < 4096; ++fd) {
    char link[128];
    const std::string entry = fds + "/" + std::to_string(fd);
    const ssize_t n = readlink(entry.c_str(), link, sizeof(link) - 1);
    if (n <= 0) continue;
    link[n] = '\0';
    if (std::strncmp(link, "socket:[", 8) == 0)
      inodes.insert(std::string(link + 8, std::strlen(link) - 9));
  }
  std::vector<Listener> found;
  for (const bool ipv6 : {false, true}) {
    const std::string table = ReadWhole("/proc/" + std::to_string(pid) +
                                        "/net/tcp" + (ipv6 ? "6" : ""));
    size_t at = table.find('\n');
    while (at != std::string::npos && at + 1 < table.size()) {
      const size_t eol = table.find('\n', at + 1);
      const std::string line = table.substr(at + 1, eol - at - 1);
      at = eol;
      char local[64], state[8];
      unsigned long inode = 0;
      if (std::sscanf(line.c_str(), "%*d: %63s %*s %7s %*s %*s %*s %*s %*s %lu",
                      local, state, &inode) != 3 ||
          std::string(state) != "0A" ||
          inodes.count(std::to_string(inode)) == 0)
        continue;
      // "0100007F:1F90": the address as the kernel stores it, in hex.
      const std::string text(local);
      const size_t colon = text.find(':');
      Listener l;
      l.ipv6 = ipv6;
      l.port =
          static_cast<int>(std::stoul(text.substr(colon + 1), nullptr, 16));
      unsigned char bytes[16] = {};
      for (size_t i = 0; i < colon / 8; ++i) {
        const uint32_t word = static_cast<uint32_t>(
            std::stoul(text.substr(i * 8, 8), nullptr, 16));
        std::memcpy(bytes + i * 4, &word, 4);
      }
      char readable[INET6_ADDRSTRLEN];
      inet_ntop(ipv6 ? AF_INET6 : AF_INET, bytes, readable, sizeof(readable));
      l.address = readable;
      found.push_back(l);
    }
  }
  return found;
}

// GET /metrics on a listener (its wildcard through loopback): the status.
int MetricsStatus(const Listener &l) {
  const bool any = l.address == "0.0.0.0" || l.address == "::";
  const bool v4 = !l.ipv6 || (any && !SystemHasIpv6Loopback());
  sockaddr_storage where{};
  socklen_t size = 0;
  if (v4) {
    auto *in = reinterpret_cast<sockaddr_in *>(&where);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<uint16_t>(l.port));
    inet_pton(AF_INET, any ? "127.0.0.1" : l.address.c_str(), &in->sin_addr);
    size = sizeof(sockaddr_in);
  } else {
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&where);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(l.port));
    inet_pton(AF_INET6, any ? "::1" : l.address.c_str(), &in6->sin6_addr);
    size = sizeof(sockaddr_in6);
  }
  const int fd = socket(where.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<sockaddr *>(&where), size) != 0) {
    close(fd);
    return -1;
  }
  return HttpGetOn(fd, "/metrics").status;
}

// Every setting that stands between a client and the front: client
// certificates in each mode, and a rate limit with one token an hour. The
// watchdog pings for each about every second, and its probe takes no token
// and is counted nowhere.
TEST(WatchdogTest, PingsWhateverTheFrontAsksOfClients) {
  TempDir dir;
  dir.Write("monfile.mem", SmallFile());
  const Certificates certs(dir);
  const std::string password = BcryptHash("s3cret", dir.path());
  struct Case {
    std::string name, config;
  };
  std::vector<Case> cases = {
      {"plain", ""},
      {"limited", "basic_auth_users:\n  prometheus: " + password +
                      "\nrate_limit:\n  interval: 1h\n  burst: 1\n"},
  };
  for (const char *mode :
       {"NoClientCert", "RequestClientCert", "RequireAnyClientCert",
        "VerifyClientCertIfGiven", "RequireAndVerifyClientCert"})
    cases.push_back(
        {mode, certs.ServerBlock() + "  client_auth_type: " + mode + "\n" +
                   (std::string(mode) == "NoClientCert"
                        ? ""
                        : "  client_ca_file: " + certs.Path("ca.pem") + "\n")});
  // All at once: each pings on its own.
  std::vector<std::unique_ptr<Watched>> running;
  std::vector<int> ports;
  for (const Case &c : cases) {
    ports.push_back(FreeLoopbackPort());
    std::vector<std::string> args = {
        "-L", "127.0.0.1:" + std::to_string(ports.back()), "monfile.mem"};
    if (!c.config.empty()) {
      dir.Write(c.name + ".yml", c.config);
      args.insert(args.begin(), {"-w", c.name + ".yml"});
    }
    running.push_back(
        std::make_unique<Watched>(dir, c.name, args, kTwoSeconds));
  }
  // Each says it is ready (however long a start takes here: under a
  // sanitizer, seven at once take seconds), then pings: about five in the
  // five seconds after the last is ready; three leave room for a slow one.
  std::vector<NotifySocket::Heard> heard(cases.size());
  for (size_t i = 0; i < cases.size(); ++i)
    heard[i] = running[i]->notify.Listen(60, 1);
  sleep(5);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const NotifySocket::Heard later = running[i]->notify.Listen(0.3);
    EXPECT_EQ(heard[i].ready + later.ready, 1) << running[i]->exporter.Err();
    EXPECT_GE(later.pings, 3) << running[i]->exporter.Err();
  }
  // Five seconds of probes left the one token to the scraper, and counted
  // no refusal.
  const Finished scrape =
      Shell("curl -s --max-time 20 -u prometheus:s3cret http://127.0.0.1:" +
                std::to_string(ports[1]) + "/metrics",
            dir.path());
  EXPECT_EQ(Sample(scrape.out, "viz_exporter_requests_rate_limited_total"), "0")
      << scrape.out;
  EXPECT_EQ(Sample(scrape.out, "viz_exporter_scrapes_refused_total"), "0");
}

// A scraper every 2.05 s against a rate limit of one token every 2 s, with
// the watchdog on: the probe must not take the scraper's tokens.
TEST(WatchdogTest, AScraperJustInsideTheRateLimitGetsEveryScrape) {
  TempDir dir;
  dir.Write("monfile.mem", SmallFile());
  dir.Write("web.yml", "rate_limit:\n  interval: 2s\n  burst: 1\n");
  const int port = FreeLoopbackPort();
  Watched watched(dir, "exporter",
                  {"-w", "web.yml", "-L", "127.0.0.1:" + std::to_string(port),
                   "monfile.mem"},
                  kTwoSeconds);
  ASSERT_TRUE(WaitForListener(port)) << watched.exporter.Err();
  for (int i = 0; i < 10; ++i) {
    usleep(2050000);
    EXPECT_EQ(HttpGet(port, "/metrics").status, 200) << "scrape " << i;
  }
  EXPECT_GE(watched.notify.Listen(0.3).pings, 10);
}

// Stopped as a wedged process stops (as a debugger stops threads): with
// the accepting thread, the workers, or both stopped, the watchdog gets no
// ping, also while the workers still answer a client kept connected from
// before; once the threads run again, it does.
TEST(WatchdogTest, NoPingWhileTheFrontsThreadsAreStopped) {
  TempDir dir;
  dir.Write("monfile.mem", SmallFile());
  const int port = FreeLoopbackPort();
  Watched watched(dir, "exporter",
                  {"-L", "127.0.0.1:" + std::to_string(port), "monfile.mem"},
                  1000000);
  ASSERT_GE(watched.notify.Listen(20, 2).pings, 2) << watched.exporter.Err();
  const struct {
    const char *what;
    std::set<std::string> threads;
    bool clientMeanwhile;  // the workers can still answer one
  } cases[] = {
      {"the accepting thread", {"civetweb-master"}, true},
      {"the workers", {"civetweb-worker"}, false},
      {"all of the front", {"civetweb-master", "civetweb-worker"}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    KeptConnection client(ConnectLoopback(port));
    ASSERT_EQ(client.Request("GET", "/-/healthy").status, 200);
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::thread asking;
    {
      const StoppedThreads stopped(watched.exporter.pid, c.threads);
      if (stopped.Count() == 0) GTEST_SKIP() << "cannot stop threads here";
      if (c.clientMeanwhile)
        asking = std::thread([&] {
          while (!stop && client.Request("GET", "/-/healthy").status == 200) {
            ++answered;
            usleep(50000);
          }
        });
      // A check may still see what the front did before the stop (each
      // looks back to the one before it, half an interval): one beat.
      watched.notify.Listen(1.0);
      EXPECT_EQ(watched.notify.Listen(2.0).pings, 0);
      stop = true;
      if (asking.joinable()) asking.join();
    }
    if (c.clientMeanwhile) {
      EXPECT_GT(answered.load(), 10);
    }
    EXPECT_GE(watched.notify.Listen(5, 2).pings, 2);
  }
  EXPECT_EQ(HttpGet(port, "/metrics").status, 200);
}

// On a host whose loopback has no IPv6 (a common hardening): the packaged
// "-L :P" and a handed dual-stack socket (the packaged .socket) both serve
// IPv4 scrapes, and the watchdog pings.
TEST(WatchdogTest, PingsOnAHostWithoutIpv6Loopback) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  TempDir dir;
  dir.Write("monfile.mem", SmallFile());
  const Ipv4OnlyHost host;
  ASSERT_TRUE(host.Made()) << "no network namespace could be made";
  ASSERT_FALSE(SystemHasIpv6Loopback());
  const std::string notifyPath = dir.File("activated.notify");
  struct Case {
    const char *what;
    std::string program;
    std::vector<std::string> args;
  } cases[] = {
      {"-L :P", binary, {"-L", ":9786", "monfile.mem"}},
      {"socket activation of [::]:P",
       "/usr/bin/systemd-socket-activate",
       {"-l", "9786", "-E", "NOTIFY_SOCKET=" + notifyPath, "-E",
        "WATCHDOG_USEC=" + std::to_string(kTwoSeconds), binary,
        "--web.systemd-socket", "monfile.mem"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (access(c.program.c_str(), X_OK) != 0) continue;
    // The namespace is the test's alone: the package's own port is free.
    Watched watched(dir, "activated", c.args, kTwoSeconds, c.program);
    ASSERT_TRUE(WaitForListener(9786)) << watched.exporter.Err();
    EXPECT_EQ(HttpGet(9786, "/metrics").status, 200) << watched.exporter.Err();
    const NotifySocket::Heard heard = watched.notify.Listen(5);
    EXPECT_EQ(heard.ready, 1) << watched.exporter.Err();
    EXPECT_GE(heard.pings, 3) << watched.exporter.Err();
  }
}

// Under socket activation, on the host's network and on one without IPv6
// loopback, the handed socket is the only one of the exporter's that
// serves the metrics; with a watchdog its own port answers only /-/healthy.
TEST(WatchdogTest, SocketActivationServesTheHandedSocketAlone) {
  if (access("/usr/bin/systemd-socket-activate", X_OK) != 0)
    GTEST_SKIP() << "systemd-socket-activate is not installed";
  TempDir dir;
  dir.Write("monfile.mem", SmallFile());
  for (const bool ipv4Only : {false, true}) {
    SCOPED_TRACE(ipv4Only ? "without IPv6 loopback" : "on the host");
    if (ipv4Only && geteuid() != 0) continue;
    std::unique_ptr<Ipv4OnlyHost> host;
    if (ipv4Only) host = std::make_unique<Ipv4OnlyHost>();
    const int port = ipv4Only ? 9786 : FreeLoopbackPort();
    const std::string notifyPath = dir.File("handed.notify");
    Watched watched(
        dir, "handed",
        {"-l", (ipv4Only ? "" : "127.0.0.1:") + std::to_string(port), "-E",
         "NOTIFY_SOCKET=" + notifyPath, "-E",
         "WATCHDOG_USEC=" + std::to_string(kTwoSeconds), binary,
         "--web.systemd-socket", "monfile.mem"},
        kTwoSeconds, "/usr/bin/systemd-socket-activate");
    ASSERT_TRUE(WaitForListener(port)) << watched.exporter.Err();
    ASSERT_EQ(HttpGet(port, "/metrics").status, 200);  // the exporter starts
    ASSERT_GE(watched.notify.Listen(10, 1).pings, 1) << watched.exporter.Err();
    // The exporter itself: the activator's process, once it executed it.
    const std::vector<Listener> listeners = ListenersOf(watched.exporter.pid);
    ASSERT_EQ(listeners.size(), 2u) << "the handed socket and the probe's";
    int serving = 0;
    for (const Listener &l : listeners) {
      SCOPED_TRACE(l.address + ":" + std::to_string(l.port));
      const int status = MetricsStatus(l);
      if (l.port == port) {
        EXPECT_EQ(status, 200);
        ++serving;
      } else {
        EXPECT_EQ(status, 404);
        EXPECT_TRUE(l.address == "127.0.0.1" || l.address == "::1");
      }
    }
    EXPECT_EQ(serving, 1);
  }
}

}  // namespace
