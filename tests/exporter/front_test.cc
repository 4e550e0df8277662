// The real exporter's HTTP front on loopback: client mixes that used to
// take every worker (idle, trickling, keep-alive-hogging, slow-reading and
// many keep-alive clients), with systemd's watchdog pinging through them, the
// bound on scrapes collecting at once, IPv6 and every-address listening, and
// exact paths, methods and HEAD.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/bounded_loop.h"
#include "tests/common/exporter_process.h"
#include "tests/common/http_client.h"
#include "tests/common/kept_connection.h"
#include "tests/common/notify_socket.h"
#include "tests/common/temp_dir.h"
#include "tests/exporter/certificates.h"
#include "tests/exporter/serving_fixture.h"
#include "tests/monitor/entry_builder.h"

namespace {

using Clock = std::chrono::steady_clock;

// A scrape that waits for a worker or a turn stalls for seconds (the
// request timeout is 3 s, a turn is waited for 2 s); one that is served
// takes milliseconds, or a few hundred under a sanitizer, which makes a
// collection about eight times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kServed = 1.5;
#else
constexpr double kServed = 1.0;
#endif

// A file of `items` counters; names padded to `nameLength` make a large
// answer of few items, quick to collect.
std::string FileOf(int items, size_t nameLength = 0) {
  EntryBuilder b;
  for (int i = 0; i < items; ++i) {
    std::string name = "rt.item." + std::to_string(i) + ".count";
    if (name.size() < nameLength)
      name += std::string(nameLength - name.size(), 'x');
    b.Integer(3, 0, name, i, i);
  }
  return b.Terminator().bytes;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Header(const HttpResponse &r, const std::string &name) {
  const std::string lower = Lower(r.headers);
  const size_t at = lower.find("\r\n" + Lower(name) + ": ");
  if (at == std::string::npos) return "";
  const size_t start = at + name.size() + 4;
  return r.headers.substr(start, r.headers.find("\r\n", start) - start);
}

class FrontTest : public ServingFixture {};

TEST_F(FrontTest, ExactPathsAndMethodsAndHeadWithoutABody) {
  Start({}, FileOf(3));
  auto c = std::make_unique<KeptConnection>(ConnectLoopback(port));
  const HttpResponse get = c->Request("GET", "/metrics");
  ASSERT_EQ(get.status, 200);
  EXPECT_NE(get.body.find("\nviz_rt_item_0_count 0\n"), std::string::npos);
  EXPECT_EQ(Header(get, "Content-Type"),
            "text/plain; version=0.0.4; charset=utf-8");
  const std::string absolute =
      "http://127.0.0.1:" + std::to_string(port) + "/metrics";
  struct Case {
    const char *method;
    std::string path;
    int status;           // 0: closed with no answer
    const char *bodyHas;  // for GET and the others; HEAD gets no body
    bool kept;            // the connection serves the next request
    std::string headers = "", body = "";
  } cases[] = {
      {"HEAD", "/metrics", 200, "", true},
      {"GET", "/", 200, "<a href=\"/metrics\">", true},
      {"HEAD", "/", 200, "", true},
      {"GET", "/metrics?name=x", 200, "viz_rt_item_2_count", true},
      {"GET", "/metricsX", 404, "Not Found", true},
      {"GET", "/metrics/sub", 404, "Not Found", true},
      {"GET", "/METRICS", 404, "Not Found", true},
      {"HEAD", "/nothing", 404, "", true},
      // Compared as sent: no decoding, no merged or dot segments.
      {"GET", "/metrics%00", 404, "Not Found", true},
      {"GET", "/metrics%00.html", 404, "Not Found", true},
      {"GET", "/%6detrics", 404, "Not Found", true},
      {"GET", "//metrics", 404, "Not Found", true},
      {"GET", "/./metrics", 404, "Not Found", true},
      {"GET", absolute, 200, "viz_rt_item_1_count", true},
      {"POST", "/metrics", 405, "Method Not Allowed", true},
      {"PROPFIND", "/", 405, "Method Not Allowed", true},
      {"DELETE", "/metrics", 405, "Method Not Allowed", true},
      {"DELETE", "/nope", 405, "Method Not Allowed", true},
      {"OPTIONS", "/metrics", 405, "Method Not Allowed", true},
      {"GET", "/metrics", 200, "", true, "Content-Length: 0\r\n"},
      // A body, or framing that cannot be trusted, ends the connection.
      {"GET", "/metrics", 400, "no request body", false,
       "Content-Length: 5\r\n", "GET /"},
      {"POST", "/metrics", 400, "no request body", false,
       "Content-Length: 2\r\n", "ab"},
      {"GET", "/", 400, "no request body", false,
       "Content-Length: 0\r\nContent-Length: 40\r\n"},
      {"GET", "/", 400, "no request body", false,
       "Content-Length: 0\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"},
      // Methods civetweb does not know are refused before the front sees
      // them, and "*" is answered with a close.
      {"TRACE", "/metrics", 400, "Bad request", false},
      {"OPTIONS", "*", 0, "", false},
      {"GET", "/metrics", 200, "viz_exporter_monitor_file_up 1", true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.method) + " " + k.path + " " + k.headers);
    const HttpResponse r = c->Request(k.method, k.path, k.headers, k.body);
    ASSERT_EQ(r.status, k.status) << r.headers;
    EXPECT_NE(r.body.find(k.bodyHas), std::string::npos) << r.body;
    if (std::string(k.method) == "HEAD") {
      EXPECT_EQ(r.body, "");
      EXPECT_NE(Header(r, "Content-Length"), "0");
    }
    if (k.status == 405) {
      EXPECT_EQ(Header(r, "Allow"), "GET, HEAD");
    }
    if (k.kept) {
      EXPECT_EQ(c->Leftover(), "");
      continue;
    }
    EXPECT_TRUE(c->Closed());
    c = std::make_unique<KeptConnection>(ConnectLoopback(port));
  }
}

TEST_F(FrontTest, ARefusedHeadSendsNoBodyOnAKeptAliveConnection) {
  // A bcrypt hash of "pw" at cost 4, made by htpasswd as an operator would.
  const Finished hash =
      RunToEnd("/bin/sh", {"-c", "htpasswd -nbBC 4 prometheus pw"}, dir.path());
  ASSERT_EQ(hash.status, 0);
  std::string line = hash.out.substr(0, hash.out.find('\n'));
  dir.Write("web.yml", "basic_auth_users:\n  prometheus: " +
                           line.substr(line.find(':') + 1) + "\n");
  Start({"-w", "web.yml"}, FileOf(3));
  KeptConnection c(ConnectLoopback(port));
  const std::string credentials =
      "Authorization: Basic cHJvbWV0aGV1czpwdw==\r\n";
  struct Case {
    const char *method;
    const char *path;
    std::string headers;
    int status;
  } cases[] = {
      {"HEAD", "/metrics", "", 401},          {"HEAD", "/", "", 401},
      {"GET", "/", credentials, 200},         {"HEAD", "/nothing", "", 401},
      {"HEAD", "/metrics", credentials, 200}, {"GET", "/metrics", "", 401},
      {"GET", "/metrics", credentials, 200},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.method) + " " + k.path);
    const HttpResponse r = c.Request(k.method, k.path, k.headers);
    ASSERT_EQ(r.status, k.status) << r.headers;
    if (k.status == 401) {
      EXPECT_NE(Header(r, "WWW-Authenticate").find("Basic realm="),
                std::string::npos);
    }
  }
  EXPECT_EQ(c.Leftover(), "");
}

