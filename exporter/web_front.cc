/*
 * Puts basic authentication, a landing page and TLS set-up in front of the metrics handler, by way
 * of civetweb's callbacks. The static callbacks find their front through a process-wide pointer,
 * so Install must run before the server starts. BeginRequest asks Authorized first, then answers
 * "/" itself or leaves the path to civetweb; EndRequest runs after the answer. Concurrent requests
 * share the front: its configuration, salt and decoy hash stay fixed after construction, and the
 * digests of proven passwords are guarded by cacheLock.
 */
#include "exporter/web_front.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "exporter/build_info.h"
#include "exporter/heap_policy.h"
#include "exporter/tls_context.h"

namespace {

// The front that civetweb's callbacks use; set once before the server
// starts (the callbacks' only context is civetweb's own).
std::atomic<WebFront *> installed{nullptr};

const char realm[] = "zidev-prometheus-exporter";

// Works on one character at a time, so the ampersand of an entity just written is not escaped
// again.
std::string HtmlEscape(const std::string &text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// True when `password` matches the bcrypt `hash`.
bool BcryptMatches(const std::string &password, const char *hash) {
  // crypt_r needs a zeroed work area before its first use; make_unique value-initialises it.
  auto data = std::make_unique<crypt_data>();  // large; not on the stack
  const char *result = crypt_r(password.c_str(), hash, data.get());
  const size_t n = std::strlen(hash);
  // The stored hash doubles as the setting, so a matching password reproduces it exactly. crypt_r
  // reports failure as null or as a string starting with '*'. The lengths must agree before
  // CRYPTO_memcmp, which reads n bytes of both and takes the same time wherever they differ.
  return result != nullptr && result[0] != '*' && std::strlen(result) == n &&
         CRYPTO_memcmp(result, hash, n) == 0;
}

// Splits "Basic base64(user:password)"; false when it is not that.
bool DecodeBasic(const char *header, std::string &user, std::string &password) {
  if (header == nullptr || strncasecmp(header, "Basic ", 6) != 0) return false;
  const char *encoded = header + 6;
  while (*encoded == ' ') ++encoded;
  const size_t length = std::strlen(encoded);
  // Base64 comes in groups of four characters, each decoding to three bytes, and the buffer below
  // is sized by that: 12 characters need 9 bytes. The length of at least 4 also keeps the two
  // padding look-ups below in range.
  if (length == 0 || length % 4 != 0 || length > 4096) return false;
  std::string decoded(length / 4 * 3, '\0');
  const int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char *>(decoded.data()),
                      reinterpret_cast<const unsigned char *>(encoded),
                      static_cast<int>(length));
  if (n < 0) return false;
  size_t size = static_cast<size_t>(n);
  // EVP_DecodeBlock counts the bytes that the padding stands for.
  if (encoded[length - 1] == '=') --size;
  // For "user:pw", 7 bytes sent as 12 characters ending in "==", the decoder reports 9 and the two
  // checks bring that back to 7.
  if (encoded[length - 2] == '=') --size;
  decoded.resize(size);
  // The first colon separates, so a password may contain colons but a user name cannot: "a:b:c" is
  // user "a" with password "b:c".
  const size_t colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  user = decoded.substr(0, colon);
  password = decoded.substr(colon + 1);
  return true;
}

void SendUnauthorized(mg_connection *connection) {
  static const char body[] = "Unauthorized\n";
  mg_printf(connection,
            "HTTP/1.1 401 Unauthorized\r\n"
            "WWW-Authenticate: Basic realm=\"%s\", charset=\"UTF-8\"\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: %zu\r\n\r\n%s",
            realm, sizeof(body) - 1, body);
}

}  // namespace

WebFront::WebFront(const WebConfig &config, const std::string &monitorFile)
    : config(config), monitorFile(monitorFile) {
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
    salt.fill(0);  // the cache then still needs the password to match
  if (!config.users.empty()) {
    // A hash of a random password at the users' own cost, checked for
    // unknown users so that their answer takes as long as a known user's.
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // Skips a four-character prefix such as "$2b$"; atoi then stops at the next '$', so
    // "$2b$12$..." gives 12. Only the first user's hash is consulted.
    const int cost = std::atoi(config.users.front().second.c_str() + 4);
    // With no random bytes passed in, the library draws the salt itself. If this or the hashing
    // fails, decoyHash stays empty and Authorized skips the decoy check.
    if (crypt_gensalt_rn("$2b$", cost, nullptr, 0, setting, sizeof(setting))) {
      unsigned char secret[16];
      RAND_bytes(secret, sizeof(secret));
      std::string random;
      // Letters only, so no NUL can cut the string short when it is passed as a C string.
      for (unsigned char b : secret) random += static_cast<char>('a' + b % 26);
      auto data = std::make_unique<crypt_data>();
      const char *hash = crypt_r(random.c_str(), setting, data.get());
      // The result points into `data`, which is freed at the end of this block, so it is copied.
      if (hash != nullptr && hash[0] != '*') decoyHash = hash;
    }
  }
  callbacks.begin_request = BeginRequest;
  callbacks.end_request = EndRequest;
  if (config.tls) callbacks.init_ssl = InitSsl;
}

