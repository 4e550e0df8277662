// Applying TLS settings to an OpenSSL server context.
#ifndef EXPORTER_WEB_TLS_CONTEXT_H_
#define EXPORTER_WEB_TLS_CONTEXT_H_

#include <string>

struct TlsSettings;
typedef struct ssl_ctx_st SSL_CTX;

// Loads the certificate chain and the private key, checks that they belong
// together, sets the protocol versions and how client certificates are
// asked for and verified. False with OpenSSL's reason in `reason` (which
// never holds key material).
bool ConfigureTls(SSL_CTX *context, const TlsSettings &settings,
                  std::string &reason);

// Makes a throwaway server context and configures it: true when the
// settings would work at serving time.
bool CheckTls(const TlsSettings &settings, std::string &reason);

#endif  // EXPORTER_WEB_TLS_CONTEXT_H_
