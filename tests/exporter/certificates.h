// Test certificates made with the openssl command, as an operator makes
// them, and a shell for such commands.
#ifndef TESTS_EXPORTER_CERTIFICATES_H_
#define TESTS_EXPORTER_CERTIFICATES_H_

#include <gtest/gtest.h>

#include <string>

#include "tests/common/exporter_process.h"
#include "tests/common/temp_dir.h"

// Runs a command line through the shell in `dir`; its status and output.
inline Finished Shell(const std::string &command, const std::string &dir) {
  return RunToEnd("/bin/sh", {"-c", command + " 2>&1"}, dir);
}

// A bcrypt hash of `password` at `cost`, made by htpasswd as an operator
// would.
inline std::string BcryptHash(const std::string &password,
                              const std::string &dir, int cost = 5) {
  const Finished r = Shell(
      "htpasswd -nbBC " + std::to_string(cost) + " '' '" + password + "'", dir);
  EXPECT_EQ(r.status, 0) << r.out;
  std::string hash = r.out.substr(r.out.find(':') + 1);
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r'))
    hash.pop_back();
  return hash;
}

// A CA, a server certificate for 127.0.0.1 and a client certificate from
// it, and a stranger's CA with a client certificate from that, in `dir`.
class Certificates {
 public:
  explicit Certificates(const TempDir &dir) : dir(dir) {
    Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test-ca "
        "-keyout ca.key -out ca.pem");
    Issue("server", "ca", "-addext subjectAltName=IP:127.0.0.1");
    Issue("client", "ca", "-addext subjectAltName=DNS:client.example");
    Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=stranger "
        "-keyout stranger-ca.key -out stranger-ca.pem");
    Issue("stranger", "stranger-ca", "");
  }
  std::string Path(const std::string &name) const { return dir.File(name); }
  // The web configuration's lines that serve TLS with the server's
  // certificate and key; more settings of the block may follow.
  std::string ServerBlock() const {
    return "tls_server_config:\n  cert_file: " + Path("server.pem") +
           "\n  key_file: " + Path("server.key") + "\n";
  }
  // curl's option that trusts the CA `name` ("ca", "stranger-ca").
  std::string Trust(const std::string &name) const {
    return "--cacert " + Path(name + ".pem");
  }

  // A client certificate from the CA whose subjectAltName is an IP
  // address alone, "ipclient.pem" and "ipclient.key".
  void IssueIpClient() {
    Issue("ipclient", "ca", "-addext subjectAltName=IP:10.0.0.7");
  }

  // A second server certificate for 127.0.0.1, "b.pem" and "b.key", from
  // the stranger's CA: what a renewal from another CA presents.
  void IssueRenewal() {
    Issue("b", "stranger-ca", "-addext subjectAltName=IP:127.0.0.1");
  }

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

#endif  // TESTS_EXPORTER_CERTIFICATES_H_
