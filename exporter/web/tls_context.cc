/*
 * Builds OpenSSL server contexts from TlsSettings and moves connections between them.
 * MakeTlsContext creates a context and ConfigureTls fills it: certificate, then key, then
 * versions, ciphers, groups, client CAs and the verification mode. A copy of the settings is
 * stored in the context last, where VerifyClient finds the allowed SANs and UseTlsContext finds
 * what it must repeat on a connection. CipherListOf separately turns standard suite names into the
 * list OpenSSL reads. Failures come back as false or null with a text in `reason`, mostly made by
 * Fail from OpenSSL's error queue.
 */
#include "exporter/web/tls_context.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "exporter/web/web_config.h"

namespace {

// The reason of the most recent OpenSSL failure, after `what`.
bool Fail(const std::string &what, std::string &reason) {
  // The newest entry in the thread's error queue is the one reported. The queue is then emptied,
  // so that a later failure does not show this one's cause; the result is false so that callers
  // can return the call itself.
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

// The whole text of a PEM file, or false with "`what`: the system's
// reason". A FIFO or other non-regular file is refused without waiting on
// it, and so is a file longer than kLongestPem.
bool ReadPem(const std::string &path, const std::string &what,
             std::string &text, std::string &reason) {
  // O_NONBLOCK makes the open of a FIFO return at once instead of waiting for a writer. The type
  // is then checked on the open descriptor, so the file that was checked is the one that is read.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    reason = what + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    reason = what + ": not a regular file";
    return false;
  }
  text.clear();
  char chunk[16384];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof(chunk))) > 0) {
    text.append(chunk, static_cast<size_t>(n));
    // Checked after each chunk, so a file that grows while it is read is stopped too, at most one
    // chunk past the limit.
    if (text.size() > kLongestPem) {
      close(fd);
      text.clear();
      reason = what + ": longer than " + std::to_string(kLongestPem >> 20) +
               " MiB, more than any certificate chain or CA bundle";
      return false;
    }
  }
  // Saved first, because close may change errno.
  const int error = errno;
  close(fd);
  if (n < 0) {
    reason = what + ": " + std::strerror(error);
    return false;
  }
  return true;
}

// The PEM text of a certificate or key given inline or by its file, and
// what a failure to load it is called ("cannot load private key F").
bool PemOf(const std::string &inlinePem, const std::string &file,
           const std::string &noun, std::string &pem, std::string &what,
           std::string &reason) {
  // Inline PEM wins when both are given. A file reads as "cannot load certificate F", or "cannot
  // load client CA file F" for the CAs.
  what = inlinePem.empty() ? "cannot load " + noun +
                                 (noun == "client CA" ? " file " : " ") + file
                           : "cannot load the inline " + noun;
  pem = inlinePem;
  // An empty file gets through here with an empty `pem`; it is the caller's parsing that then
  // finds nothing in it.
  return !pem.empty() || ReadPem(file, what, pem, reason);
}

// Pass phrases are never asked for: an encrypted key fails to load.
int NoPassPhrase(char *, int, int, void *) {
  // A negative length tells OpenSSL that there is no pass phrase. Without a callback it would
  // prompt on the terminal and hold up the server.
  return -1;
}

// On a server, SSL_VERIFY_PEER asks the client for a certificate, and the second flag ends the
// handshake when none is sent. Modes that share a value here, such as kRequestClientCert and
// kVerifyClientCertIfGiven, differ only in the callback that Verifies selects.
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

bool Verifies(ClientAuth auth) {
  return auth == ClientAuth::kVerifyClientCertIfGiven ||
         auth == ClientAuth::kRequireAndVerifyClientCert;
}

// A context's settings, kept with it (and freed with it).
int SettingsIndex() {
  // Registered once, at the first call, and shared by all contexts. OpenSSL runs the callback when
  // a context is freed; for one that never got settings the pointer is null, and deleting it does
  // nothing.
  static const int index = SSL_CTX_get_ex_new_index(
      0, nullptr, nullptr, nullptr,
      [](void *, void *settings, CRYPTO_EX_DATA *, int, long, void *) {
        delete static_cast<TlsSettings *>(settings);
      });
  return index;
}

// Null for a context on which ConfigureTls has not run to its end.
const TlsSettings *SettingsOf(const SSL_CTX *context) {
  return static_cast<const TlsSettings *>(
      SSL_CTX_get_ex_data(context, SettingsIndex()));
}

