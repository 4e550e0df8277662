#include "exporter/web/basic_auth.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// True when `password` matches the bcrypt `hash`.
bool BcryptMatches(const std::string &password, const char *hash) {
  auto data = std::make_unique<crypt_data>();  // large; not on the stack
  const char *result = crypt_r(password.c_str(), hash, data.get());
  const size_t n = std::strlen(hash);
  return result != nullptr && result[0] != '*' && std::strlen(result) == n &&
         CRYPTO_memcmp(result, hash, n) == 0;
}

// Splits "Basic base64(user:password)"; false when it is not that.
bool DecodeBasic(const char *header, std::string &user, std::string &password) {
  if (header == nullptr || strncasecmp(header, "Basic ", 6) != 0) return false;
  const char *encoded = header + 6;
  while (*encoded == ' ') ++encoded;
  const size_t length = std::strlen(encoded);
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
  if (encoded[length - 2] == '=') --size;
  decoded.resize(size);
  const size_t colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  user = decoded.substr(0, colon);
  password = decoded.substr(colon + 1);
  return true;
}

// The cost of a bcrypt hash ("$2y$10$...").
int CostOf(const std::string &hash) {
  return hash.size() > 6 ? std::atoi(hash.c_str() + 4) : 0;
}

}  // namespace

BasicAuth::BasicAuth(std::vector<std::pair<std::string, std::string>> users)
    : users(std::move(users)) {
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
    salt.fill(0);  // the cache then still needs the password to match
  for (const auto &entry : this->users) {
    const int cost = CostOf(entry.second);
    if (decoys.count(cost) != 0) continue;
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$2b$", cost, nullptr, 0, setting, sizeof(setting)))
      continue;
    unsigned char secret[16];
    RAND_bytes(secret, sizeof(secret));
    std::string random;
    for (unsigned char b : secret) random += static_cast<char>('a' + b % 26);
    auto data = std::make_unique<crypt_data>();
    const char *hash = crypt_r(random.c_str(), setting, data.get());
    if (hash != nullptr && hash[0] != '*') decoys[cost] = hash;
  }
}

const std::string &BasicAuth::CheckedHash(const std::string &user) const {
  static const std::string none;
  if (users.empty()) return none;
  for (const auto &entry : users)
    if (entry.first == user) return entry.second;
  // An unknown name stands in for one user, chosen by a keyed hash of the
  // name: the same name is always checked at the same cost.
  const std::array<unsigned char, 32> digest = Digest(user);
  size_t pick = 0;
  for (size_t i = 0; i < 8; ++i) pick = pick << 8 | digest[i];
  const auto decoy = decoys.find(CostOf(users[pick % users.size()].second));
  return decoy != decoys.end() ? decoy->second : none;
}

std::array<unsigned char, 32> BasicAuth::Digest(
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

bool BasicAuth::CachedMatch(const std::string &user,
                            const std::string &password) {
  const std::array<unsigned char, 32> digest = Digest(password);
  std::lock_guard<std::mutex> hold(cacheLock);
  const auto found = verified.find(user);
  return found != verified.end() &&
         CRYPTO_memcmp(found->second.data(), digest.data(), digest.size()) == 0;
}

void BasicAuth::Remember(const std::string &user, const std::string &password) {
  const std::array<unsigned char, 32> digest = Digest(password);
  std::lock_guard<std::mutex> hold(cacheLock);
  verified[user] = digest;
}

bool BasicAuth::Authorized(const char *authorization) {
  if (users.empty()) return true;
  std::string user, password;
  if (!DecodeBasic(authorization, user, password)) return false;
  const std::string &hash = CheckedHash(user);
  bool known = false;
  for (const auto &entry : users) known = known || entry.first == user;
  if (!known) {
    if (!hash.empty()) BcryptMatches(password, hash.c_str());
    return false;
  }
  if (password.find('\0') != std::string::npos) return false;
  if (CachedMatch(user, password)) return true;
  if (!BcryptMatches(password, hash.c_str())) return false;
  Remember(user, password);
  return true;
}
