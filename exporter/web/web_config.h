// WebConfig: TLS and basic authentication for the HTTP endpoint, read from
// a web configuration file in the YAML format that Prometheus exporters
// share:
//
//   tls_server_config:
//     cert_file: server.crt          # PEM certificate (chain)
//     key_file: server.key           # PEM private key
//     min_version: TLS12             # TLS10 | TLS11 | TLS12 (default) | TLS13
//     max_version: TLS13             # optional
//     client_auth_type: RequireAndVerifyClientCert
//     client_ca_file: ca.crt         # needed to verify client certificates
//   (file paths may start with $CREDENTIALS_DIRECTORY)
//   basic_auth_users:
//     prometheus: $2y$10$...         # bcrypt hashes only
#ifndef EXPORTER_WEB_WEB_CONFIG_H_
#define EXPORTER_WEB_WEB_CONFIG_H_

#include <string>
#include <utility>
#include <vector>

class Error;

// How a TLS client's certificate is asked for and checked, as in the Go
// crypto/tls names the format uses.
enum class ClientAuth {
  kNoClientCert,                // not asked for
  kRequestClientCert,           // asked for, not required, not verified
  kRequireAnyClientCert,        // required, not verified
  kVerifyClientCertIfGiven,     // verified when one is sent
  kRequireAndVerifyClientCert,  // required and verified
};

struct TlsSettings {
  std::string certFile;
  std::string keyFile;
  std::string clientCaFile;  // empty: none
  int minVersion = 0;  // an OpenSSL protocol version, TLS1_2_VERSION by default
  int maxVersion = 0;  // 0: the highest the library speaks
  ClientAuth clientAuth = ClientAuth::kNoClientCert;
};

struct WebConfig {
  bool tls = false;  // tlsSettings holds a whole, checked configuration
  TlsSettings tlsSettings;
  // User names and their bcrypt hashes, in file order. Empty: no
  // authentication.
  std::vector<std::pair<std::string, std::string>> users;
};

// Expands a leading "$CREDENTIALS_DIRECTORY" (or "${CREDENTIALS_DIRECTORY}")
// in a path, as systemd's LoadCredential= sets it for the service, into
// `out`. False, with the reason, when the path names it and it is not set.
// Other paths are copied as they are.
bool ExpandCredentialsPath(const std::string &path, std::string &out,
                           std::string &reason);

// Reads and checks a web configuration file: unknown keys, values of the
// wrong kind, plain-text passwords and certificates or keys that OpenSSL
// cannot load are errors. False with the reason in `error`; no password or
// key material is ever put into the message.
bool LoadWebConfig(const char *path, WebConfig &config, Error &error);

#endif  // EXPORTER_WEB_WEB_CONFIG_H_