// The names a certificate's subjectAltName holds: DNS names, e-mail
// addresses, URIs and IP addresses as text.
std::vector<std::string> SansOf(X509 *certificate) {
  std::vector<std::string> names;
  // Null when the certificate has no such extension or it cannot be decoded; the certificate then
  // has no names. Otherwise the list is a new object that must be freed below.
  GENERAL_NAMES *all = static_cast<GENERAL_NAMES *>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  if (all == nullptr) return names;
  for (int i = 0; i < sk_GENERAL_NAME_num(all); ++i) {
    const GENERAL_NAME *name = sk_GENERAL_NAME_value(all, i);
    if (name->type == GEN_DNS || name->type == GEN_EMAIL ||
        name->type == GEN_URI) {
      const ASN1_STRING *text = name->d.ia5;
      // The length is passed explicitly, so a NUL byte inside a name stays part of it and "a\0b"
      // does not compare equal to "a".
      names.emplace_back(
          reinterpret_cast<const char *>(ASN1_STRING_get0_data(text)),
          static_cast<size_t>(ASN1_STRING_length(text)));
    } else if (name->type == GEN_IPADD) {
      const ASN1_OCTET_STRING *ip = name->d.ip;
      char text[INET6_ADDRSTRLEN] = "";
      const int length = ASN1_STRING_length(ip);
      // Four bytes are an IPv4 address and sixteen an IPv6 one, written as inet_ntop does, for
      // example 2001:db8::1. VerifyClient compares exact strings, so an allowed address has to be
      // spelled the same way.
      if (length == 4 || length == 16)
        inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(ip),
                  text, sizeof(text));
      names.emplace_back(text);
    }
  }
  GENERAL_NAMES_free(all);
  return names;
}

// Verification of a client's certificate: OpenSSL's, and then, for the
// client's own certificate, one of its SANs must be allowed.
int VerifyClient(int ok, X509_STORE_CTX *store) {
  // OpenSSL calls this for the certificates of the chain, with depth 0 for the client's own. A
  // failed check stays failed, and a CA's result passes through without a look at its names.
  if (ok != 1 || X509_STORE_CTX_get_error_depth(store) != 0) return ok;
  SSL *ssl = static_cast<SSL *>(
      X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  // Read from the context the connection uses now, so after UseTlsContext the new context's
  // allowed SANs count.
  const TlsSettings *settings =
      ssl != nullptr ? SettingsOf(SSL_get_SSL_CTX(ssl)) : nullptr;
  // An empty list of allowed SANs places no limit on the names.
  if (settings == nullptr || settings->allowedSans.empty()) return 1;
  for (const std::string &san : SansOf(X509_STORE_CTX_get_current_cert(store)))
    if (std::find(settings->allowedSans.begin(), settings->allowedSans.end(),
                  san) != settings->allowedSans.end())
      return 1;
  // Recorded so that the connection's verify result tells why the certificate was turned down,
  // although its chain was in order.
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

// Accepts any certificate the client sends: for the modes that ask for
// one without verifying it.
int AcceptAny(int, X509_STORE_CTX *) {
  return 1;
}

// The first certificate in the PEM text is the server's own; those after it become the chain, sent
// in the order they are written.
bool LoadCertificate(SSL_CTX *context, const TlsSettings &settings,
                     std::string &reason) {
  std::string pem, what;
  if (!PemOf(settings.certPem, settings.certFile, "certificate", pem, what,
             reason))
    return false;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  X509 *leaf = PEM_read_bio_X509_AUX(bio.get(), nullptr, NoPassPhrase, nullptr);
  // The context takes its own reference to the certificate, so `leaf` is released on both paths;
  // X509_free accepts null.
  if (leaf == nullptr || SSL_CTX_use_certificate(context, leaf) != 1) {
    X509_free(leaf);
    return Fail(what, reason);
  }
  X509_free(leaf);
  // Drops any chain the context had, so the certificates below replace it rather than add to it.
  SSL_CTX_clear_chain_certs(context);
  while (X509 *next =
             PEM_read_bio_X509(bio.get(), nullptr, NoPassPhrase, nullptr)) {
    // On success the context owns `next`; on failure it is still ours to free.
    if (SSL_CTX_add0_chain_cert(context, next) != 1) {
      X509_free(next);
      return Fail(what, reason);
    }
  }
  ERR_clear_error();  // the end of the chain reads as an error
  return true;
}

// The CAs that verify client certificates, from client_ca_file or inline
// client_ca: every certificate in the PEM text goes into the context's
// store and its name into the list of CAs sent to clients.
bool LoadClientCas(SSL_CTX *context, const TlsSettings &settings,
                   std::string &reason) {
  if (settings.clientCaFile.empty() && settings.clientCaPem.empty())
    return true;
  std::string pem, what;
  if (!PemOf(settings.clientCaPem, settings.clientCaFile, "client CA", pem,
             what, reason))
    return false;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  // Belongs to the context, so it is not freed here.
  X509_STORE *store = SSL_CTX_get_cert_store(context);
  STACK_OF(X509_NAME) *names = sk_X509_NAME_new_null();
  int count = 0;
  while (X509 *ca =
             PEM_read_bio_X509(bio.get(), nullptr, NoPassPhrase, nullptr)) {
    // The store keeps its own reference, and the name is copied because the original lives inside
    // `ca`. `ca` can therefore be released before the results are checked.
    const bool added = X509_STORE_add_cert(store, ca) == 1;
    X509_NAME *name = X509_NAME_dup(X509_get_subject_name(ca));
    X509_free(ca);
    // A name that was pushed belongs to `names`; one that was not is freed by itself, and then the
    // list with all its entries.
    if (!added || name == nullptr || sk_X509_NAME_push(names, name) == 0) {
      X509_NAME_free(name);
      sk_X509_NAME_pop_free(names, X509_NAME_free);
      return Fail(what, reason);
    }
    ++count;
  }
  ERR_clear_error();  // the end of the text reads as an error
  // PEM text holding only a key, for example, would otherwise pass with no CA loaded.
  if (count == 0) {
    sk_X509_NAME_pop_free(names, X509_NAME_free);
    reason = what + ": no certificate in it";
    return false;
  }
  // The context takes over `names`, so it must not be freed after this.
  SSL_CTX_set_client_CA_list(context, names);
  return true;
}

// Must run after LoadCertificate: OpenSSL compares the key with the certificate already in the
// context, which is how a mismatch is noticed here.
bool LoadKey(SSL_CTX *context, const TlsSettings &settings,
             std::string &reason) {
  std::string pem, what;
  if (!PemOf(settings.keyPem, settings.keyFile, "private key", pem, what,
             reason))
    return false;
  // The word appears in both encrypted forms, in the BEGIN line of PKCS#8 and in the Proc-Type
  // header of the older one. Finding it early gives a plainer reason than the failed read would.
  if (pem.find("ENCRYPTED") != std::string::npos) {
    reason = what + ": encrypted private keys are not supported";
    return false;
  }
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  EVP_PKEY *key =
      PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassPhrase, nullptr);
  // Overwrites this copy of the key before its memory is given back. The BIO reads straight from
  // `pem`, so this has to wait until the key has been parsed.
  OPENSSL_cleanse(pem.data(), pem.size());
  if (key == nullptr) return Fail(what, reason);
  const int used = SSL_CTX_use_PrivateKey(context, key);
  EVP_PKEY_free(key);
  if (used != 1) {
    const std::string mismatch =
        (settings.keyFile.empty() ? std::string("the inline private key")
                                  : "private key " + settings.keyFile) +
        " does not belong to certificate " +
        (settings.certFile.empty() ? std::string("given inline")
                                   : settings.certFile);
    // Only a real mismatch is reported as one, naming both sources; other failures keep the
    // general text.
    if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH)
      return Fail(mismatch, reason);
    return Fail(what, reason);
  }
  return true;
}

}  // namespace