// Sockets that a swarm of clients holds open, each in its own way, opened
// again whenever the server ends them, until the swarm is destroyed.
class Swarm {
 public:
  enum Kind { kIdle, kTrickle, kHog, kSlowReader, kHalf };

  Swarm(int port, const std::vector<std::pair<Kind, int>> &counts)
      : port(port) {
    for (const auto &[kind, count] : counts)
      for (int i = 0; i < count; ++i) {
        held.push_back(Held{kind});
        Open(held.back());
      }
    loop = std::thread([this] { Run(); });
  }
  Swarm(const Swarm &) = delete;
  ~Swarm() {
    stop = true;
    loop.join();
    for (Held &h : held)
      if (h.fd >= 0) close(h.fd);
  }
  int Open() const { return static_cast<int>(held.size()); }

 private:
  struct Held {
    Kind kind;
    int fd = -1;
    size_t sent = 0;  // of the trickled text
    Clock::time_point next{};
  };

  void Open(Held &h) {
    if (h.fd >= 0) close(h.fd);
    h.fd = socket(AF_INET, SOCK_STREAM, 0);
    if (h.kind == kSlowReader) {
      const int small = 4096;
      setsockopt(h.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(h.fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
      return;
    h.sent = 0;
    h.next = Clock::now();
    if (h.kind == kSlowReader)
      Send(h.fd,
           "GET /metrics HTTP/1.1\r\nHost: x\r\nAccept-Encoding: identity\r\n"
           "\r\n");
    if (h.kind == kHalf) Send(h.fd, "GET /metr");  // and never the rest
  }

  // One step of a client's behaviour, when its time has come.
  void Step(Held &h) {
    const Clock::time_point now = Clock::now();
    if (now < h.next) return;
    if (h.kind == kTrickle) {
      // A request line and a header that never end, a byte at a time.
      static const std::string text = "GET / HTTP/1.1\r\nX-Slow: ";
      Send(h.fd, h.sent < text.size() ? text.substr(h.sent, 1) : "a");
      ++h.sent;
      h.next = now + std::chrono::milliseconds(500);
    } else if (h.kind == kHog) {
      // A cheap request now and then, just often enough to be kept.
      Send(h.fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
      h.next = now + std::chrono::milliseconds(1500);
    }
  }

  void Run() {
    while (!stop) {
      std::vector<pollfd> fds;
      for (const Held &h : held) fds.push_back({h.fd, POLLIN | POLLRDHUP, 0});
      poll(fds.data(), fds.size(), 50);
      for (size_t i = 0; i < held.size(); ++i) {
        Held &h = held[i];
        const short events = fds[i].revents;
        if (events & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) {
          Open(h);  // ended by the server: the client comes back
          continue;
        }
        if ((events & POLLIN) && h.kind == kHog) {
          char sink[4096];
          (void)!recv(h.fd, sink, sizeof(sink), MSG_DONTWAIT);
        }
        Step(h);
      }
    }
  }

  const int port;
  std::vector<Held> held;
  std::atomic<bool> stop{false};
  std::thread loop;
};

// Raises this process's descriptor limit as far as 8192 (room for
// thousands of client sockets); the limit it then has.
rlim_t RoomForClients() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return 0;
  files.rlim_cur =
      std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 8192));
  return setrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur : 0;
}

TEST_F(FrontTest, ClientsHoldingConnectionsDoNotDelayAScrape) {
  if (RoomForClients() < 4096) GTEST_SKIP() << "too few file descriptors";
  // Under systemd's watchdog, which must not take a busy front for a
  // stuck one (a ping at least every 2 s, or it would restart it).
  NotifySocket systemd(dir.File("notify"), 2000000);
  Start({}, FileOf(10000));
  NotifySocket::Unset();
  using K = Swarm::Kind;
  struct Case {
    const char *what;
    std::vector<std::pair<K, int>> swarm;
    // Strangers hold every answer the front keeps at once: a scrape may
    // wait up to kAnswerWait for one to be let go.
    bool answersHeld = false;
  } cases[] = {
      {"200 idle", {{K::kIdle, 200}}},
      {"64 trickling", {{K::kTrickle, 64}}},
      {"16 keep-alive hogs", {{K::kHog, 16}}},
      {"8 slow readers of a large answer", {{K::kSlowReader, 8}}},
      {"all of them at once",
       {{K::kIdle, 200},
        {K::kTrickle, 64},
        {K::kHog, 16},
        {K::kSlowReader, 8}}},
      // Four times the workers: idle connections never reach one.
      {"2000 idle", {{K::kIdle, 2000}}},
      // Three times the workers, each holding one until it is closed:
      // the oldest are closed as more arrive.
      {"1500 half-sent requests", {{K::kHalf, 1500}}},
      // More than the workers, each holding one while it reads (or while
      // it waits for an answer to be let go).
      {"600 slow readers", {{K::kSlowReader, 600}}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const double from = NotifySocket::WallNow();
    const Swarm swarm(port, c.swarm);
    // Probes spread over more than the request timeout, so that the
    // clients' connections are ended and opened again meanwhile.
    double slowest = 0;
    for (int probe = 0; probe < 20; ++probe) {
      usleep(100000);
      const Clock::time_point start = Clock::now();
      const HttpResponse r = HttpGet(port, "/metrics", true);
      slowest = std::max(slowest, SecondsSince(start));
      ASSERT_EQ(r.status, 200) << "probe " << probe;
      ASSERT_NE(r.body.find("viz_rt_item_9999_count"), std::string::npos);
    }
    EXPECT_LT(slowest, c.answersHeld ? kServed + 2.0 : kServed);
    // The watchdog's pings went on all along.
    double last = from, gap = 0;
    for (const double ping : systemd.Listen(0.3).pingTimes) {
      gap = std::max(gap, ping - last);
      last = std::max(last, ping);
    }
    gap = std::max(gap, NotifySocket::WallNow() - last);
    EXPECT_LT(gap, 2.0);
    std::printf(
        "%s: slowest probe %.3f s, longest time without a ping %.3f s\n",
        c.what, slowest, gap);
  }
  EXPECT_FALSE(exporter->Wait(0));
}

// The scraper's connection lasts between scrapes (Prometheus scrapes every
// 15 s and keeps an idle connection for minutes), alone and while
// strangers hold and churn more connections than the front keeps alive
// for anyone: it is neither cut while idle nor told to close.
TEST_F(FrontTest, TheScrapersConnectionLastsBetweenScrapesBesideStrangers) {
  if (RoomForClients() < 4096) GTEST_SKIP() << "too few file descriptors";
  dir.Write("web.yml", "basic_auth_users:\n  prometheus: " +
                           BcryptHash("pw", dir.path()) + "\n");
  Start({"-w", "web.yml"}, FileOf(100));
  const std::string right = "Authorization: Basic cHJvbWV0aGV1czpwdw==\r\n";
  KeptConnection scraper(ConnectLoopback(port));
  const auto scrape = [&] {
    const HttpResponse r = scraper.Request("GET", "/metrics", right);
    EXPECT_EQ(Lower(r.headers).find("connection: close"), std::string::npos);
    return r.status;
  };
  ASSERT_EQ(scrape(), 200);
  using K = Swarm::Kind;
  const struct {
    const char *what;
    std::vector<std::pair<K, int>> swarm;
  } cases[] = {
      {"alone", {}},
      // Strangers asking without credentials often enough to be kept, and
      // half-sent requests: more than the workers kept alive for anyone.
      {"beside 900 strangers", {{K::kHog, 600}, {K::kHalf, 300}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const Swarm swarm(port, c.swarm);
    sleep(5);  // past a stranger's two seconds
    EXPECT_EQ(scrape(), 200);
    EXPECT_EQ(scrape(), 200);
  }
}

TEST_F(FrontTest, ManyKeepAliveClientsAllGetAnswers) {
  Start({}, FileOf(1000));
  constexpr int kClients = 200;
  std::vector<int> answers(kClients, 0), others(kClients, 0);
  std::vector<std::thread> clients;
  const Clock::time_point end = Clock::now() + std::chrono::seconds(8);
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      std::unique_ptr<KeptConnection> c;
      while (Clock::now() < end) {
        if (!c) c = std::make_unique<KeptConnection>(ConnectLoopback(port));
        const HttpResponse r =
            c->Request("GET", "/metrics", "Accept-Encoding: gzip\r\n");
        if (r.status == 200 || r.status == 503)
          ++answers[i];
        else
          ++others[i];
        if (r.status == 0 ||
            Lower(r.headers).find("connection: close") != std::string::npos)
          c.reset();
      }
    });
  }
  for (std::thread &t : clients) t.join();
  for (int i = 0; i < kClients; ++i) {
    EXPECT_GT(answers[i], 0) << "client " << i << " never got an answer";
    EXPECT_EQ(others[i], 0) << "client " << i;
  }
}

TEST_F(FrontTest, OverlappingScrapesShareOneCollection) {
  Start({}, FileOf(50000));
  const auto collections = [&] {
    return std::stoi(Sample(HttpGet(port, "/metrics", true).body,
                            "viz_exporter_scrape_collections_total"));
  };
  int before = collections();
  ASSERT_EQ(before, 1);
  // Text scrapes share text collections; protobuf ones share protobuf
  // collections.
  for (const bool protobuf : {false, true}) {
    SCOPED_TRACE(protobuf ? "protobuf" : "text");
    const std::string accept = protobuf
                                   ? "Accept: application/vnd.google.protobuf;"
                                     "proto=io.prometheus.client.MetricFamily;"
                                     "encoding=delimited\r\n"
                                   : "";
    // The 16 requests are all sent while the exporter is stopped, so that
    // they all wait in its sockets when it goes on: they arrive together,
    // however busy the machine is.
    constexpr int kScrapes = 16;
    std::vector<int> sockets;
    exporter->Signal(SIGSTOP);
    for (int i = 0; i < kScrapes; ++i) {
      sockets.push_back(ConnectLoopback(port));
      ASSERT_TRUE(HttpSendGet(sockets.back(), "/metrics", i % 2 == 0, accept));
    }
    exporter->Signal(SIGCONT);
    std::vector<HttpResponse> got(kScrapes);
    std::vector<std::thread> scrapers;
    for (int i = 0; i < kScrapes; ++i)
      scrapers.emplace_back([&, i] { got[i] = HttpReadResponse(sockets[i]); });
    for (std::thread &t : scrapers) t.join();
    for (int i = 0; i < kScrapes; ++i) {
      SCOPED_TRACE(i);
      const HttpResponse &r = got[i];
      ASSERT_EQ(r.status, 200);
      EXPECT_EQ(r.gzipped, i % 2 == 0);
      // Whole and correct, whichever collection it came from.
      if (protobuf) {
        EXPECT_NE(Lower(r.headers).find(
                      "content-type: application/vnd.google.protobuf"),
                  std::string::npos);
        EXPECT_NE(r.body.find("viz_rt_item_49999_count"), std::string::npos);
        EXPECT_NE(r.body.find("viz_exporter_build_info"), std::string::npos);
      } else {
        EXPECT_EQ(r.body.compare(0, 7, "# HELP "), 0);
        EXPECT_NE(r.body.find("\nviz_rt_item_49999_count 49999\n"),
                  std::string::npos);
        EXPECT_EQ(r.body.back(), '\n');
      }
    }
    // Arriving together, while the first collection runs: they cost one
    // or two, not 16.
    const int after = collections();
    EXPECT_LE(after - before - 1, 4);
    std::printf("%d scrapes at once: %d collections\n", kScrapes,
                after - before - 1);
    before = after;
  }
  EXPECT_EQ(Sample(HttpGet(port, "/metrics").body,
                   "viz_exporter_scrapes_refused_total"),
            "0");
}

// A client that reads an answer at most 16 KiB/s, from its own thread;
// records when the answer's first bytes came and when the server ended
// the connection.
class Dribbler {
 public:
  explicit Dribbler(int port) : fd(ConnectLoopback(port)) {
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    Send(fd,
         "GET /metrics HTTP/1.1\r\nHost: x\r\nAccept-Encoding: identity\r\n"
         "\r\n");
    reader = std::thread([this] { Run(); });
  }
  Dribbler(const Dribbler &) = delete;
  ~Dribbler() {
    stop = true;
    reader.join();
    close(fd);
  }
  // Waits (at most 20 s) for the first bytes of the answer.
  bool Started() {
    for (int i = 0; i < 2000 && !started; ++i) usleep(10000);
    return started;
  }
  // Seconds from the first bytes to the end of the connection; -1 while
  // it lasts.
  double Held() const { return held; }

