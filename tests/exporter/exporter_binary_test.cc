// The real exporter binary, started on a free port on 127.0.0.1 and
// scraped over HTTP.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "exporter/legal_text.h"
#include "tests/common/exporter_process.h"
#include "tests/common/http_client.h"
#include "tests/monitor/entry_builder.h"
#include "tests/common/temp_dir.h"

namespace {

const std::string binary = EXPORTER_BINARY;
const std::string heading =
    "Tarnwick Realtime Monitoring Prometheus Exporter error:\n";
const std::string usageLine =
    "zidev-prometheus-exporter [ -h [ -l ] ] [ -V ] [ -L port ] [ monfile.mem ]";
const std::string usageText =
    "Usage:\n\n    vxmon-prometheus-exporter [ -h [ -l ] ] [ -V ] [ -L port ] "
    "[ monfile.mem ]\n\n    Options:\n\t-h\t\tprint this message\n\t-h -l\t\t"
    "print this message and legal information\n\t-V\t\tprint version\n\t-L "
    "port\t\tport on which to start the HTTP server\n\n    The single "
    "argument provided to vxmon-prometheus-exporter is\n    the path to "
    "VIZ's rt.monitorfile shared memory file (defaults\n    to monfile.mem "
    "in the current working directory).\n";

const std::string sampleFile = EntryBuilder()
                                   .Integer(2, 2, "rt.commands.completed", 120)
                                   .Integer(3, 0, "rt.sessions", 3, 9)
                                   .Integer(2, 1, "rt.hidden", 5)
                                   .Integer(2, 0, "rt.errors", -2)
                                   .Terminator()
                                   .bytes;

Finished RunExporter(const std::vector<std::string> &args, const std::string &dir) {
  const Finished r = RunToEnd(binary, args, dir);
  EXPECT_TRUE(r.exited);
  return r;
}

TEST(ExporterBinaryTest, HelpLegalAndVersion) {
  TempDir dir;
  const std::string withLegal = usageText + "\n" + "\n\n" + legalText + "\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"-h"}, 0, usageText + "\n", ""},
      {{"-h", "-V"}, 0, usageText + "\n", ""},
      {{"-h", "-l"}, 0, withLegal, ""},
      {{"-hl"}, 0, withLegal, ""},
      {{"-l"}, 255, "", heading + "\t" + usageLine + "\n"},
      {{"-l", "-V"}, 255, "", heading + "\t" + usageLine + "\n"},
      {{"-h", "a", "b"}, 255, "",
       heading + "\t" + usageLine + "\n\tUnexpected arguments.\n"},
      {{"file.mem", "-h"}, 255, "",
       heading + "\t" + usageLine + "\n\tUnexpected arguments.\n"},
      {{"-x"}, 255, "", heading + "\t" + usageLine + "\n\tInvalid option: -x.\n"},
      {{"-L"}, 255, "",
       heading + "\t" + usageLine + "\n\tOption: -L needs argument.\n"},
  };
  for (const Case &c : cases) {
    const Finished r = RunExporter(c.args, dir.path());
    std::string label;
    for (const std::string &a : c.args) label += a + " ";
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
  }
}

