// The real exporter's HTTP front on 127.0.0.1: keep-alive, the landing
// page, TLS with real handshakes (certificates made with the openssl
// command), basic authentication, and the start-up checks of the web
// configuration and the listen address.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/exporter_process.h"
#include "tests/common/http_client.h"
#include "tests/common/temp_dir.h"
#include "tests/exporter/serving_fixture.h"
#include "tests/monitor/entry_builder.h"

namespace {

const std::string heading =
    "Tarnwick Realtime Monitoring Prometheus Exporter error:\n";

std::string SmallFile() {
  return EntryBuilder().Integer(2, 2, "rt.commands", 42).Terminator().bytes;
}

// Runs a command line through the shell in `dir`; its status and output.
Finished Shell(const std::string &command, const std::string &dir) {
  return RunToEnd("/bin/sh", {"-c", command + " 2>&1"}, dir);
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

TEST_F(WebTest, LandingPageLinksToTheMetrics) {
  Start();
  const HttpResponse page = HttpGet(port, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(Lower(page.headers).find("content-type: text/html"),
            std::string::npos);
  EXPECT_NE(page.body.find("<a href=\"/metrics\">"), std::string::npos);
  EXPECT_NE(page.body.find("monfile.mem"), std::string::npos);
  EXPECT_NE(page.body.find("2026.1"), std::string::npos);
  EXPECT_EQ(HttpGet(port, "/other").status, 404);
  EXPECT_EQ(HttpGet(port, "/metrics").status, 200);
}

// A throwaway CA, a server certificate for 127.0.0.1 and client
// certificates (one from the CA, one from a stranger), made with openssl.
class Certificates {
 public:
  explicit Certificates(const TempDir &dir) : dir(dir) {
    Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test-ca "
        "-keyout ca.key -out ca.pem");
    Issue("server", "ca", "-addext subjectAltName=IP:127.0.0.1");
    Issue("client", "ca", "");
    Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=stranger "
        "-keyout stranger-ca.key -out stranger-ca.pem");
    Issue("stranger", "stranger-ca", "");
  }
  std::string Path(const std::string &name) const { return dir.File(name); }

 private:
  void Issue(const std::string &name, const std::string &ca,
             const std::string &extension) {
    Run("openssl req -newkey rsa:2048 -nodes -subj /CN=" + name + " -keyout " +
        name + ".key -out " + name + ".csr " + extension);
    Run("openssl x509 -req -in " + name + ".csr -CA " + ca + ".pem -CAkey " +
        ca + ".key -CAcreateserial -days 2 -copy_extensions copyall -out " +
        name + ".pem");
  }
  void Run(const std::string &command) {
    const Finished r = Shell(command, dir.path());
    ASSERT_EQ(r.status, 0) << command << "\n" << r.out;
  }
  const TempDir &dir;
};

TEST_F(WebTest, TlsVersionsAndClientCertificates) {
  const Certificates certs(dir);
  const std::string tls =
      "tls_server_config:\n  cert_file: " + certs.Path("server.pem") +
      "\n  key_file: " + certs.Path("server.key") + "\n";
  const std::string ca = "--cacert " + certs.Path("ca.pem");
  const std::string client = ca + " --cert " + certs.Path("client.pem") +
                             " --key " + certs.Path("client.key");
  const std::string stranger = ca + " --cert " + certs.Path("stranger.pem") +
                               " --key " + certs.Path("stranger.key");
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
      {"client certificates required and verified",
       tls +
           "  client_auth_type: RequireAndVerifyClientCert\n  "
           "client_ca_file: " +
           certs.Path("ca.pem") + "\n",
       {{ca, 0}, {client, 200}, {stranger, 0}}},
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
    // Plain HTTP on a TLS port gets no answer.
    EXPECT_NE(Curl("", Url("http", "/metrics")), 200);
    EXPECT_FALSE(exporter->Wait(0)) << exporter->Err();
    EXPECT_EQ(exporter->Err(), ServingLine(1, port, "on", "off"));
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
  EXPECT_EQ(Curl("--cacert " + certs.Path("ca.pem"), Url("https", "/metrics")),
            200);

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

TEST_F(WebTest, AKeyTheServiceCannotReadSaysPermissionDenied) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const Certificates certs(dir);
  dir.Write("web.yml",
            "tls_server_config:\n  cert_file: " + certs.Path("server.pem") +
                "\n  key_file: " + certs.Path("server.key") + "\n");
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

// A bcrypt hash of `password`, made by htpasswd as an operator would.
std::string BcryptHash(const std::string &password, const std::string &dir) {
  const Finished r = Shell("htpasswd -nbBC 5 '' '" + password + "'", dir);
  EXPECT_EQ(r.status, 0) << r.out;
  std::string hash = r.out.substr(r.out.find(':') + 1);
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r'))
    hash.pop_back();
  return hash;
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

TEST(WebConfigTest, BadConfigurationsStopTheStart) {
  TempDir dir;
  dir.Write("monfile.mem", SmallFile());
  const Certificates certs(dir);
  const std::string cert = certs.Path("server.pem"),
                    key = certs.Path("server.key");
  struct Case {
    const char *what;
    std::string config;  // written to web.yml; null-like "-" for no file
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
       "needs both cert_file and key_file"},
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
      {"unknown client auth type",
       "tls_server_config:\n  cert_file: " + cert + "\n  key_file: " + key +
           "\n  client_auth_type: Sometimes\n",
       "unknown tls_server_config.client_auth_type \"Sometimes\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    unlink(dir.File("web.yml").c_str());
    if (c.config != "-") dir.Write("web.yml", c.config);
    Program p(binary, {"-L", "127.0.0.1:1", "-w", "web.yml"}, dir.path());
    ASSERT_TRUE(p.Wait(30));
    EXPECT_EQ(p.exitStatus, 255);
    EXPECT_EQ(p.Err().rfind(heading, 0), 0u) << p.Err();
    EXPECT_NE(p.Err().find(c.message), std::string::npos) << p.Err();
    EXPECT_EQ(p.Err().find("hunter2"), std::string::npos);  // never shown
  }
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
      {"localhost:9100",
       "listen address \"localhost:9100\": \"localhost\" is not a numeric IPv4 "
       "address."},
      {"192.0.2.1:9100",
       "Cannot listen on 192.0.2.1:9100: no interface has this address."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.address);
    Program p(binary, {"-L", c.address}, dir.path());
    ASSERT_TRUE(p.Wait(30));
    EXPECT_EQ(p.exitStatus, 255);
    EXPECT_EQ(p.Err().rfind(heading + "\t" + c.message + "\n", 0), 0u)
        << p.Err();
  }
}

}  // namespace