 private:
  void Run() {
    Clock::time_point first{};
    while (!stop) {
      pollfd p{fd, POLLRDHUP, 0};
      // Errors and hang-ups are reported at once; otherwise take 4 KiB
      // every quarter second.
      if (poll(&p, 1, 250) > 0 &&
          (p.revents & (POLLERR | POLLHUP | POLLRDHUP)) != 0) {
        if (started) held = SecondsSince(first);
        return;
      }
      char chunk[4096];
      const ssize_t n = recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
      if (n > 0 && !started) {
        first = Clock::now();
        started = true;
      }
    }
  }

  const int fd;
  std::atomic<bool> started{false}, stop{false};
  std::atomic<double> held{-1};
  std::thread reader;
};

TEST_F(FrontTest, SlowReadersAreCutAtTheDeadline) {
  // About 13 MB of text from 10,000 items: far more than the socket
  // buffers take, and quick to collect.
  Start({}, FileOf(10000, 400));
  // One after another: each holds an answer of its own collection.
  std::vector<std::unique_ptr<Dribbler>> slow;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(std::make_unique<Dribbler>(port));
    ASSERT_TRUE(slow.back()->Started()) << i;
  }
  // Eight answers may be held now: a scrape is answered, or refused
  // after two seconds when none was let go (civetweb also cuts a reader
  // that the kernel lets take nothing for 3 s, which frees one).
  const HttpResponse meanwhile = HttpGet(port, "/metrics");
  ASSERT_TRUE(meanwhile.status == 200 || meanwhile.status == 503)
      << meanwhile.status;
  if (meanwhile.status == 503) {
    EXPECT_EQ(Header(meanwhile, "Retry-After"), "1");
  }
  // Each reader is cut within ten seconds of its answer's start, however
  // slowly it reads; then scrapes are served again.
  const Clock::time_point end = Clock::now() + std::chrono::seconds(30);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    while (slow[i]->Held() < 0 && Clock::now() < end) usleep(100000);
    EXPECT_GT(slow[i]->Held(), 0);
    EXPECT_LE(slow[i]->Held(), 10.5);
  }
  const HttpResponse after = HttpGet(port, "/metrics");
  ASSERT_EQ(after.status, 200);
  EXPECT_EQ(Sample(after.body, "viz_exporter_scrapes_refused_total"),
            meanwhile.status == 503 ? "1" : "0");
}

