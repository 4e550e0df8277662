// Applying TLS settings to OpenSSL server contexts and connections.
#ifndef EXPORTER_WEB_TLS_CONTEXT_H_
#define EXPORTER_WEB_TLS_CONTEXT_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

struct TlsSettings;

// The longest certificate, key or CA file read: a chain or a CA bundle is
// far shorter (the system's whole bundle is about 200 KiB).
constexpr size_t kLongestPem = size_t{4} << 20;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

// Loads the certificate chain and the private key (from their files or
// inline), checks that they belong together, sets the protocol versions,
// cipher suites, curves and how client certificates are asked for and
// verified (and, with allowed SANs, that a client's certificate names
// one). Never prompts for a pass phrase: an encrypted key is refused.
// False with the reason in `reason` (which never holds key material).
bool ConfigureTls(SSL_CTX *context, const TlsSettings &settings,
                  std::string &reason);

// Makes a throwaway server context and configures it: true when the
// settings would work at serving time.
bool CheckTls(const TlsSettings &settings, std::string &reason);

// A server context made and configured from `settings`; null with the
// reason when they do not load.
std::shared_ptr<SSL_CTX> MakeTlsContext(const TlsSettings &settings,
                                        std::string &reason);

// Moves a connection, early in its handshake, to `context` (one made by
// MakeTlsContext): its certificate, and the versions, suites, curves and
// client-certificate checks of that context's settings.
void UseTlsContext(SSL *connection, SSL_CTX *context);

// OpenSSL's cipher list for TLS 1.2 suites named as IANA does (as Go's
// crypto/tls does); TLS 1.3 suites are left out, since they cannot be
// chosen (as in Go). False with the reason for an unknown suite.
bool CipherListOf(const std::vector<std::string> &suites, std::string &list,
                  std::string &reason);

#endif  // EXPORTER_WEB_TLS_CONTEXT_H_
