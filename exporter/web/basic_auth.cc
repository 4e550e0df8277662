#include "exporter/web/basic_auth.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Longest Authorization value looked at; longer ones are malformed.
constexpr size_t kLongestCredentials = 4096;

// True when `password` matches the bcrypt `hash`. bcrypt reads the password
// up to its first NUL byte.
bool BcryptMatches(const std::string &password, const std::string &hash) {
  auto data = std::make_unique<crypt_data>();  // large; not on the stack
  const char *result = crypt_r(password.c_str(), hash.c_str(), data.get());
  return result != nullptr && result[0] != '*' &&
         std::strlen(result) == hash.size() &&
         CRYPTO_memcmp(result, hash.data(), hash.size()) == 0;
}

// The value of a base64 digit; -1 for other characters.
int Sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Base64 as RFC 4648 section 4 has it: whole groups of four, '=' only as
// the last one or two characters.
bool DecodeBase64(const char *text, size_t length, std::string &out) {
  if (length % 4 != 0) return false;
  out.clear();
  for (size_t at = 0; at < length; at += 4) {
    const bool last = at + 4 == length;
    int pad = 0;
    if (last && text[at + 3] == '=') pad = text[at + 2] == '=' ? 2 : 1;
    unsigned value = 0;
    for (size_t i = 0; i < 4; ++i) {
      const int sextet = i < 4 - static_cast<size_t>(pad)
                             ? Sextet(static_cast<unsigned char>(text[at + i]))
                             : 0;
      if (sextet < 0) return false;
      value = value << 6 | static_cast<unsigned>(sextet);
    }
    out += static_cast<char>(value >> 16);
    if (pad < 2) out += static_cast<char>(value >> 8 & 0xff);
    if (pad < 1) out += static_cast<char>(value & 0xff);
  }
  return true;
}

// The cost of a bcrypt hash ("$2y$10$...").
int CostOf(const std::string &hash) {
  return hash.size() > 6 ? std::atoi(hash.c_str() + 4) : 0;
}

void RandomBytes(unsigned char *bytes, size_t n) {
  // Without randomness the keys are still secret-less but correct: the
  // remembered outcomes still need the password to match.
  if (RAND_bytes(bytes, static_cast<int>(n)) != 1) std::memset(bytes, 0, n);
}

}  // namespace

bool DecodeBasic(const char *header, std::string &user, std::string &password) {
  if (header == nullptr || strncasecmp(header, "Basic ", 6) != 0) return false;
  const char *encoded = header + 6;
  while (*encoded == ' ') ++encoded;
  const size_t length = std::strlen(encoded);
  if (length > kLongestCredentials) return false;
  std::string decoded;
  if (!DecodeBase64(encoded, length, decoded)) return false;
  const size_t colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  user = decoded.substr(0, colon);
  password = decoded.substr(colon + 1);
  return true;
}

PasswordChecks::PasswordChecks() : turn(kPasswordChecks) {
  RandomBytes(secret.data(), secret.size());
}

PasswordChecks::Key PasswordChecks::KeyOf(const std::string &user,
                                          const std::string &password,
                                          const std::string &hash) const {
  // Each part with its length first, so that no two triples share a text.
  std::string text;
  for (const std::string *part : {&user, &password, &hash}) {
    const uint64_t n = part->size();
    text.append(reinterpret_cast<const char *>(&n), sizeof(n));
    text.append(*part);
  }
  Key key{};
  unsigned int size = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char *>(text.data()), text.size(),
       key.data(), &size);
  OPENSSL_cleanse(text.data(), text.size());
  return key;
}