TEST_F(FrontTest, AWrongPasswordFloodLeavesTheScraperItsAnswers) {
  // bcrypt at cost 10, as htpasswd makes it for an operator.
  dir.Write("web.yml", "basic_auth_users:\n  prometheus: " +
                           BcryptHash("pw", dir.path(), 10) + "\n");
  Start({"-w", "web.yml"}, FileOf(10000));
  const std::string right = "Authorization: Basic cHJvbWV0aGV1czpwdw==\r\n";
  auto scrape = [&] {
    KeptConnection c(ConnectLoopback(port));
    return c.Request("GET", "/metrics", right + "Connection: close\r\n");
  };
  ASSERT_EQ(scrape().status, 200);  // its password is checked once
  // 32 clients, each request on a new connection with a password never
  // tried before: every one would cost a bcrypt check (about 60 ms).
  std::atomic<bool> stop{false};
  std::atomic<int> denied{0}, busy{0}, other{0};
  std::vector<std::thread> flood;
  for (int t = 0; t < 32; ++t)
    flood.emplace_back([&, t] {
      for (int n = 0; !stop && n < 100000; ++n) {
        const std::string credentials =
            "prometheus:wrong-" + std::to_string(t) + "-" + std::to_string(n);
        std::string encoded(4 * ((credentials.size() + 2) / 3) + 1, '\0');
        encoded.resize(static_cast<size_t>(EVP_EncodeBlock(
            reinterpret_cast<unsigned char *>(encoded.data()),
            reinterpret_cast<const unsigned char *>(credentials.data()),
            static_cast<int>(credentials.size()))));
        KeptConnection c(ConnectLoopback(port));
        const int status = c.Request("GET", "/metrics",
                                     "Authorization: Basic " + encoded +
                                         "\r\nConnection: close\r\n")
                               .status;
        (status == 401 ? denied : status == 503 ? busy : other)++;
        usleep(20000);  // 1,600 a second in all: 100 times what bcrypt can
      }
    });
  // The scraper gets every answer, promptly: its password is remembered.
  double slowest = 0;
  for (int i = 0; i < 25; ++i) {
    usleep(200000);
    const Clock::time_point start = Clock::now();
    const HttpResponse r = scrape();
    slowest = std::max(slowest, SecondsSince(start));
    EXPECT_EQ(r.status, 200) << i;
  }
  stop = true;
  for (std::thread &t : flood) t.join();
  EXPECT_LT(slowest, kServed);
  EXPECT_EQ(other.load(), 0);
  EXPECT_GT(denied.load(), 0);
  EXPECT_GT(busy.load(), 0);  // most were refused without a check
  const HttpResponse after = scrape();
  EXPECT_EQ(Sample(after.body, "viz_exporter_password_checks_refused_total"),
            std::to_string(busy.load()));
  std::printf(
      "flood: %d checked and refused, %d refused unchecked; slowest "
      "scrape %.3f s\n",
      denied.load(), busy.load(), slowest);
}