// The result is in OpenSSL's names, in the order given: TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256
// becomes ECDHE-RSA-AES128-GCM-SHA256. When `suites` is empty or names only TLS 1.3 suites, the
// list stays empty and the call succeeds; ConfigureTls takes an empty list to mean OpenSSL's
// default.
bool CipherListOf(const std::vector<std::string> &suites, std::string &list,
                  std::string &reason) {
  list.clear();
  // A scratch context, used only to look names up. Its list takes in the suites that are off by
  // default, so that any suite the library has can be found by name.
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(
      SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!context ||
      SSL_CTX_set_cipher_list(context.get(), "ALL:COMPLEMENTOFALL") != 1)
    return Fail("cannot list the cipher suites", reason);
  // Owned by the context, which therefore has to live until the loop is done.
  STACK_OF(SSL_CIPHER) *all = SSL_CTX_get_ciphers(context.get());
  for (const std::string &suite : suites) {
    const char *found = nullptr;
    bool tls13 = false;
    for (int i = 0; i < sk_SSL_CIPHER_num(all); ++i) {
      const SSL_CIPHER *cipher = sk_SSL_CIPHER_value(all, i);
      const char *standard = SSL_CIPHER_standard_name(cipher);
      if (standard == nullptr || suite != standard) continue;
      if (std::strcmp(SSL_CIPHER_get_version(cipher), "TLSv1.3") == 0)
        tls13 = true;
      else
        found = SSL_CIPHER_get_name(cipher);
    }
    // As in Go, TLS 1.3 suites may be named and are not chosen: they are
    // always on.
    if (tls13) continue;
    if (found == nullptr) {
      reason = "tls_server_config.cipher_suites: \"" + suite +
               "\" is not a cipher suite this server knows.";
      return false;
    }
    if (!list.empty()) list += ':';
    list += found;
  }
  return true;
}

