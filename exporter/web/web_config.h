// WebConfig: TLS, basic authentication and response headers for the HTTP
// endpoint, read from a web configuration file in the YAML format that
// Prometheus exporters share (exporter-toolkit's), with its meanings:
//
//   tls_server_config:
//     cert_file: server.crt          # PEM certificate (chain), or inline:
//     # cert: |                      #   the PEM text itself
//     key_file: server.key           # PEM private key (not encrypted), or
//     # key: |                       #   inline
//     min_version: TLS12             # TLS10 | TLS11 | TLS12 (default) | TLS13
//     max_version: TLS13             # optional
//     client_auth_type: RequireAndVerifyClientCert  # RequireClientCert is
//                                    #   the older name of RequireAnyClientCert
//     client_ca_file: ca.crt         # needed to verify client certificates;
//     # client_ca: |                 #   or inline

//     client_allowed_sans: [a.example]  # a verified client's SAN must match
//     cipher_suites: [TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256]  # TLS 1.2, IANA
//     curve_preferences: [X25519, CurveP256]
//     prefer_server_cipher_suites: true
//   http_server_config:
//     headers: {Strict-Transport-Security: max-age=31536000}  # the five
//                                    #   headers exporter-toolkit allows
//     http2: true                    # accepted; this server speaks HTTP/1.1
//   basic_auth_users:
//     prometheus: $2y$10$...         # bcrypt hashes only
//   rate_limit:                      # one bucket for every request
//     interval: 100ms                # a token every interval (Go duration)
//     burst: 20                      # at most this many tokens
//
// File paths may start with $CREDENTIALS_DIRECTORY (systemd's
// LoadCredential=); relative ones are relative to the configuration file's
// folder. A TLS section that names no certificate, key, client CA or
// client auth type leaves TLS off. A key given twice at any level is an
// error.
#ifndef EXPORTER_WEB_WEB_CONFIG_H_
#define EXPORTER_WEB_WEB_CONFIG_H_

#include <string>
#include <utility>
#include <vector>

#include "exporter/web/rate_limit.h"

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
  std::string certFile;  // or certPem
  std::string keyFile;   // or keyPem
  std::string certPem;
  std::string keyPem;
  std::string clientCaFile;  // empty: none
  std::string clientCaPem;   // inline; not with clientCaFile
  int minVersion = 0;  // an OpenSSL protocol version, TLS1_2_VERSION by default
  int maxVersion = 0;  // 0: the highest the library speaks
  ClientAuth clientAuth = ClientAuth::kNoClientCert;
  std::string cipherList;  // OpenSSL's names, ':'-joined; empty: default
  std::string groupList;   // OpenSSL's group names, ':'-joined; empty: default
  bool preferServerCiphers = true;
  std::vector<std::string> allowedSans;  // empty: any verified client
  // cipher_suites was given, and names a suite HTTP/2 requires
  // (TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256 or the ECDSA one).
  bool suitesGiven = false;
  bool http2Suite = false;
};

struct WebConfig {
  bool tls = false;  // tlsSettings holds a whole, checked configuration
  TlsSettings tlsSettings;
  // User names and their bcrypt hashes, in file order. Empty: no
  // authentication.
  std::vector<std::pair<std::string, std::string>> users;
  // Extra response headers (name, value), in file order.
  std::vector<std::pair<std::string, std::string>> headers;
  RateLimitSettings rateLimit;  // off unless both are set
  // http_server_config.http2: this server speaks HTTP/1.1 only, but the
  // setting is checked as exporter-toolkit checks it (with cipher_suites).
  bool http2 = true;
  bool empty = false;  // the file held nothing: no TLS, no users
  // The files it was made from: the configuration and the files it names.
  std::vector<std::string> files;
};

// Expands a leading "$CREDENTIALS_DIRECTORY" (or "${CREDENTIALS_DIRECTORY}")
// in a path, as systemd's LoadCredential= sets it for the service, into
// `out`. False, with the reason, when the path names it and it is not set.
// Other paths are copied as they are.
bool ExpandCredentialsPath(const std::string &path, std::string &out,
                           std::string &reason);

// True when `hash` is a bcrypt hash: "$2a$", "$2b$" or "$2y$", a cost from
// 04 to 31, "$", and 53 characters of bcrypt's alphabet (./A-Za-z0-9).
bool IsBcrypt(const std::string &hash);

// Reads and checks a web configuration file: unknown or repeated keys,
// values of the wrong kind, plain-text or malformed password hashes,
// files that are not regular files, encrypted keys, and certificates or
// keys that OpenSSL cannot load are errors. False with the reason in
// `error`; no password or key material is ever put into the message.
// `config.files` names the files read, also when it fails (as far as the
// file could be read), so that a change to any of them can be noticed.
bool LoadWebConfig(const char *path, WebConfig &config, Error &error);

#endif  // EXPORTER_WEB_WEB_CONFIG_H_
