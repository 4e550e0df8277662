// The real exporter's HTTP front on 127.0.0.1: keep-alive, the landing
// page, TLS with real handshakes (certificates made with the openssl
// command), basic authentication, and the start-up checks of the web
// configuration and the listen address.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "exporter/web/own_families.h"
#include "tests/common/count_text.h"
#include "tests/common/exporter_process.h"
#include "tests/common/http_client.h"
#include "tests/common/kept_connection.h"
#include "tests/common/server_socket.h"
#include "tests/common/temp_dir.h"
#include "tests/exporter/certificates.h"
#include "tests/exporter/serving_fixture.h"
#include "tests/monitor/entry_builder.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string heading =
    "Tarnwick Realtime Monitoring Prometheus Exporter error:\n";

std::string SmallFile() {
  return EntryBuilder().Integer(2, 2, "rt.commands", 42).Terminator().bytes;
}

class WebTest : public ServingFixture {
 protected:
  void Start(const std::vector<std::string> &extra = {}) {
    ServingFixture::Start(extra, SmallFile());
  }
  std::string Url(const std::string &scheme, const std::string &path) const {
    return scheme + "://127.0.0.1:" + std::to_string(port) + path;
  }
  // curl's HTTP status for the URL with extra options; 0 when it failed
  // before a status (a refused handshake).
  int Curl(const std::string &options, const std::string &url) {
    const Finished r =
        Shell("curl -s -o /dev/null -w '%{http_code}' --max-time 20 " +
                  options + " '" + url + "'",
              dir.path());
    return r.out.empty() ? -1 : std::atoi(r.out.c_str());
  }
};