bool ConfigureTls(SSL_CTX *context, const TlsSettings &settings,
                  std::string &reason) {
  // Errors left by earlier work on this thread would otherwise turn up in the reasons given below.
  ERR_clear_error();
  SSL_CTX_set_default_passwd_cb(context, NoPassPhrase);
  if (!LoadCertificate(context, settings, reason) ||
      !LoadKey(context, settings, reason))
    return false;
  // Catches what LoadKey lets through: OpenSSL files keys by type, so an EC key next to an RSA
  // certificate is accepted there without being compared.
  if (SSL_CTX_check_private_key(context) != 1)
    return Fail("the private key does not belong to the certificate", reason);
  if (SSL_CTX_set_min_proto_version(context, settings.minVersion) != 1 ||
      SSL_CTX_set_max_proto_version(context, settings.maxVersion) != 1)
    return Fail("cannot set the TLS versions", reason);
  // An empty cipher or group list leaves the context's defaults in place.
  if (!settings.cipherList.empty() &&
      SSL_CTX_set_cipher_list(context, settings.cipherList.c_str()) != 1)
    return Fail("cannot use tls_server_config.cipher_suites", reason);
  if (!settings.groupList.empty() &&
      SSL_CTX_set1_groups_list(context, settings.groupList.c_str()) != 1)
    return Fail("cannot use tls_server_config.curve_preferences", reason);
  if (!LoadClientCas(context, settings, reason)) return false;
  // With kNoClientCert no certificate is asked for, so AcceptAny is installed but has nothing to
  // decide.
  SSL_CTX_set_verify(context, VerifyMode(settings.clientAuth),
                     Verifies(settings.clientAuth) ? VerifyClient : AcceptAny);
  if (settings.preferServerCiphers)
    SSL_CTX_set_options(context, SSL_OP_CIPHER_SERVER_PREFERENCE);
  else
    SSL_CTX_clear_options(context, SSL_OP_CIPHER_SERVER_PREFERENCE);
  // Sessions are not resumed across the client-certificate check.
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  // Tickets keep the session with the client, so turning off the server's cache does not cover
  // them.
  SSL_CTX_set_options(context, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
  // The copy belongs to the context from here on and is deleted with it. Since this comes last, a
  // context whose setup failed has no settings.
  SSL_CTX_set_ex_data(context, SettingsIndex(), new TlsSettings(settings));
  return true;
}

// Builds a complete context and drops it, so the check reads the files and applies the same rules
// as a real load.
bool CheckTls(const TlsSettings &settings, std::string &reason) {
  return MakeTlsContext(settings, reason) != nullptr;
}

std::shared_ptr<SSL_CTX> MakeTlsContext(const TlsSettings &settings,
                                        std::string &reason) {
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()),
                                   SSL_CTX_free);
  if (!context) {
    Fail("cannot make a TLS context", reason);
    return nullptr;
  }
  // The shared_ptr frees the half-configured context on this return.
  if (!ConfigureTls(context.get(), settings, reason)) return nullptr;
  return context;
}

void UseTlsContext(SSL *connection, SSL_CTX *context) {
  const TlsSettings *settings = SettingsOf(context);
  // Nothing to do for a context without settings, or when the connection already uses this one.
  if (settings == nullptr || SSL_get_SSL_CTX(connection) == context) return;
  // This brings the new context's certificate and key, and the connection takes a reference to the
  // context, which keeps `settings` valid.
  SSL_set_SSL_CTX(connection, context);
  // What SSL_set_SSL_CTX leaves as the first context made it.
  SSL_set_verify(connection, VerifyMode(settings->clientAuth),
                 Verifies(settings->clientAuth) ? VerifyClient : AcceptAny);
  STACK_OF(X509_NAME) *names = SSL_CTX_get_client_CA_list(context);
  // The connection takes ownership of the list it is given, so it gets a copy and the context
  // keeps its own.
  SSL_set_client_CA_list(connection,
                         names != nullptr ? SSL_dup_CA_list(names) : nullptr);
  SSL_set_min_proto_version(connection, settings->minVersion);
  SSL_set_max_proto_version(connection, settings->maxVersion);
  // The connection may carry the first context's ciphers, so an empty list has to restore
  // OpenSSL's default explicitly.
  SSL_set_cipher_list(connection, settings->cipherList.empty()
                                      ? OSSL_default_cipher_list()
                                      : settings->cipherList.c_str());
  // The front's first context, from which every connection starts, holds
  // no groups: without a list, the connection keeps OpenSSL's default.
  if (!settings->groupList.empty())
    SSL_set1_groups_list(connection, settings->groupList.c_str());
  // Set or cleared either way, because the connection copied the first context's choice when it
  // was made.
  if (settings->preferServerCiphers)
    SSL_set_options(connection, SSL_OP_CIPHER_SERVER_PREFERENCE);
  else
    SSL_clear_options(connection, SSL_OP_CIPHER_SERVER_PREFERENCE);
}