// A port free on both 127.0.0.1 and ::1 a moment ago; 0 when the machine
// has no IPv6 loopback.
int FreeDualPort() {
  const int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  const int off = 0;
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_any;
  socklen_t len = sizeof(addr);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
    port = ntohs(addr.sin6_port);
  close(fd);
  const int probe = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 loop{};
  loop.sin6_family = AF_INET6;
  loop.sin6_addr = in6addr_loopback;
  const bool loopback =
      bind(probe, reinterpret_cast<sockaddr *>(&loop), sizeof(loop)) == 0;
  close(probe);
  return loopback ? port : 0;
}

// Waits (at most 20 s) until something accepts connections on the port,
// on 127.0.0.1 or on ::1.
bool WaitForListenerOn(int port, bool v4) {
  if (v4) return WaitForListener(port);
  const Clock::time_point end = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < end) {
    const int fd = ConnectLoopback6(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    usleep(20000);
  }
  return false;
}

TEST(FrontIpv6Test, ServesOnIpv6LoopbackAndOnEveryAddress) {
  if (FreeDualPort() == 0)
    GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
  bool localhost6 = false;
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (getaddrinfo("localhost", nullptr, &hints, &found) == 0) {
    localhost6 = true;
    freeaddrinfo(found);
  }
  TempDir dir;
  dir.Write("monfile.mem", FileOf(2));
  struct Case {
    const char *form;                // the -L value, PORT standing for the port
    std::vector<std::string> shown;  // where the start-up line says it serves
    bool v4, v6;                     // scraped on 127.0.0.1, on ::1
  } cases[] = {
      {"[::1]:PORT", {"http://[::1]:PORT"}, false, true},
      {":PORT", {"http://[::]:PORT"}, true, true},
      {"[::]:PORT", {"http://[::]:PORT"}, true, true},
      // A host name: every address it resolves to, as node_exporter does
      // (::1 only where the system's hosts file names it localhost).
      {"localhost:PORT",
       localhost6 ? std::vector<std::string>{"http://127.0.0.1:PORT",
                                             "http://[::1]:PORT"}
                  : std::vector<std::string>{"http://127.0.0.1:PORT"},
       true, localhost6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.form);
    std::unique_ptr<Program> exporter;
    std::string port;
    // Another test may take the port first: then start again on another.
    for (int attempt = 0; attempt < 5 && !exporter; ++attempt) {
      port = std::to_string(FreeDualPort());
      std::string listen = c.form;
      listen.replace(listen.find("PORT"), 4, port);
      exporter = std::make_unique<Program>(
          binary, std::vector<std::string>{"-L", listen}, dir.path(),
          "exporter");
      const int p = std::stoi(port);
      if (!WaitForListenerOn(p, c.v4) || exporter->Wait(0.2)) exporter.reset();
    }
    ASSERT_NE(exporter, nullptr) << "the exporter did not start";
    const int p = std::stoi(port);
    const HttpResponse v6 = HttpGetOn(ConnectLoopback6(p), "/metrics");
    EXPECT_EQ(v6.status, c.v6 ? 200 : 0);
    if (c.v6) {
      EXPECT_NE(v6.body.find("viz_rt_item_1_count"), std::string::npos);
    }
    EXPECT_EQ(HttpGet(p, "/metrics").status, c.v4 ? 200 : 0);
    // Reported once it served: by now.
    for (std::string shown : c.shown) {
      shown.replace(shown.find("PORT"), 4, port);
      EXPECT_NE(exporter->Err().find(c.shown.size() == 1 ? " on " + shown + " ("
                                                         : shown),
                std::string::npos)
          << exporter->Err();
    }
  }
}

}  // namespace
