#include "exporter/web/tls_context.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "exporter/web/web_config.h"

namespace {

// The reason of the most recent OpenSSL failure, after `what`.
bool Fail(const std::string &what, std::string &reason) {
  const unsigned long code = ERR_peek_last_error();
  reason = what;
  if (code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    reason += ": ";
    reason += text;
  }
  ERR_clear_error();
  return false;
}

// False, with "`what`: the system's reason", when the file cannot be
// opened for reading: OpenSSL's own message ("system lib") does not say
// why.
bool Readable(const std::string &path, const std::string &what,
              std::string &reason) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  reason = what + ": " + std::strerror(errno);
  return false;
}

int VerifyMode(ClientAuth auth) {
  switch (auth) {
    case ClientAuth::kNoClientCert:
      return SSL_VERIFY_NONE;
    case ClientAuth::kRequestClientCert:
    case ClientAuth::kVerifyClientCertIfGiven:
      return SSL_VERIFY_PEER;
    case ClientAuth::kRequireAnyClientCert:
    case ClientAuth::kRequireAndVerifyClientCert:
      return SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  }
  return SSL_VERIFY_NONE;
}

// Accepts any certificate the client sends: for the modes that ask for
// one without verifying it.
int AcceptAny(int, X509_STORE_CTX *) {
  return 1;
}

}  // namespace

bool ConfigureTls(SSL_CTX *context, const TlsSettings &settings,
                  std::string &reason) {
  ERR_clear_error();
  if (!Readable(settings.certFile,
                "cannot load certificate " + settings.certFile, reason) ||
      !Readable(settings.keyFile, "cannot load private key " + settings.keyFile,
                reason) ||
      (!settings.clientCaFile.empty() &&
       !Readable(settings.clientCaFile,
                 "cannot load client CA file " + settings.clientCaFile,
                 reason)))
    return false;
  if (SSL_CTX_use_certificate_chain_file(context, settings.certFile.c_str()) !=
      1)
    return Fail("cannot load certificate " + settings.certFile, reason);
  const std::string mismatch = "private key " + settings.keyFile +
                               " does not belong to certificate " +
                               settings.certFile;
  if (SSL_CTX_use_PrivateKey_file(context, settings.keyFile.c_str(),
                                  SSL_FILETYPE_PEM) != 1) {
    if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH)
      return Fail(mismatch, reason);
    return Fail("cannot load private key " + settings.keyFile, reason);
  }
  if (SSL_CTX_check_private_key(context) != 1) return Fail(mismatch, reason);
  if (SSL_CTX_set_min_proto_version(context, settings.minVersion) != 1 ||
      SSL_CTX_set_max_proto_version(context, settings.maxVersion) != 1)
    return Fail("cannot set the TLS versions", reason);
  if (!settings.clientCaFile.empty()) {
    if (SSL_CTX_load_verify_locations(context, settings.clientCaFile.c_str(),
                                      nullptr) != 1)
      return Fail("cannot load client CA file " + settings.clientCaFile,
                  reason);
    STACK_OF(X509_NAME) *names =
        SSL_load_client_CA_file(settings.clientCaFile.c_str());
    if (names != nullptr) SSL_CTX_set_client_CA_list(context, names);
  }
  const bool verify =
      settings.clientAuth == ClientAuth::kVerifyClientCertIfGiven ||
      settings.clientAuth == ClientAuth::kRequireAndVerifyClientCert;
  SSL_CTX_set_verify(context, VerifyMode(settings.clientAuth),
                     verify ? nullptr : AcceptAny);
  // Sessions are not resumed across the client-certificate check.
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(context, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
  return true;
}

bool CheckTls(const TlsSettings &settings, std::string &reason) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(
      SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!context) return Fail("cannot make a TLS context", reason);
  return ConfigureTls(context.get(), settings, reason);
}