// Clears the pointer only if it still names this front; one installed later stays in force.
// Callbacks already running are not waited for, so the server has to be stopped first.
WebFront::~WebFront() {
  WebFront *self = this;
  installed.compare_exchange_strong(self, nullptr);
}

const CivetCallbacks &WebFront::Install() {
  installed.store(this);
  return callbacks;
}

std::string WebFront::LandingPage() const {
  const std::string version =
      HtmlEscape(BuildVersion() + "/" + BuildRevision());
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\">"
         "<title>zidev-prometheus-exporter</title></head>\n<body>\n"
         "<h1>zidev-prometheus-exporter</h1>\n"
         "<p>Version " +
         version +
         "</p>\n"
         "<p>Monitor file: <code>" +
         HtmlEscape(monitorFile) +
         "</code></p>\n"
         "<p><a href=\"/metrics\">Metrics</a></p>\n</body>\n</html>\n";
}

// SHA-256 over the salt followed by the password. The salt does not change after construction, so
// no lock is needed.
std::array<unsigned char, 32> WebFront::Digest(
    const std::string &password) const {
  std::array<unsigned char, 32> digest;
  EVP_MD_CTX *md = EVP_MD_CTX_new();
  unsigned int size = 0;
  EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
  EVP_DigestUpdate(md, salt.data(), salt.size());
  EVP_DigestUpdate(md, password.data(), password.size());
  EVP_DigestFinal_ex(md, digest.data(), &size);
  EVP_MD_CTX_free(md);
  return digest;
}

bool WebFront::CachedMatch(const std::string &user,
                           const std::string &password) {
  // Hashed before the lock is taken, so that requests on other threads do not wait for it.
  const std::array<unsigned char, 32> digest = Digest(password);
  std::lock_guard<std::mutex> hold(cacheLock);
  const auto found = verified.find(user);
  return found != verified.end() &&
         CRYPTO_memcmp(found->second.data(), digest.data(), digest.size()) == 0;
}

void WebFront::Remember(const std::string &user, const std::string &password) {
  const std::array<unsigned char, 32> digest = Digest(password);
  std::lock_guard<std::mutex> hold(cacheLock);
  // Holds one digest per user, and Authorized calls this only after a bcrypt match, so the map
  // cannot outgrow the configured users.
  verified[user] = digest;
}

bool WebFront::Authorized(const char *authorization) {
  if (config.users.empty()) return true;
  std::string user, password;
  if (!DecodeBasic(authorization, user, password)) return false;
  const std::string *hash = nullptr;
  // Runs through the whole list, so of duplicate names the last entry counts.
  for (const auto &entry : config.users)
    if (entry.first == user) hash = &entry.second;
  if (hash == nullptr) {
    if (!decoyHash.empty()) BcryptMatches(password, decoyHash.c_str());
    return false;
  }
  // The cheap look-up comes before bcrypt. Failures are not remembered, so each wrong password
  // costs a full check; two first requests at once may both run bcrypt and store the same digest.
  if (CachedMatch(user, password)) return true;
  if (!BcryptMatches(password, hash->c_str())) return false;
  Remember(user, password);
  return true;
}

void WebFront::EndRequest(const mg_connection *connection, int status) {
  // Only a scrape leaves much freed memory; the landing page, refusals and
  // errors do not, and do not pay for a look at the heap. (The metrics
  // handler writes its own status line, so civetweb does not report its
  // status as 200.)
  const mg_request_info *request = mg_get_request_info(connection);
  // Tests for 300 and above instead of "not 200", because a scrape's status does not arrive as
  // 200.
  if (status >= 300 || request == nullptr || request->local_uri == nullptr ||
      std::strcmp(request->local_uri, "/") == 0)
    return;
  ReleaseSurplusHeap();
}

int WebFront::BeginRequest(mg_connection *connection) {
  WebFront *front = installed.load();
  if (front == nullptr) return 0;
  // Comes before any look at the path, so an unknown path also gets 401 without credentials. A
  // non-zero return tells civetweb that the request has been answered.
  if (!front->Authorized(mg_get_header(connection, "Authorization"))) {
    SendUnauthorized(connection);
    return 401;
  }
  const mg_request_info *request = mg_get_request_info(connection);
  if (request->local_uri != nullptr &&
      std::strcmp(request->local_uri, "/") == 0) {
    const std::string page = front->LandingPage();
    mg_printf(connection,
              "HTTP/1.1 200 OK\r\n"
              "Content-Type: text/html; charset=utf-8\r\n"
              "Content-Length: %zu\r\n\r\n",
              page.size());
    // HEAD gets the same headers, Content-Length included, but no body.
    if (std::strcmp(request->request_method, "HEAD") != 0)
      mg_write(connection, page.data(), page.size());
    return 200;
  }
  return 0;  // the metrics handler, or civetweb's 404
}

// A return of 1 makes civetweb skip its own certificate set-up, and -1 makes the server's start
// fail.
int WebFront::InitSsl(void *context, void *) {
  WebFront *front = installed.load();
  if (front == nullptr || !front->config.tls) return -1;
  std::string reason;
  if (!ConfigureTls(static_cast<SSL_CTX *>(context), front->config.tlsSettings,
                    reason))
    return -1;
  return 1;  // the context is fully set up
}