TEST_F(WebTest, ConnectionsAreKeptAliveForReuse) {
  Start();
  const Finished r =
      Shell("curl -sv -o /dev/null -o /dev/null " + Url("http", "/metrics") +
                " " + Url("http", "/metrics"),
            dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Re-using existing connection"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("seems to be dead"), std::string::npos) << r.out;
}

// A TLS scraper's connection lasts between scrapes, as Prometheus keeps
// it: scrapes after a pause longer than a stranger's keep-alive need no
// new handshake. With basic authentication it is the scraper's (a proven
// pair); without it, every connection while the front has room.
TEST_F(WebTest, TheScrapersTlsConnectionLastsBetweenScrapes) {
  const Certificates certs(dir);
  const std::string login = "Authorization: Basic cHJvbWV0aGV1czpzM2NyZXQ=\r\n";
  const struct {
    const char *what;
    std::string config, headers;
  } cases[] = {
      {"with basic auth",
       certs.ServerBlock() + "basic_auth_users:\n  prometheus: " +
           BcryptHash("s3cret", dir.path()) + "\n",
       login},
      {"without", certs.ServerBlock(), ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    dir.Write("web.yml", c.config);
    Start({"-w", "web.yml"});
    ASSERT_NE(exporter, nullptr);
    KeptConnection scraper(ConnectLoopback(port), true);
    ASSERT_TRUE(scraper.Ready());
    for (int i = 0; i < 2; ++i) {
      if (i > 0) sleep(5);
      const HttpResponse r = scraper.Request("GET", "/metrics", c.headers);
      EXPECT_EQ(r.status, 200) << i;
      EXPECT_EQ(Lower(r.headers).find("connection: close"), std::string::npos);
    }
    exporter.reset();
  }
}

TEST_F(WebTest, ItemsNamedLikeTheExportersOwnFamiliesDoNotDoubleThem) {
  // The exporter's own families, as it serves them: every "viz_exporter_"
  // family of a scrape.
  Start();
  ASSERT_NE(exporter, nullptr);
  const std::string first = HttpGet(port, "/metrics").body;
  std::vector<std::string> own;
  for (size_t at = 0;
       (at = first.find("\n# TYPE viz_exporter_", at)) != std::string::npos;) {
    at += 8;
    own.push_back(first.substr(at, first.find(' ', at) - at));
  }
  ASSERT_GE(own.size(), 5u) << first;
  exporter.reset();
  // An item's family is "viz_" and its name with dots for underscores:
  // these would take every name the exporter serves of its own.
  EntryBuilder file;
  for (const std::string &family : own) {
    std::string name = family.substr(4);
    for (char &c : name) c = c == '_' ? '.' : c;
    file.Integer(2, 0, name, 7);
  }
  ServingFixture::Start({}, file.Terminator().bytes);
  ASSERT_NE(exporter, nullptr);
  const HttpResponse r = HttpGet(port, "/metrics");
  ASSERT_EQ(r.status, 200);
  for (const std::string &family : own) {
    SCOPED_TRACE(family);
    EXPECT_EQ(CountOf(r.body, "# TYPE " + family + " "), 1);
  }
  dir.Write("scrape.txt", r.body);
  // promtool (Prometheus's parser) reads it: 0, or 3 for lint notes only.
  const Finished lint =
      Shell("promtool check metrics < scrape.txt", dir.path());
  EXPECT_TRUE(lint.status == 0 || lint.status == 3) << lint.out;
  EXPECT_EQ(lint.out.find("error"), std::string::npos) << lint.out;
}

TEST(ManualPageTest, ListsEveryFamilyTheExporterServesOfItsOwn) {
  // The METRICS section's ".B viz_exporter_..." entries, against the one
  // list the exporter serves them from (the test above checks it serves
  // each of them).
  const std::string page = ReadWhole(MAN_PAGE);
  const size_t from = page.find("\n.SH METRICS\n");
  ASSERT_NE(from, std::string::npos);
  const size_t to = page.find("\n.SH ", from + 1);
  std::set<std::string> listed, served;
  size_t at = from;
  while ((at = page.find("\n.B viz_exporter_", at)) < to) {
    at += 4;
    listed.insert(page.substr(at, page.find('\n', at) - at));
  }
  for (const OwnFamily *family : kOwnFamilies) served.insert(family->name);
  EXPECT_EQ(listed, served);
}

TEST_F(WebTest, LandingPageLinksToTheMetrics) {
  Start();
  const HttpResponse page = HttpGet(port, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(Lower(page.headers).find("content-type: text/html"),
            std::string::npos);
  EXPECT_NE(page.body.find("<a href=\"/metrics\">"), std::string::npos);
  EXPECT_NE(page.body.find("<a href=\"/-/healthy\">"), std::string::npos);
  EXPECT_NE(page.body.find("<a href=\"/-/ready\">"), std::string::npos);
  EXPECT_NE(page.body.find("monfile.mem"), std::string::npos);
  EXPECT_NE(page.body.find("2026.1"), std::string::npos);
  EXPECT_EQ(HttpGet(port, "/other").status, 404);
  EXPECT_EQ(HttpGet(port, "/metrics").status, 200);
}

// A throwaway CA, a server certificate for 127.0.0.1 and client
// certificates (one from the CA, one from a stranger), made with openssl.
TEST_F(WebTest, TlsVersionsAndClientCertificates) {
  const Certificates certs(dir);
  const std::string tls = certs.ServerBlock();
  const std::string ca = certs.Trust("ca");
  struct Case {
    const char *what;
    std::string config;
    std::vector<std::pair<std::string, int>> requests;  // curl options, status
  } cases[] = {
      {"TLS 1.2 at least",
       tls,
       {{ca, 200},
        {ca + " --tls-max 1.2", 200},
        {ca + " --tls-max 1.1", 0},
        {"", 0} /* unknown CA */}},
      {"TLS 1.3 only",
       tls + "  min_version: TLS13\n",
       {{ca, 200}, {ca + " --tls-max 1.2", 0}}},
      {"TLS 1.3 at both ends",
       tls + "  min_version: TLS13\n  max_version: TLS13\n",
       {{ca, 200}, {ca + " --tls-max 1.2", 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dir.Write("web.yml", c.config);
    Start({"-w", "web.yml"});
    ASSERT_NE(exporter, nullptr);
    for (const auto &[options, status] : c.requests) {
      const int got = Curl(options, Url("https", "/metrics"));
      EXPECT_EQ(got == 0 || got == -1 ? 0 : got, status) << options;
    }
    // Plain HTTP on a TLS port is told so, as Go's server tells it.
    const Finished plain = Shell(
        "curl -s --max-time 20 -w ' %{http_code}' " + Url("http", "/metrics"),
        dir.path());
    EXPECT_EQ(plain.out,
              "Client sent an HTTP request to an HTTPS server.\n 400");
    EXPECT_FALSE(exporter->Wait(0)) << exporter->Err();
    EXPECT_EQ(exporter->Err(), ServingLine(1, port, "on", "off"));
    exporter.reset();
  }
}

TEST_F(WebTest, EachClientCertificateModeAdmitsWhomTheToolkitAdmits) {
  const Certificates certs(dir);
  const std::string tls = certs.ServerBlock();
  const std::string ca = certs.Trust("ca");
  const std::string client = ca + " --cert " + certs.Path("client.pem") +
                             " --key " + certs.Path("client.key");
  const std::string stranger = ca + " --cert " + certs.Path("stranger.pem") +
                               " --key " + certs.Path("stranger.key");
  // As Go's crypto/tls, which exporter-toolkit uses, decides: 200 served,
  // 0 the handshake (or the first read after it) refused.
  struct Case {
    const char *mode;
    int none, fromTheCa, fromAStranger;
  } cases[] = {
      {"NoClientCert", 200, 200, 200},
      {"RequestClientCert", 200, 200, 200},
      {"RequireAnyClientCert", 0, 200, 200},
      {"VerifyClientCertIfGiven", 200, 200, 0},
      {"RequireAndVerifyClientCert", 0, 200, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string mode = c.mode;
    dir.Write("web.yml",
              tls + "  client_auth_type: " + mode + "\n" +
                  (mode == "NoClientCert"
                       ? ""
                       : "  client_ca_file: " + certs.Path("ca.pem") + "\n"));
    Start({"-w", "web.yml"});
    ASSERT_NE(exporter, nullptr);
    const auto status = [&](const std::string &options) {
      const int got = Curl(options, Url("https", "/metrics"));
      return got == -1 ? 0 : got;
    };
    EXPECT_EQ(status(ca), c.none) << "no certificate";
    EXPECT_EQ(status(client), c.fromTheCa) << "one from the CA";
    EXPECT_EQ(status(stranger), c.fromAStranger) << "a stranger's";
    exporter.reset();
  }
}

TEST_F(WebTest, TlsFromSystemdCredentials) {
  // As LoadCredential= hands them over: copies in a directory of the
  // service's own, named by $CREDENTIALS_DIRECTORY, in -w and in web.yml.
  const Certificates certs(dir);
  ASSERT_EQ(Shell("mkdir creds && cp server.pem server.key creds/", dir.path())
                .status,
            0);
  dir.Write("creds/web.yml",
            "tls_server_config:\n  cert_file: $CREDENTIALS_DIRECTORY/server.pem"
            "\n  key_file: ${CREDENTIALS_DIRECTORY}/server.key\n");
  setenv("CREDENTIALS_DIRECTORY", dir.File("creds").c_str(), 1);
  Start({"-w", "$CREDENTIALS_DIRECTORY/web.yml"});
  unsetenv("CREDENTIALS_DIRECTORY");
  ASSERT_NE(exporter, nullptr);
  EXPECT_EQ(Curl(certs.Trust("ca"), Url("https", "/metrics")), 200);

  // Without the variable the start stops, naming it.
  Program p(binary,
            {"-L", "127.0.0.1:1", "-w", "$CREDENTIALS_DIRECTORY/web.yml"},
            dir.path());
  ASSERT_TRUE(p.Wait(30));
  EXPECT_EQ(p.exitStatus, 255);
  EXPECT_NE(p.Err().find("-w \"$CREDENTIALS_DIRECTORY/web.yml\" names "
                         "$CREDENTIALS_DIRECTORY, which is not set"),
            std::string::npos)
      << p.Err();
}

// The recipe the package ships for LoadCredential=: its web.yml names the
// certificate and key by paths relative to its folder (the credentials
// folder), which promtool accepts as written and the exporter serves.
TEST_F(WebTest, TheShippedCredentialsRecipePassesPromtoolAndServes) {
  const Certificates certs(dir);
  std::string recipe = ReadWhole(CREDENTIALS_RECIPE);
  const std::string placeholder = "REPLACE-WITH-A-BCRYPT-HASH";
  ASSERT_NE(recipe.find(placeholder), std::string::npos);
  EXPECT_EQ(recipe.find("CREDENTIALS_DIRECTORY/server"), std::string::npos);
  recipe.replace(recipe.find(placeholder), placeholder.size(),
                 BcryptHash("pw", dir.path()));
  ASSERT_EQ(Shell("mkdir creds && cp server.pem creds/server.crt && cp "
                  "server.key creds/server.key",
                  dir.path())
                .status,
            0);
  dir.Write("creds/web.yml", recipe);
  const Finished checked =
      Shell("promtool check web-config creds/web.yml", dir.path());
  EXPECT_EQ(checked.status, 0) << checked.out;
  setenv("CREDENTIALS_DIRECTORY", dir.File("creds").c_str(), 1);
  Start({"-w", "$CREDENTIALS_DIRECTORY/web.yml"});
  unsetenv("CREDENTIALS_DIRECTORY");
  ASSERT_NE(exporter, nullptr);
  EXPECT_EQ(
      Curl(certs.Trust("ca") + " -u prometheus:pw", Url("https", "/metrics")),
      200);
}

TEST_F(WebTest, AKeyTheServiceCannotReadSaysPermissionDenied) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  if (Shell("setpriv --reuid=65534 --regid=65534 --clear-groups test -x " +
                binary,
            dir.path())
          .status != 0)
    GTEST_SKIP() << "user nobody cannot run " << binary
                 << " (a checkout under a private directory)";
  const Certificates certs(dir);
  dir.Write("web.yml", certs.ServerBlock());
  dir.Write("monfile.mem", SmallFile());
  // The key is root's alone, as in /etc; the rest readable by all.
  const Finished r = Shell(
      "chmod 755 . && chmod 644 web.yml server.pem monfile.mem && "
      "chmod 600 server.key && setpriv --reuid=65534 --regid=65534 "
      "--clear-groups " +
          binary + " -L 127.0.0.1:1 -w web.yml",
      dir.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find("cannot load private key " + certs.Path("server.key") +
                       ": Permission denied."),
            std::string::npos)
      << r.out;
}

TEST_F(WebTest, BasicAuthentication) {
  dir.Write(
      "web.yml",
      "basic_auth_users:\n  prometheus: " + BcryptHash("s3cret", dir.path()) +
          "\n  other: " + BcryptHash("another", dir.path()) + "\n");
  Start({"-w", "web.yml"});
  const std::string url = Url("http", "/metrics");
  struct Case {
    std::string options;
    int status;
  } cases[] = {
      {"-u prometheus:s3cret", 200},
      {"-u prometheus:s3cret", 200},  // the remembered match
      {"-u other:another", 200},
      {"-u prometheus:wrong", 401},
      {"-u prometheus:another", 401},  // another user's password
      {"-u nobody:s3cret", 401},
      {"", 401},
      {"-H 'Authorization: Basic !!!!'", 401},
      {"-H 'Authorization: Bearer s3cret'", 401},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Curl(c.options, url), c.status) << c.options;
  EXPECT_EQ(Curl("", Url("http", "/")), 401);

  // Refused requests never reached the metrics handler: of the 3 answered
  // scrapes, this is the 4th.
  const Finished r = Shell("curl -s -u prometheus:s3cret " + url, dir.path());
  EXPECT_EQ(Sample(r.out, "exposer_scrapes_total"), "3");
  EXPECT_EQ(exporter->Err(), ServingLine(1, port, "off", "on"));
}

TEST_F(WebTest, AnswersLeaveAtOnceOnAKeptAliveConnection) {
  // Nagle's algorithm holds whatever follows an unacknowledged write until
  // the client acknowledges it, which a kept-alive client delays by 40 ms:
  // so the server's socket must not delay, and an answer of one piece must
  // leave in one segment (head and body together, one TLS record).
  const Certificates certs(dir);
  const std::string users =
      "basic_auth_users:\n  prometheus: " + BcryptHash("s3cret", dir.path()) +
      "\n";
  const std::string tls = certs.ServerBlock();
  const std::string login = "Authorization: Basic cHJvbWV0aGV1czpzM2NyZXQ=\r\n";
  struct Case {
    const char *method, *path;
    std::string headers;
    int status;
  } cases[] = {
      {"GET", "/", login, 200},
      {"GET", "/metrics", login, 200},
      {"GET", "/metrics", login + "Accept-Encoding: gzip\r\n", 200},
      {"HEAD", "/metrics", login, 200},
      {"GET", "/metrics", "", 401},
      {"GET", "/nothing", login, 404},
      {"DELETE", "/metrics", login, 405},
  };
  for (const bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "TLS" : "plain");
    dir.Write("web.yml", users + (secure ? tls : ""));
    Start({"-w", "web.yml"});
    ASSERT_NE(exporter, nullptr);
    KeptConnection c(ConnectLoopback(port), secure);
    ASSERT_TRUE(c.Ready());
    // The first answer also settles what the handshake left to send.
    ASSERT_EQ(c.Request("GET", "/metrics", login).status, 200);
    const int server = ServerEndOf(exporter->pid, c.Socket());
    ASSERT_GE(server, 0) << "the exporter's end of the connection";
    int nodelay = 0;
    socklen_t size = sizeof(nodelay);
    ASSERT_EQ(getsockopt(server, IPPROTO_TCP, TCP_NODELAY, &nodelay, &size), 0);
    EXPECT_EQ(nodelay, 1);
    for (const Case &k : cases) {
      SCOPED_TRACE(std::string(k.method) + " " + k.path + " " + k.headers);
      const uint32_t before = TcpInfo(server).tcpi_data_segs_out;
      EXPECT_EQ(c.Request(k.method, k.path, k.headers).status, k.status);
      EXPECT_EQ(TcpInfo(server).tcpi_data_segs_out - before, 1u);
    }
    close(server);
    exporter.reset();
  }
}

TEST_F(WebTest, HealthAndReadinessForAPlatform) {
  dir.Write("web.yml", "basic_auth_users:\n  prometheus: " +
                           BcryptHash("s3cret", dir.path()) + "\n");
  Start({"-w", "web.yml"});
  ASSERT_NE(exporter, nullptr);
  const std::string login = "-u prometheus:s3cret ";
  // They obey the web configuration's authentication.
  EXPECT_EQ(Curl("", Url("http", "/-/healthy")), 401);
  EXPECT_EQ(Curl("", Url("http", "/-/ready")), 401);
  EXPECT_EQ(Curl(login, Url("http", "/-/healthy")), 200);
  EXPECT_EQ(Curl(login + "-I", Url("http", "/-/healthy")), 200);
  EXPECT_EQ(Curl(login, Url("http", "/-/ready")), 200);
  EXPECT_EQ(Curl(login + "-I", Url("http", "/-/ready")), 200);
  // The monitor file gone: not ready, with the reason; healthy all the
  // same; ready again once it is back.
  ASSERT_EQ(rename(path.c_str(), (path + ".away").c_str()), 0);
  const Finished gone = Shell("curl -s -w ' %{http_code}' " + login + "'" +
                                  Url("http", "/-/ready") + "'",
                              dir.path());
  EXPECT_EQ(gone.out,
            "Not ready: the monitor file monfile.mem is not attached.\n 503");
  EXPECT_EQ(Curl(login, Url("http", "/-/healthy")), 200);
  EXPECT_EQ(Curl(login + "-X POST", Url("http", "/-/ready")), 405);
  ASSERT_EQ(rename((path + ".away").c_str(), path.c_str()), 0);
  EXPECT_EQ(Curl(login, Url("http", "/-/ready")), 200);
  EXPECT_EQ(Curl(login, Url("http", "/-/other")), 404);
  // Neither collects: only the one scrape below is counted.
  const Finished r =
      Shell("curl -s " + login + Url("http", "/metrics"), dir.path());
  EXPECT_EQ(Sample(r.out, "viz_exporter_scrape_collections_total"), "1");
}

// Waits (boundedly) until the exporter's report says the configuration
// was read again (or not), `times` times in all. The configuration is
// looked at on new connections: `poke` makes one each time round.
bool AwaitReport(Program &p, const std::string &text, int times,
                 const std::function<void()> &poke = {}) {
  for (int i = 0; i < 100; ++i) {
    if (poke) poke();
    if (CountOf(p.Err(), text) >= times) return true;
    usleep(100000);
  }
  return false;
}

// Replaces a file as certificate managers do: a new file renamed over it.
void RenameOver(const TempDir &dir, const std::string &name,
                const std::string &from) {
  ASSERT_EQ(
      Shell("cp " + from + " " + name + ".new && mv " + name + ".new " + name,
            dir.path())
          .status,
      0);
}

TEST_F(WebTest, TheWebConfigurationIsLive) {
  Certificates certs(dir);
  certs.IssueRenewal();
  ASSERT_EQ(
      Shell("cp server.pem live.pem && cp server.key live.key", dir.path())
          .status,
      0);
  const std::string oldHash = BcryptHash("old", dir.path());
  const std::string newHash = BcryptHash("new", dir.path());
  auto config = [&](const std::string &hash) {
    return "tls_server_config:\n  cert_file: " + dir.File("live.pem") +
           "\n  key_file: " + dir.File("live.key") +
           "\nbasic_auth_users:\n  prometheus: " + hash + "\n";
  };
  dir.Write("web.yml", config(oldHash));
  Start({"-w", "web.yml"});
  ASSERT_NE(exporter, nullptr);
  const std::string url = Url("https", "/metrics");
  const std::string a = certs.Trust("ca");
  const std::string b = certs.Trust("stranger-ca");
  EXPECT_EQ(Curl(a + " -u prometheus:old", url), 200);
  EXPECT_EQ(Curl(b + " -u prometheus:old", url), 0);
  const std::string reloaded = "\tWeb configuration web.yml reloaded.\n";
  auto poke = [&] { Curl("-k", url); };

  // The certificate and key are renewed: the next handshake presents B,
  // on a connection made without a restart.
  RenameOver(dir, "live.key", "b.key");
  RenameOver(dir, "live.pem", "b.pem");
  ASSERT_TRUE(AwaitReport(*exporter, reloaded, 1, poke)) << exporter->Err();
  int got = 0;
  for (int i = 0; i < 30 && got != 200; ++i) {
    usleep(100000);
    got = Curl(b + " -u prometheus:old", url);
  }
  EXPECT_EQ(got, 200);
  EXPECT_EQ(Curl(a + " -u prometheus:old", url), 0);

  // A user's hash changes: the old password is refused, the new one works.
  RenameOver(dir, "web.yml", dir.File("web.yml"));  // same text: no change
  dir.Write("web.yml.new", config(newHash));
  ASSERT_EQ(
      rename(dir.File("web.yml.new").c_str(), dir.File("web.yml").c_str()), 0);
  ASSERT_TRUE(AwaitReport(*exporter, reloaded, 2, poke)) << exporter->Err();
  EXPECT_EQ(Curl(b + " -u prometheus:new", url), 200);
  EXPECT_EQ(Curl(b + " -u prometheus:old", url), 401);

  // A broken configuration is reported once, and B and the new user stay.
  dir.Write("web.yml.new", "tls_server_config: [\n");
  ASSERT_EQ(
      rename(dir.File("web.yml.new").c_str(), dir.File("web.yml").c_str()), 0);
  const std::string refused =
      "\tWeb configuration web.yml not reloaded, the "
      "running one stays: ";
  ASSERT_TRUE(AwaitReport(*exporter, refused, 1, poke)) << exporter->Err();
  const Finished scrape =
      Shell("curl -s " + b + " -u prometheus:new " + url, dir.path());
  EXPECT_EQ(
      Sample(scrape.out, "viz_exporter_web_config_last_reload_successful"),
      "0");
  EXPECT_EQ(Curl(b + " -u prometheus:old", url), 401);
  // Switching TLS off is refused the same way.
  dir.Write("web.yml.new",
            "basic_auth_users:\n  prometheus: " + newHash + "\n");
  ASSERT_EQ(
      rename(dir.File("web.yml.new").c_str(), dir.File("web.yml").c_str()), 0);
  ASSERT_TRUE(
      AwaitReport(*exporter, "TLS cannot be switched on or off", 1, poke))
      << exporter->Err();
  EXPECT_EQ(Curl(b + " -u prometheus:new", url), 200);

  // SIGHUP reads it again at once (and no longer ends the process).
  dir.Write("web.yml", config(oldHash));
  exporter->Signal(SIGHUP);
  ASSERT_TRUE(AwaitReport(*exporter, reloaded, 3)) << exporter->Err();
  EXPECT_EQ(Curl(b + " -u prometheus:old", url), 200);
  const Finished after =
      Shell("curl -s " + b + " -u prometheus:old " + url, dir.path());
  EXPECT_EQ(Sample(after.out, "viz_exporter_web_config_last_reload_successful"),
            "1");
  EXPECT_FALSE(exporter->Wait(0)) << exporter->Err();
  EXPECT_EQ(exporter->Err().find("hunter2"), std::string::npos);
}

// A reload that turns client certificates on applies to the next
// handshake: a client without one is refused from then on (an operator
// locking the exporter down must not be left open), and served again once
// they are turned off.
TEST_F(WebTest, AReloadTurnsClientCertificatesOnAndOff) {
  const Certificates certs(dir);
  const std::string open = certs.ServerBlock();
  const std::string locked = certs.ServerBlock() +
                             "  client_auth_type: RequireAndVerifyClientCert\n"
                             "  client_ca_file: " +
                             certs.Path("ca.pem") + "\n";
  const std::string none = certs.Trust("ca");
  const std::string client = none + " --cert " + certs.Path("client.pem") +
                             " --key " + certs.Path("client.key");
  const std::string reloaded = "\tWeb configuration web.yml reloaded.\n";
  dir.Write("web.yml", open);
  Start({"-w", "web.yml"});
  ASSERT_NE(exporter, nullptr);
  const auto status = [&](const std::string &options) {
    const int got = Curl(options, Url("https", "/metrics"));
    return got == -1 ? 0 : got;
  };
  EXPECT_EQ(status(none), 200);
  int reloads = 0;
  for (const auto &[config, withoutCertificate] :
       {std::pair<std::string, int>{locked, 0}, {open, 200}, {locked, 0}}) {
    dir.Write("web.yml", config);
    exporter->Signal(SIGHUP);
    ASSERT_TRUE(AwaitReport(*exporter, reloaded, ++reloads)) << exporter->Err();
    EXPECT_EQ(status(none), withoutCertificate) << reloads;
    EXPECT_EQ(status(client), 200) << reloads;
  }
}

TEST_F(WebTest, AFailedReloadIsRetriedAndAppliesEveryTlsSetting) {
  Certificates certs(dir);
  certs.IssueRenewal();
  // Only P-256 at first: a client that offers only X25519 is refused.
  auto config = [&](const std::string &name, const std::string &curves) {
    return "tls_server_config:\n  cert_file: " + name +
           ".pem\n  key_file: " + name + ".key\n" + curves;
  };
  dir.Write("web.yml", config("server", "  curve_preferences: [CurveP256]\n"));
  Start({"-w", "web.yml"});
  ASSERT_NE(exporter, nullptr);
  const std::string url = Url("https", "/metrics");
  const std::string a = certs.Trust("ca");
  const std::string b = certs.Trust("stranger-ca");
  EXPECT_EQ(Curl(a + " --curves P-256", url), 200);
  EXPECT_EQ(Curl(a + " --curves X25519", url), 0);
  auto poke = [&] { Curl("-k", url); };

  // A configuration naming a certificate that does not exist yet is
  // refused; when the files appear it is in force, without SIGHUP.
  dir.Write("web.yml.new", config("renewed", ""));
  ASSERT_EQ(
      rename(dir.File("web.yml.new").c_str(), dir.File("web.yml").c_str()), 0);
  ASSERT_TRUE(AwaitReport(*exporter, "not reloaded", 1, poke))
      << exporter->Err();
  EXPECT_EQ(Curl(a, url), 200);  // the running one stays
  RenameOver(dir, "renewed.key", "b.key");
  RenameOver(dir, "renewed.pem", "b.pem");
  const Clock::time_point appeared = Clock::now();
  int got = 0;
  while (got != 200 && Clock::now() - appeared < std::chrono::seconds(10)) {
    usleep(100000);
    got = Curl(b, url);
  }
  EXPECT_EQ(got, 200);
  EXPECT_LT(Clock::now() - appeared, std::chrono::seconds(2));
  // The new configuration has no curve_preferences: OpenSSL's default
  // again, X25519 among them.
  EXPECT_EQ(Curl(b + " --curves X25519", url), 200);
  EXPECT_EQ(Curl(a, url), 0);
}

TEST_F(WebTest, ALongChainFileIsReadWhole) {
  const Certificates certs(dir);
  // The server's certificate, 2 MiB of text that is not PEM, then its CA:
  // the CA is sent in the chain only when the file is read to its end.
  dir.Write("chain.pem", ReadWhole(certs.Path("server.pem")) +
                             std::string(2 << 20, '#') + "\n" +
                             ReadWhole(certs.Path("ca.pem")));
  dir.Write("web.yml",
            "tls_server_config:\n  cert_file: chain.pem\n"
            "  key_file: server.key\n");
  Start({"-w", "web.yml"});
  ASSERT_NE(exporter, nullptr);
  const Finished r =
      Shell("openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                " -showcerts </dev/null",
            dir.path());
  EXPECT_EQ(CountOf(r.out, "-----BEGIN CERTIFICATE-----"), 2) << r.out;
  EXPECT_NE(r.out.find("CN = test-ca"), std::string::npos) << r.out;
}

TEST_F(WebTest, TheRateLimitAnswers429AndIsLive) {
  // A burst of five, then a token a minute: the sixth request on is
  // refused, whatever its path or credentials.
  dir.Write("web.yml", "rate_limit:\n  interval: 1m\n  burst: 5\n");
  Start({"-w", "web.yml"});
  ASSERT_NE(exporter, nullptr);
  int seen429 = 0;
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const HttpResponse r = HttpGet(port, i % 2 == 0 ? "/" : "/nothing");
    if (i < 5) {
      EXPECT_NE(r.status, 429);
      continue;
    }
    ASSERT_EQ(r.status, 429);
    ++seen429;
    const size_t at = Lower(r.headers).find("\r\nretry-after: ");
    ASSERT_NE(at, std::string::npos) << r.headers;
    const int retry = std::atoi(r.headers.c_str() + at + 15);
    EXPECT_GE(retry, 1);
    EXPECT_LE(retry, 60);
  }
  // A new limit applies without a restart (SIGHUP reads it at once); the
  // refusals counted are exactly the ones answered.
  dir.Write("web.yml", "rate_limit:\n  interval: 1ms\n  burst: 1000\n");
  exporter->Signal(SIGHUP);
  HttpResponse r;
  for (int i = 0; i < 100; ++i) {
    r = HttpGet(port, "/metrics");
    if (r.status != 429) break;
    ++seen429;
    usleep(50000);
  }
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(Sample(r.body, "viz_exporter_requests_rate_limited_total"),
            std::to_string(seen429));
  // The tokens held when the limit changed are kept, and new ones come
  // one a millisecond: after a second the bucket holds far more than the
  // twenty requests below, however fast they come.
  usleep(1200000);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(HttpGet(port, "/").status, 200);
}

TEST_F(WebTest, StrangersCannotSpendTheRateLimitOfAProvenScraper) {
  // Two tokens and then one an hour.
  dir.Write("web.yml", "basic_auth_users:\n  prometheus: " +
                           BcryptHash("s3cret", dir.path()) +
                           "\nrate_limit:\n  interval: 1h\n  burst: 2\n");
  Start({"-w", "web.yml"});
  ASSERT_NE(exporter, nullptr);
  const std::string login = "-u prometheus:s3cret";
  const std::string url = Url("http", "/metrics");
  // The scraper's first request is checked, at the cost of a token; then
  // a stranger takes the last one, and strangers are refused.
  EXPECT_EQ(Curl(login, url), 200);
  EXPECT_EQ(Curl("", url), 401);
  EXPECT_EQ(Curl("", url), 429);
  EXPECT_EQ(Curl("-u prometheus:guess", url), 429);
  // The proven scraper costs no check and takes no token.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Curl(login, url), 200) << i;
  const std::string reloaded = "\tWeb configuration web.yml reloaded.\n";
  // Nor after its password is hashed again (a rotated web.yml): its pair
  // matched before, so it is checked against the new hash ahead of
  // strangers, without a token; strangers still find none.
  for (int rehash = 0; rehash < 3; ++rehash) {
    SCOPED_TRACE(rehash);
    dir.Write("web.yml", "basic_auth_users:\n  prometheus: " +
                             BcryptHash("s3cret", dir.path()) +
                             "\nrate_limit:\n  interval: 1h\n  burst: 2\n");
    exporter->Signal(SIGHUP);
    ASSERT_TRUE(AwaitReport(*exporter, reloaded, rehash + 1))
        << exporter->Err();
    EXPECT_EQ(Curl("", url), 429);
    EXPECT_EQ(Curl(login, url), 200);
    EXPECT_EQ(Curl(login, url), 200);
  }
  // A new password: the old pair is checked once more (no token), fails,
  // and is a stranger's from then on.
  dir.Write("web.yml", "basic_auth_users:\n  prometheus: " +
                           BcryptHash("changed", dir.path()) +
                           "\nrate_limit:\n  interval: 1h\n  burst: 2\n");
  exporter->Signal(SIGHUP);
  ASSERT_TRUE(AwaitReport(*exporter, reloaded, 4)) << exporter->Err();
  EXPECT_EQ(Curl(login, url), 401);
  EXPECT_EQ(Curl(login, url), 429);
}

TEST_F(WebTest, ConfiguredHeadersAndAllowedSans) {
  Certificates certs(dir);
  certs.IssueIpClient();
  auto config = [&](const std::string &san) {
    return certs.ServerBlock() +
           "  client_auth_type: RequireAndVerifyClientCert\n"
           "  client_ca_file: " +
           certs.Path("ca.pem") + "\n  client_allowed_sans: [" + san +
           "]\n  cipher_suites: [TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256]\n"
           "  curve_preferences: [X25519, CurveP256]\n"
           "  prefer_server_cipher_suites: true\n"
           "http_server_config:\n  http2: true\n  headers:\n"
           "    Strict-Transport-Security: max-age=31536000\n"
           "    X-Frame-Options: deny\n";
  };
  const auto clientOf = [&](const std::string &name) {
    return certs.Trust("ca") + " --cert " + certs.Path(name + ".pem") +
           " --key " + certs.Path(name + ".key");
  };
  // The CA's clients: one whose SAN is the name client.example, one whose
  // SAN is the address 10.0.0.7.
  struct Case {
    const char *san;
    std::string client;
    int status;
  } cases[] = {{"client.example", clientOf("client"), 200},
               {"other.example", clientOf("client"), 0},
               {"10.0.0.7", clientOf("ipclient"), 200},
               {"10.0.0.8", clientOf("ipclient"), 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.san);
    dir.Write("web.yml", config(c.san));
    Start({"-w", "web.yml"});
    ASSERT_NE(exporter, nullptr);
    const int got = Curl(c.client, Url("https", "/metrics"));
    EXPECT_EQ(got == -1 ? 0 : got, c.status);
    if (c.status != 200) continue;
    for (const char *path : {"/metrics", "/", "/nothing"}) {
      const Finished r = Shell(
          "curl -s -D - -o /dev/null " + c.client + " " + Url("https", path),
          dir.path());
      EXPECT_NE(r.out.find("Strict-Transport-Security: max-age=31536000\r\n"),
                std::string::npos)
          << path << "\n"
          << r.out;
      EXPECT_NE(r.out.find("X-Frame-Options: deny\r\n"), std::string::npos);
    }
    exporter.reset();
  }
}

TEST_F(WebTest, AnEmptyWebConfigurationStartsWithAWarning) {
  dir.Write("web.yml", "");
  Start({"-w", "web.yml"});
  ASSERT_NE(exporter, nullptr);
  EXPECT_EQ(Curl("", Url("http", "/metrics")), 200);
  EXPECT_EQ(exporter->Err().rfind(
                "Tarnwick Realtime Monitoring Prometheus Exporter warning:\n"
                "\tWeb configuration web.yml is empty: TLS and basic "
                "authentication are off.\n",
                0),
            0u)
      << exporter->Err();
}

TEST(WebConfigTest, BadConfigurationsStopTheStart) {
  TempDir dir;
  dir.Write("monfile.mem", SmallFile());
  const Certificates certs(dir);
  const std::string cert = certs.Path("server.pem"),
                    key = certs.Path("server.key");
  const std::string tls = "tls_server_config:\n  cert_file: " + cert +
                          "\n  key_file: " + key + "\n";
  const std::string hash = BcryptHash("pw", dir.path());
  const std::string users = "basic_auth_users:\n  alice: " + hash + "\n";
  const std::string tail = hash.substr(7);  // salt and hash: 53 characters
  ASSERT_EQ(mkfifo(dir.File("key.fifo").c_str(), 0600), 0);
  ASSERT_EQ(Shell("openssl genpkey -algorithm RSA -aes256 -pass pass:x -out "
                  "encrypted.key",
                  dir.path())
                .status,
            0);
  struct Case {
    const char *what;
    std::string config;  // written to web.yml; "-" no file; "fifo" a FIFO
    std::string message;
  } cases[] = {
      {"missing file", "-", "Web configuration web.yml: cannot be read."},
      {"unknown key", "tls_config:\n  cert_file: x\n",
       "unknown key tls_config."},
      {"bad YAML", "basic_auth_users: [\n", "not valid YAML"},
      {"not a mapping", "- a\n- b\n", "the file must hold a mapping."},
      {"plain-text password", "basic_auth_users:\n  alice: hunter2\n",
       "the password of user alice is not a bcrypt hash"},
      {"missing certificate",
       "tls_server_config:\n  cert_file: nope.pem\n  key_file: " + key + "\n",
       "cannot load certificate nope.pem"},
      {"key without certificate",
       "tls_server_config:\n  key_file: " + key + "\n",
       "needs both cert_file (or cert) and key_file (or key)"},
      {"key of another certificate",
       "tls_server_config:\n  cert_file: " + cert +
           "\n  key_file: " + certs.Path("client.key") + "\n",
       "does not belong to certificate"},
      {"unknown TLS version",
       "tls_server_config:\n  cert_file: " + cert + "\n  key_file: " + key +
           "\n  min_version: SSL3\n",
       "min_version must be one of TLS10, TLS11, TLS12, TLS13"},
      {"verification without a CA",
       "tls_server_config:\n  cert_file: " + cert + "\n  key_file: " + key +
           "\n  client_auth_type: RequireAndVerifyClientCert\n",
       "needs client_ca_file"},
      {"unknown client auth type", tls + "  client_auth_type: Sometimes\n",
       "unknown tls_server_config.client_auth_type \"Sometimes\""},
      {"a user twice", users + "  alice: " + hash + "\n",
       "repeated key basic_auth_users.alice."},
      {"basic_auth_users twice", users + users,
       "repeated key basic_auth_users."},
      {"a TLS key twice", tls + "  cert_file: " + cert + "\n",
       "repeated key tls_server_config.cert_file."},
      {"bcrypt cost 99", "basic_auth_users:\n  alice: $2y$99$" + tail + "\n",
       "the password of user alice is not a bcrypt hash with a cost from 4 "
       "to 31"},
      {"bcrypt cost 03", "basic_auth_users:\n  alice: $2y$03$" + tail + "\n",
       "is not a bcrypt hash"},
      {"bcrypt cost 32", "basic_auth_users:\n  alice: $2y$32$" + tail + "\n",
       "is not a bcrypt hash"},
      {"outside bcrypt's alphabet",
       "basic_auth_users:\n  alice: $2y$10$" + tail.substr(1) + "!\n",
       "is not a bcrypt hash"},
      {"the file is a FIFO", "fifo",
       "Web configuration web.yml: is not a "
       "regular file."},
      {"the key is a FIFO",
       "tls_server_config:\n  cert_file: " + cert +
           "\n  key_file: " + dir.File("key.fifo") + "\n",
       "key.fifo: not a regular file"},
      {"an encrypted key",
       "tls_server_config:\n  cert_file: " + cert +
           "\n  key_file: " + dir.File("encrypted.key") + "\n",
       "encrypted private keys are not supported"},
      {"an unknown key with a list", "tls_config:\n  - a\n",
       "unknown key tls_config."},
      {"an unknown TLS key with a list", tls + "  ciphers: [a]\n",
       "unknown key tls_server_config.ciphers."},
      {"a rate limit that is not a mapping", "rate_limit: 5\n",
       "rate_limit must be a mapping."},
      {"a rate limit's unknown key", "rate_limit:\n  every: 1s\n",
       "unknown key rate_limit.every."},
      {"an interval without a unit", "rate_limit:\n  interval: 10\n",
       "rate_limit.interval must be a duration such as 100ms or 1s, not "
       "\"10\"."},
      {"a negative interval", "rate_limit:\n  interval: -1s\n",
       "rate_limit.interval must be a duration"},
      {"a negative burst", "rate_limit:\n  burst: -1\n",
       "rate_limit.burst must be a whole number from 0, not \"-1\"."},
      {"a burst that is not a number", "rate_limit:\n  burst: 1.5\n",
       "rate_limit.burst must be a whole number"},
      // A bucket that can never hold a token would refuse every request.
      {"an interval without a burst", "rate_limit:\n  interval: 1s\n",
       "rate_limit.burst must be at least 1 when rate_limit.interval is set"},
      {"an interval with a burst of 0",
       "rate_limit:\n  interval: 1s\n  burst: 0\n",
       "rate_limit.burst must be at least 1"},
      // What exporter-toolkit refuses at start with HTTP/2 on.
      {"TLS 1.2 suites without HTTP/2's",
       tls + "  cipher_suites: [TLS_RSA_WITH_AES_128_CBC_SHA]\n  "
             "max_version: TLS12\n",
       "http2: TLSConfig.CipherSuites is missing an HTTP/2-required "
       "AES_128_GCM_SHA256 cipher"},
      {"a header the server sets",
       "http_server_config:\n  headers:\n    Content-Type: text/html\n",
       "HTTP header \"Content-Type\" can not be configured"},
      {"a header of its own",
       "http_server_config:\n  headers:\n    X-Custom: a\n",
       "HTTP header \"X-Custom\" can not be configured"},
      {"a header name in another case",
       "http_server_config:\n  headers:\n    x-frame-options: deny\n",
       "HTTP header \"x-frame-options\" can not be configured"},
      {"a value the header does not take",
       "http_server_config:\n  headers:\n    X-Frame-Options: allow\n",
       "invalid value for X-Frame-Options. Expected one of: [\"deny\" "
       "\"sameorigin\"], but got: \"allow\"."},
      {"nosniff in another case",
       "http_server_config:\n  headers:\n    X-Content-Type-Options: NoSniff\n",
       "invalid value for X-Content-Type-Options"},
      {"a header with a line break",
       "http_server_config:\n  headers:\n    Content-Security-Policy: "
       "\"a\\r\\nX-B: b\"\n",
       "the value of header Content-Security-Policy holds a line break."},
      {"a header with a NUL byte",
       "http_server_config:\n  headers:\n    X-XSS-Protection: \"a\\0b\"\n",
       "the value of header X-XSS-Protection holds a line break."},
      {"a user name with a colon",
       "basic_auth_users:\n  \"a:b\": " + hash + "\n",
       "user name \"a:b\" cannot be used: basic authentication ends a name "
       "at its first colon."},
      {"max_version below min_version",
       tls + "  min_version: TLS13\n  max_version: TLS12\n",
       "tls_server_config.max_version is below min_version."},
      {"both key and key_file", tls + "  key: x\n",
       "tls_server_config has both key and key_file."},
      {"both client_ca and client_ca_file",
       tls +
           "  client_auth_type: RequireAndVerifyClientCert\n  client_ca: x\n"
           "  client_ca_file: " +
           certs.Path("ca.pem") + "\n",
       "tls_server_config has both client_ca and client_ca_file."},
      {"a key that is not a plain value", "? [a, b]\n: c\n",
       "a key of the file is not a plain value."},
      {"a client CA without a client auth type",
       tls + "  client_ca_file: " + certs.Path("ca.pem") + "\n",
       "Client CA's have been configured without a Client Auth Policy"},
      {"a client CA that holds no certificate",
       tls + "  client_auth_type: RequireAndVerifyClientCert\n  client_ca: x\n",
       "cannot load the inline client CA: no certificate in it"},
      {"a certificate file over 4 MiB", "big",
       "longer than 4 MiB, more than any certificate chain or CA bundle"},
      {"an unknown cipher suite", tls + "  cipher_suites: [TLS_FOO]\n",
       "\"TLS_FOO\" is not a cipher suite this server knows."},
      {"an unknown curve", tls + "  curve_preferences: [CurveP999]\n",
       "unknown curve \"CurveP999\""},
      {"allowed SANs without verification",
       tls + "  client_allowed_sans: [a.example]\n",
       "client_allowed_sans needs client_auth_type"},
      {"cert and cert_file", tls + "  cert: x\n",
       "tls_server_config has both cert and cert_file."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    unlink(dir.File("web.yml").c_str());
    if (c.config == "fifo") {
      ASSERT_EQ(mkfifo(dir.File("web.yml").c_str(), 0600), 0);
    } else if (c.config == "big") {
      // A certificate followed by more than 4 MiB of text.
      dir.Write("big.pem", ReadWhole(cert) + std::string(5 << 20, '#'));
      dir.Write("web.yml",
                "tls_server_config:\n  cert_file: big.pem\n  key_file: " + key +
                    "\n");
    } else if (c.config != "-") {
      dir.Write("web.yml", c.config);
    }
    Program p(binary, {"-L", "127.0.0.1:1", "-w", "web.yml"}, dir.path());
    ASSERT_TRUE(p.Wait(30));
    EXPECT_EQ(p.exitStatus, 255);
    EXPECT_EQ(p.Err().rfind(heading, 0), 0u) << p.Err();
    EXPECT_NE(p.Err().find(c.message), std::string::npos) << p.Err();
    EXPECT_EQ(p.Err().find("hunter2"), std::string::npos);  // never shown
  }
}

// True when the exporter starts with `config` (a path from `dir`) as its
// web configuration, false when it refuses it.
bool ExporterAccepts(const TempDir &dir, const std::string &config) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int port = FreeLoopbackPort();
    Program p(binary, {"-L", "127.0.0.1:" + std::to_string(port), "-w", config},
              dir.path());
    for (int i = 0; i < 400; ++i) {
      if (p.Wait(0.05)) {
        // Another process may have taken the port: then try another.
        if (p.Err().find("Possible problem binding") != std::string::npos)
          break;
        return false;
      }
      const int fd = ConnectLoopback(port);
      if (fd >= 0) {
        close(fd);
        return true;
      }
    }
  }
  ADD_FAILURE() << "the exporter neither started nor stopped";
  return false;
}

TEST(WebConfigTest, ReadAsPromtoolReadsIt) {
  // Debian's promtool checks a web configuration with exporter-toolkit, as
  // operators do before they hand one to an exporter.
  ASSERT_EQ(system("command -v promtool >/dev/null"), 0)
      << "promtool (Debian's prometheus) is needed";
  TempDir dir;
  dir.Write("monfile.mem", SmallFile());
  const Certificates certs(dir);
  // The configuration lives in a folder of its own, with a certificate
  // and key beside it that it names by relative paths.
  ASSERT_EQ(Shell("mkdir conf && cp server.pem conf/s.crt && cp server.key "
                  "conf/s.key",
                  dir.path())
                .status,
            0);
  const std::string tls =
      "tls_server_config:\n  cert_file: s.crt\n"
      "  key_file: s.key\n";
  const std::string ca = certs.Path("ca.pem");
  const std::string hash = BcryptHash("pw", dir.path());
  // Where Debian's promtool (exporter-toolkit 0.8) and the exporter part,
  // `why` says why; empty: they agree.
  const char *older = "a key that exporter-toolkit added after Debian's";
  const char *never =
      "no client could ever connect: refused at the start "
      "rather than served broken";
  struct Case {
    const char *what;
    std::string config;
    bool accepted;  // by the exporter
    const char *why = "";
  } cases[] = {
      {"an empty file", "", true},
      {"an empty TLS section: plain HTTP", "tls_server_config: {}\n", true},
      {"TLS settings without a certificate: plain HTTP",
       "tls_server_config:\n  min_version: TLS13\n", true},
      {"a certificate and key beside the file", tls, true},
      {"a certificate that is not there",
       "tls_server_config:\n  cert_file: nope.crt\n  key_file: s.key\n", false},
      {"a client auth type without a certificate",
       "tls_server_config:\n  client_auth_type: RequireAnyClientCert\n", false},
      {"the older name RequireClientCert",
       tls + "  client_auth_type: RequireClientCert\n", true},
      {"RequireAnyClientCert",
       tls + "  client_auth_type: RequireAnyClientCert\n", true},
      {"a verified client with its CA",
       tls +
           "  client_auth_type: RequireAndVerifyClientCert\n"
           "  client_ca_file: " +
           ca + "\n",
       true},
      {"a client CA without a client auth type",
       tls + "  client_ca_file: " + ca + "\n", false},
      {"a client CA with NoClientCert",
       tls + "  client_auth_type: NoClientCert\n  client_ca_file: " + ca + "\n",
       false},
      {"verification without a client CA",
       tls + "  client_auth_type: RequireAndVerifyClientCert\n", false, never},
      // Served to clients that send no certificate, as the toolkit does.
      {"verification if given, without a client CA",
       tls + "  client_auth_type: VerifyClientCertIfGiven\n", true},
      {"TLS 1.2 suites without HTTP/2's",
       tls + "  cipher_suites: [TLS_RSA_WITH_AES_128_CBC_SHA]\n"
             "  max_version: TLS12\n",
       false,
       "exporter-toolkit refuses it when it starts serving (with HTTP/2 "
       "on), not when it checks the file"},
      {"TLS 1.2 suites without HTTP/2's, and HTTP/2 off",
       tls + "  cipher_suites: [TLS_RSA_WITH_AES_128_CBC_SHA]\n"
             "  max_version: TLS12\nhttp_server_config:\n  http2: false\n",
       true},
      {"max_version below min_version",
       tls + "  min_version: TLS13\n  max_version: TLS12\n", false, never},
      {"an unknown TLS version", tls + "  min_version: SSL3\n", false},
      {"TLS 1.2 and 1.3 cipher suites and curves",
       tls + "  cipher_suites: [TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256, "
             "TLS_AES_128_GCM_SHA256]\n  curve_preferences: [X25519]\n"
             "  prefer_server_cipher_suites: false\n",
       true},
      {"an inline client CA",
       tls +
           "  client_auth_type: RequireAndVerifyClientCert\n"
           "  client_ca: |\n    " +
           [&] {
             std::string pem = ReadWhole(ca), out;
             for (char c : pem)
               out += c == '\n' ? std::string("\n    ") : std::string(1, c);
             return out;
           }() +
           "\n",
       true, older},
      {"client_allowed_sans",
       tls +
           "  client_auth_type: RequireAndVerifyClientCert\n"
           "  client_ca_file: " +
           ca + "\n  client_allowed_sans: [a]\n",
       true, older},
      {"rate_limit", "rate_limit:\n  interval: 1s\n  burst: 5\n", true, older},
      {"users with bcrypt hashes",
       "basic_auth_users:\n  alice: " + hash + "\n  \"\": " + hash + "\n",
       true},
      {"a plain-text password", "basic_auth_users:\n  alice: hunter2\n", false},
      {"a user twice",
       "basic_auth_users:\n  alice: " + hash + "\n  alice: " + hash + "\n",
       false},
      {"the toolkit's headers",
       "http_server_config:\n  http2: true\n  headers:\n"
       "    X-Frame-Options: sameorigin\n    X-Content-Type-Options: nosniff\n"
       "    Strict-Transport-Security: max-age=1\n"
       "    Content-Security-Policy: default-src 'self'\n"
       "    X-XSS-Protection: 0\n",
       true},
      {"X-Frame-Options: allow",
       "http_server_config:\n  headers:\n    X-Frame-Options: allow\n", false},
      {"a header of its own",
       "http_server_config:\n  headers:\n    X-Custom: a\n", false},
      {"an unknown key", "tls_config: {}\n", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dir.Write("conf/web.yml", c.config);
    const bool promtool =
        Shell("promtool check web-config conf/web.yml", dir.path()).status == 0;
    EXPECT_EQ(ExporterAccepts(dir, "conf/web.yml"), c.accepted);
    if (*c.why == '\0') {
      EXPECT_EQ(promtool, c.accepted);
    } else {
      EXPECT_NE(promtool, c.accepted) << "promtool now agrees: " << c.why;
    }
  }
}

// Every listen flag is accounted for: a second -L without
// --web.listen-address is named in a warning (the first is served, as it
// always was), and an address given twice, also through a name that
// resolves to it, is served once with a warning naming both.
TEST(ListenAddressTest, EveryListenFlagIsServedOrNamed) {
  TempDir dir;
  dir.Write("monfile.mem", SmallFile());
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::string p = std::to_string(FreeLoopbackPort());
    const std::string q = std::to_string(FreeLoopbackPort());
    Program exporter(binary,
                     {"-L", "localhost:" + p + ",127.0.0.1:" + p, "-L",
                      "127.0.0.1:" + q, "monfile.mem"},
                     dir.path(), "exporter");
    if (!WaitForListener(std::stoi(p), 20)) continue;  // the port was taken
    EXPECT_EQ(HttpGet(std::stoi(p), "/metrics").status, 200);
    const std::string err = exporter.Err();
    EXPECT_NE(
        err.find("listen address \"127.0.0.1:" + p + "\": 127.0.0.1:" + p +
                 " is served once: \"localhost:" + p + "\" names it too."),
        std::string::npos)
        << err;
    EXPECT_NE(err.find("-L 127.0.0.1:" + q +
                       " is not served: only the first -L is (give each "
                       "address as --web.listen-address to serve them all)."),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("null context"), std::string::npos) << err;
    EXPECT_EQ(ConnectLoopback(std::stoi(q)), -1);
    return;
  }
  FAIL() << "no free ports";
}

TEST(ListenAddressTest, UnusableAddressesAreNamedWithTheReason) {
  TempDir dir;
  dir.Write("monfile.mem", SmallFile());
  struct Case {
    std::string address;
    std::string message;
  } cases[] = {
      {"[::1]9100",
       "listen address \"[::1]9100\": an IPv6 address needs the form "
       "[address]:port."},
      {"[fe80::zz]:9100",
       "listen address \"[fe80::zz]:9100\": \"fe80::zz\" is not a numeric "
       "IPv6 address."},
      {"70000",
       "listen address \"70000\": bad port 70000 (a number from 1 to 65535)."},
      {"foo", "listen address \"foo\": bad port (a number from 1 to 65535)."},
      {"", "empty listen address."},
      {"127.0.0.1:9100x",
       "listen address \"127.0.0.1:9100x\": unknown suffix \"x\" (only \"s\", "
       "for TLS)."},
      {"127.0.0.1:9100s",
       "listen address \"127.0.0.1:9100s\": the \"s\" suffix needs "
       "tls_server_config in a web configuration (-w)."},
      {"nosuchhost.invalid:9100",
       "listen address \"nosuchhost.invalid:9100\": cannot resolve "
       "\"nosuchhost.invalid\": "},
      {"192.0.2.1:9100",
       "Cannot listen on 192.0.2.1:9100: no interface has this address."},
      {"::1:9100",
       "listen address \"::1:9100\": an IPv6 address needs brackets: "
       "[::1]:9100."},
      {"fe80::1:9100",
       "listen address \"fe80::1:9100\": an IPv6 address needs brackets: "
       "[fe80::1]:9100."},
      {"0.0.0.0:9100,127.0.0.1:9100",
       "listen addresses \"0.0.0.0:9100\" and \"127.0.0.1:9100\" overlap: "
       "0.0.0.0:9100 takes port 9100 of every IPv4 address, so "
       "\"127.0.0.1:9100\" cannot be bound beside it; give one of them."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.address);
    Program p(binary, {"-L", c.address}, dir.path());
    ASSERT_TRUE(p.Wait(30));
    EXPECT_EQ(p.exitStatus, 255);
    // The resolver's own words end the unresolvable name's line.
    EXPECT_EQ(p.Err().rfind(heading + "\t" + c.message, 0), 0u) << p.Err();
  }
}

}  // namespace