TEST(ExporterBinaryTest, VersionPrintsTheBannerAndOpensNoFile) {
  TempDir dir;  // no monitor file here
  const Finished r = RunExporter({"-V"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  int lines = 0;
  for (char c : r.out) lines += c == '\n';
  EXPECT_EQ(lines, 10);
  EXPECT_NE(r.out.find("\nRev. DODur Aradezozer Arazudid/LINUX26X86_64/2026.1/"
                       "2972966 (2026/06/10).\n"),
            std::string::npos);
}

TEST(ExporterBinaryTest, MonitorFileFailures) {
  TempDir dir;
  const std::string empty = dir.Write("empty.mem", "");
  const std::string damaged = dir.Write(
      "damaged.mem", EntryBuilder().Integer(2, 0, "a", 1).Integer(9, 0, "b", 2).bytes);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, heading + "\topen: monfile.mem: No such file or directory\n"},
      {{"/no/such/file"}, heading + "\topen: /no/such/file: No such file or directory\n"},
      {{empty}, heading + "\tmmap: " + empty + ": Invalid argument\n"},
      {{damaged},
       "Tarnwick Realtime Monitoring Prometheus Exporter warning:\n\tMonitor file " +
           damaged + " is damaged at offset 24: unknown entry type.\n"},
  };
  for (const Case &c : cases) {
    const Finished r = RunExporter(c.args, dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// An exporter serving a monitor file on a free loopback port.
// Tests run in parallel, so a port that was free may be taken by the time
// the exporter binds it: the exporter is started again on another port
// until the socket listening on the port belongs to our exporter.
class Serving : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string> &extra = {}) {
    path = dir.Write("monfile.mem", sampleFile);
    for (int attempt = 0; attempt < 5; ++attempt) {
      port = FreeLoopbackPort();
      std::vector<std::string> args = {"-L", "127.0.0.1:" + std::to_string(port)};
      args.insert(args.end(), extra.begin(), extra.end());
      exporter = std::make_unique<Program>(binary, args, dir.path(), "exporter");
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
      if (std::sscanf(line.c_str(), "%*d: %63s %63s %7s %*s %*s %*s %*s %*s %lu",
                      local, remote, state, &inode) == 4 &&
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

// The lines of a scrape that belong to the monitor items.
std::string VizLines(const std::string &body) {
  std::string out;
  size_t at = 0;
  while (at < body.size()) {
    const size_t eol = body.find('\n', at);
    const std::string line = body.substr(at, eol - at);
    if (line.find("viz_") != std::string::npos) out += line + "\n";
    if (eol == std::string::npos) break;
    at = eol + 1;
  }
  return out;
}

TEST_F(Serving, ScrapeReturnsTheFamiliesInRegistryOrder) {
  Start();
  const HttpResponse r = HttpGet(port, "/metrics");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(VizLines(r.body),
            "# TYPE viz_rt_errors gauge\n"
            "viz_rt_errors -2\n"
            "# TYPE viz_rt_sessions_max counter\n"
            "viz_rt_sessions_max 9\n"
            "# TYPE viz_rt_sessions gauge\n"
            "viz_rt_sessions 3\n"
            "# TYPE viz_rt_commands_completed counter\n"
            "viz_rt_commands_completed 120\n");
  EXPECT_NE(r.body.find("exposer_scrapes_total"), std::string::npos);
  EXPECT_EQ(r.body.find("# HELP viz_"), std::string::npos);
  EXPECT_EQ(HttpGet(port, "/other").status, 404);
}

TEST_F(Serving, ALiveValueChangeIsSeenByTheNextScrape) {
  Start();
  const int fd = open(path.c_str(), O_RDWR);
  void *map = mmap(nullptr, sampleFile.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  // rt.commands.completed is the first entry; its value sits at offset 32.
  int64_t *value = reinterpret_cast<int64_t *>(static_cast<char *>(map) + 32);
  ASSERT_EQ(*value, 120);
  *value = 121;
  EXPECT_NE(HttpGet(port, "/metrics").body.find("\nviz_rt_commands_completed 121\n"),
            std::string::npos);
  munmap(map, sampleFile.size());
  close(fd);
}

TEST_F(Serving, GzipScrape) {
  Start();
  const HttpResponse plain = HttpGet(port, "/metrics");
  const HttpResponse gzip = HttpGet(port, "/metrics", true);
  ASSERT_EQ(gzip.status, 200);
  EXPECT_TRUE(gzip.gzipped);
  EXPECT_FALSE(plain.gzipped);
  EXPECT_EQ(VizLines(gzip.body), VizLines(plain.body));
}

TEST_F(Serving, SecondExporterOnTheSameAddressFails) {
  Start();
  Program second(binary, {"-L", "127.0.0.1:" + std::to_string(port), path},
                 dir.path(), "second");
  ASSERT_TRUE(second.Wait(60));
  EXPECT_EQ(second.exitStatus, 255);
  EXPECT_EQ(second.Out(), "");
  EXPECT_EQ(second.Err(), heading +
                              "\tException thrown by Prometheus Exposer:\n"
                              "\tnull context when constructing CivetServer. "
                              "Possible problem binding to port.\n");
}

TEST_F(Serving, InterruptEndsTheExporterWith255) {
  Start();
  ASSERT_EQ(HttpGet(port, "/metrics").status, 200);
  exporter->Signal(SIGINT);
  ASSERT_TRUE(exporter->Wait(30));
  EXPECT_TRUE(exporter->exited);
  EXPECT_EQ(exporter->exitStatus, 255);
  EXPECT_EQ(exporter->Err(), "");
}

TEST_F(Serving, TheFirstListenFlagWins) {
  int other = FreeLoopbackPort();
  Start({"-L", "127.0.0.1:" + std::to_string(other)});
  ASSERT_NE(port, other);
  EXPECT_EQ(HttpGet(port, "/metrics").status, 200);
  EXPECT_EQ(ConnectLoopback(other), -1);
}

// Brings the loopback interface of the current network namespace up.
bool LoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  close(fd);
  return ok;
}

TEST(ExporterBinaryTest, BarePortListensOnEveryInterface) {
  // A bare port listens on every interface. So that nothing is exposed
  // beyond this machine, the exporter runs in a network namespace of its
  // own whose only interface is loopback.
  TempDir dir;
  dir.Write("monfile.mem", sampleFile);
  const ChildResult r = RunInChild([&] {
    if (unshare(CLONE_NEWNET) != 0 || !LoopbackUp()) {
      std::printf("skip");
      return;
    }
    Program exporter(binary, {"-L", "9100"}, dir.path(), "bare");
    if (!WaitForListener(9100)) {
      std::printf("no listener: %s", exporter.Err().c_str());
      return;
    }
    HttpResponse response;
    for (int attempt = 0; attempt < 3; ++attempt) {
      response = HttpGet(9100, "/metrics");
      if (response.status == 200) break;
      usleep(200000);
    }
    const bool found = response.body.find("viz_rt_sessions 3") != std::string::npos;
    std::printf("%d %d", response.status, found);
    if (response.status != 200 || !found)
      std::printf("\n%s\n%s", response.body.c_str(), exporter.Err().c_str());
  });
  if (r.out == "skip") GTEST_SKIP() << "no network namespaces here";
  EXPECT_EQ(r.out, "200 1");
}

}  // namespace