PasswordChecks::Outcome PasswordChecks::Check(const std::string &user,
                                              const std::string &password,
                                              const std::string &hash,
                                              bool acceptable) {
  const Key key = KeyOf(user, password, hash);
  {
    std::lock_guard<std::mutex> hold(lock);
    if (matches.count(key) != 0) return {true, Path::kRemembered};
    if (mismatches.count(key) != 0) return {false, Path::kRemembered};
  }
  const GatePass pass(turn, kPasswordCheckWait, kPasswordCheckLine);
  if (!pass.Entered()) return {false, Path::kBusy};
  const bool match = BcryptMatches(password, hash) && acceptable;
  std::lock_guard<std::mutex> hold(lock);
  ++checksRun;
  if (match) {
    if (matches.size() < kRememberedMatches) matches.insert(key);
  } else if (mismatches.insert(key).second) {
    mismatchOrder.push_back(key);
    if (mismatchOrder.size() > kRememberedMismatches) {
      mismatches.erase(mismatchOrder.front());
      mismatchOrder.pop_front();
    }
  }
  return {match, Path::kChecked};
}

std::string PasswordChecks::Decoy(int cost) {
  {
    std::lock_guard<std::mutex> hold(lock);
    const auto found = decoys.find(cost);
    if (found != decoys.end()) return found->second;
  }
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$2b$", cost, nullptr, 0, setting, sizeof(setting)))
    return "";
  unsigned char secretBytes[16];
  RandomBytes(secretBytes, sizeof(secretBytes));
  std::string random;
  for (const unsigned char b : secretBytes)
    random += static_cast<char>('a' + b % 26);
  auto data = std::make_unique<crypt_data>();
  const char *made = crypt_r(random.c_str(), setting, data.get());
  if (made == nullptr || made[0] == '*') return "";
  std::lock_guard<std::mutex> hold(lock);
  return decoys.emplace(cost, made).first->second;
}

uint64_t PasswordChecks::ChecksRun() {
  std::lock_guard<std::mutex> hold(lock);
  return checksRun;
}

BasicAuth::BasicAuth(std::vector<std::pair<std::string, std::string>> users,
                     std::shared_ptr<PasswordChecks> checks)
    : users(std::move(users)), checks(std::move(checks)) {
  RandomBytes(pickKey.data(), pickKey.size());
  for (const auto &entry : this->users) {
    const int cost = CostOf(entry.second);
    if (decoys.count(cost) == 0) decoys[cost] = this->checks->Decoy(cost);
  }
}

const std::string &BasicAuth::CheckedHash(const std::string &user) const {
  static const std::string none;
  if (users.empty()) return none;
  for (const auto &entry : users)
    if (entry.first == user) return entry.second;
  // An unknown name stands in for one user, chosen by a keyed hash of the
  // name: the same name is always checked at the same cost.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), pickKey.data(), static_cast<int>(pickKey.size()),
       reinterpret_cast<const unsigned char *>(user.data()), user.size(),
       digest, &size);
  size_t pick = 0;
  for (size_t i = 0; i < 8; ++i) pick = pick << 8 | digest[i];
  const auto decoy = decoys.find(CostOf(users[pick % users.size()].second));
  return decoy != decoys.end() ? decoy->second : none;
}

BasicAuth::Result BasicAuth::Check(const char *authorization) const {
  if (users.empty()) return {Verdict::kOpen, PasswordChecks::Path::kBusy};
  if (authorization == nullptr || strncasecmp(authorization, "Basic ", 6) != 0)
    return {Verdict::kNoCredentials, PasswordChecks::Path::kBusy};
  std::string user, password;
  if (!DecodeBasic(authorization, user, password)) {
    // Malformed: checked as an unknown name whose password is the header,
    // so that it costs what a wrong password does. No user is called ":".
    user.assign(1, ':');
    password.assign(authorization,
                    std::min(std::strlen(authorization), kLongestCredentials));
  }
  bool known = false;
  for (const auto &entry : users) known = known || entry.first == user;
  const std::string &hash = CheckedHash(user);
  if (hash.empty()) return {Verdict::kDenied, PasswordChecks::Path::kBusy};
  const bool acceptable = known && password.find('\0') == std::string::npos;
  const PasswordChecks::Outcome outcome =
      checks->Check(user, password, hash, acceptable);
  OPENSSL_cleanse(password.data(), password.size());
  if (outcome.path == PasswordChecks::Path::kBusy)
    return {Verdict::kBusy, outcome.path};
  return {outcome.match ? Verdict::kAllowed : Verdict::kDenied, outcome.path};
}
