#include "exporter/web/basic_auth.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

using Clock = std::chrono::steady_clock;

namespace {

// Longest Authorization value looked at; longer ones are malformed.
constexpr size_t kLongestCredentials = 4096;

// bcrypt's own base64 digits, and where a hash ("$2y$10$", 22 characters
// of salt, 31 of hash) has its last salt character and its hash.
const char kBcryptDigits[] =
    "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kLastSaltAt = 28;
constexpr size_t kHashAt = 29;
constexpr size_t kHashLength = 60;

// True when `password` matches the bcrypt `hash`, as Go's bcrypt (which
// exporter-toolkit uses) decides: the last salt character stands for two
// bits only, so its four low bits are ignored, and the hash computed with
// the salt is compared with the stored one. bcrypt reads the password up
// to its first NUL byte.
bool BcryptMatches(const std::string &password, const std::string &hash) {
  if (hash.size() != kHashLength) return false;
  std::string setting = hash;
  const char *digit = std::strchr(kBcryptDigits, setting[kLastSaltAt]);
  if (digit == nullptr || *digit == '\0') return false;
  setting[kLastSaltAt] = kBcryptDigits[(digit - kBcryptDigits) & 0x30];
  auto data = std::make_unique<crypt_data>();  // large; not on the stack
  const char *result = crypt_r(password.c_str(), setting.c_str(), data.get());
  const bool same = result != nullptr && result[0] != '*' &&
                    std::strlen(result) == kHashLength &&
                    CRYPTO_memcmp(result, hash.data(), kLastSaltAt) == 0 &&
                    CRYPTO_memcmp(result + kHashAt, hash.data() + kHashAt,
                                  kHashLength - kHashAt) == 0;
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return same;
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
  // Sized once: growing would leave copies of what was decoded so far in
  // freed memory.
  out.reserve(length / 4 * 3);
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
  const bool decodes = DecodeBase64(encoded, length, decoded);
  const size_t colon = decodes ? decoded.find(':') : std::string::npos;
  if (colon != std::string::npos) {
    user.assign(decoded, 0, colon);
    password.assign(decoded, colon + 1);
  }
  // The decoded pair holds the password: wiped before it is freed.
  OPENSSL_cleanse(decoded.data(), decoded.capacity());
  return colon != std::string::npos;
}

PasswordChecks::PasswordChecks() : turn(kPasswordChecks) {
  RandomBytes(secret.data(), secret.size());
  RandomBytes(pickKey.data(), pickKey.size());
}

PasswordChecks::Key PasswordChecks::KeyOf(
    std::initializer_list<const std::string *> parts) {
  // Sized once, so that no freed buffer keeps a copy of the parts (the
  // password among them); wiped after use.
  size_t length = 0;
  for (const std::string *part : parts)
    length += sizeof(uint64_t) + part->size();
  std::string text;
  text.reserve(length);
  for (const std::string *part : parts) {
    const uint64_t n = part->size();
    text.append(reinterpret_cast<const char *>(&n), sizeof(n));
    text.append(*part);
  }
  Key key{};
  unsigned int size = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char *>(text.data()), text.size(),
       key.data(), &size);
  OPENSSL_cleanse(text.data(), text.capacity());
  ++keyedHashes;
  return key;
}

uint32_t PasswordChecks::TagOf(const std::string &hash) {
  const auto [at, made] = tags.emplace(hash, nextTag);
  if (made) ++nextTag;
  return at->second;
}

PasswordChecks::Outcome PasswordChecks::Recall(const std::string &user,
                                               const std::string &password,
                                               const std::string &hash) {
  const Key key = KeyOf({&user, &password, &hash});
  const Key pair = KeyOf({&user, &password});
  std::lock_guard<std::mutex> hold(lock);
  if (matches.Find(key)) return {true, Path::kRemembered, true};
  if (mismatches.Find(key)) return {false, Path::kRemembered, false};
  return {false, Path::kBusy, proven.Find(pair)};
}

PasswordChecks::Outcome PasswordChecks::Check(const std::string &user,
                                              const std::string &password,
                                              const std::string &hash,
                                              bool acceptable,
                                              Clock::time_point waitUntil) {
  const Key key = KeyOf({&user, &password, &hash});
  // Computed for every request alike, so that its cost tells nothing.
  const Key pair = KeyOf({&user, &password});
  std::shared_ptr<InFlight> flight;
  bool ahead = false;
  {
    std::unique_lock<std::mutex> hold(lock);
    if (matches.Find(key)) return {true, Path::kRemembered, true};
    if (mismatches.Find(key)) return {false, Path::kRemembered, false};
    ahead = proven.Find(pair);
    const auto found = running.find(key);
    if (found != running.end()) {
      // The same credentials against the same hash: their check's outcome
      // is this request's too.
      flight = found->second;
      if (!ahead && flight->followers >= kCheckFollowers)
        return {false, Path::kBusy};
      ++flight->followers;
      const Clock::time_point answerBy =
          std::min(waitUntil, Clock::now() + kCheckAnswerWait);
      const bool done =
          settled.wait_until(hold, answerBy, [&] { return flight->done; });
      --flight->followers;
      return done ? flight->outcome : Outcome{false, Path::kBusy, ahead};
    }
    flight = std::make_shared<InFlight>();
    running.emplace(key, flight);
  }
  // A turn is waited for at most a second, and never past `waitUntil`.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      waitUntil - Clock::now());
  auto pass =
      std::make_shared<GatePass>(turn,
                                 std::max(std::chrono::milliseconds(0),
                                          std::min(kPasswordCheckWait, left)),
                                 kPasswordCheckLine, ahead);
  if (!pass->Entered()) {
    Settle(key, pair, hash, flight, {false, Path::kBusy, ahead});
    return {false, Path::kBusy, ahead};
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    ++checkers;
  }
  // The check holds the turn until it ends, whoever still waits for it.
  std::thread([this, key, pair, secret = std::string(password),
               stored = std::string(hash), acceptable, flight,
               pass = std::move(pass)]() mutable {
    const bool match = BcryptMatches(secret, stored) && acceptable;
    OPENSSL_cleanse(secret.data(), secret.size());
    pass.reset();
    Settle(key, pair, stored, flight, {match, Path::kChecked, match});
    std::lock_guard<std::mutex> hold(lock);
    --checkers;
    settled.notify_all();
  }).detach();
  std::unique_lock<std::mutex> hold(lock);
  const Clock::time_point answerBy =
      std::min(waitUntil, Clock::now() + kCheckAnswerWait);
  if (settled.wait_until(hold, answerBy, [&] { return flight->done; }))
    return flight->outcome;
  return {false, Path::kBusy, ahead};
}

void PasswordChecks::Settle(const Key &key, const Key &pair,
                            const std::string &hash,
                            const std::shared_ptr<InFlight> &flight,
                            Outcome outcome) {
  {
    std::lock_guard<std::mutex> hold(lock);
    if (outcome.path == Path::kChecked) {
      ++checksRun;
      const uint32_t tag = TagOf(hash);
      if (outcome.match) {
        matches.Add(key, tag);
        proven.Add(pair, 0);
      } else {
        mismatches.Add(key, tag);
        // A changed password: the pair has to prove itself again.
        proven.Erase(pair);
      }
    }
    flight->done = true;
    flight->outcome = outcome;
    running.erase(key);
  }
  settled.notify_all();
}

PasswordChecks::~PasswordChecks() {
  std::unique_lock<std::mutex> hold(lock);
  settled.wait(hold, [&] { return checkers == 0; });
}

void PasswordChecks::Keep(const std::vector<std::string> &hashes) {
  std::lock_guard<std::mutex> hold(lock);
  std::map<std::string, uint32_t> kept;
  const auto keep = [&](const std::string &hash) {
    const auto found = tags.find(hash);
    if (found != tags.end()) kept.insert(*found);
  };
  for (const std::string &hash : hashes) keep(hash);
  for (const auto &decoy : decoys) keep(decoy.second);
  const auto held = [&](uint32_t tag) {
    for (const auto &entry : kept)
      if (entry.second == tag) return true;
    return false;
  };
  matches.ForgetUnless(held);
  mismatches.ForgetUnless(held);
  tags.swap(kept);
}

size_t PasswordChecks::Remembered() {
  std::lock_guard<std::mutex> hold(lock);
  return matches.Size() + mismatches.Size() + proven.Size();
}

size_t PasswordChecks::Pick(const std::string &name, size_t n) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), pickKey.data(), static_cast<int>(pickKey.size()),
       reinterpret_cast<const unsigned char *>(name.data()), name.size(),
       digest, &size);
  ++keyedHashes;
  size_t pick = 0;
  for (size_t i = 0; i < 8; ++i) pick = pick << 8 | digest[i];
  return n == 0 ? 0 : pick % n;
}

std::string PasswordChecks::Decoy(int cost) {
  std::lock_guard<std::mutex> hold(lock);
  const auto found = decoys.find(cost);
  if (found != decoys.end()) return found->second;
  if (cost < 4 || cost > 31) return "";
  // A hash of no password at all: random salt and hash digits. Checking a
  // password against it costs what checking a real one at `cost` does,
  // and it matches none; made at once, with no bcrypt run.
  unsigned char random[kHashLength];
  RandomBytes(random, sizeof(random));
  char text[kHashLength + 1];
  std::snprintf(text, sizeof(text), "$2b$%02d$", cost);
  for (size_t at = 7; at < kHashLength; ++at)
    text[at] = kBcryptDigits[random[at] % 64];
  // The last digit of the salt and of the hash carry 2 and 4 bits.
  text[kLastSaltAt] = kBcryptDigits[random[kLastSaltAt] % 64 & 0x30];
  text[kHashLength - 1] = kBcryptDigits[random[kHashLength - 1] % 64 & 0x3c];
  text[kHashLength] = '\0';
  return decoys.emplace(cost, text).first->second;
}

uint64_t PasswordChecks::ChecksRun() {
  std::lock_guard<std::mutex> hold(lock);
  return checksRun;
}

BasicAuth::BasicAuth(std::vector<std::pair<std::string, std::string>> users,
                     std::shared_ptr<PasswordChecks> checks)
    : users(std::move(users)), checks(std::move(checks)) {
  for (const auto &entry : this->users) {
    const int cost = CostOf(entry.second);
    if (decoys.count(cost) == 0) decoys[cost] = this->checks->Decoy(cost);
  }
}

const std::string &BasicAuth::CheckedHash(const std::string &user) const {
  static const std::string none;
  if (users.empty()) return none;
  // Every name is mapped, known or not, so that both cost the same.
  const size_t pick = checks->Pick(user, users.size());
  const std::string *own = nullptr;
  for (const auto &entry : users)
    if (own == nullptr && entry.first == user) own = &entry.second;
  if (own != nullptr) return *own;
  // An unknown name stands in for one user: the same name is always
  // checked at the same cost.
  const auto decoy = decoys.find(CostOf(users[pick].second));
  return decoy != decoys.end() ? decoy->second : none;
}

BasicAuth::Asked BasicAuth::Read(const char *authorization) const {
  Asked asked;
  if (!DecodeBasic(authorization, asked.user, asked.password)) {
    // Malformed: checked as an unknown name whose password is the header,
    // so that it costs what a wrong password does. No user is called ":".
    asked.user.assign(1, ':');
    asked.password.assign(authorization, std::min(std::strlen(authorization),
                                                  kLongestCredentials));
  }
  bool known = false;
  for (const auto &entry : users) known = known || entry.first == asked.user;
  const std::string &hash = CheckedHash(asked.user);
  if (!hash.empty()) asked.hash = &hash;
  asked.acceptable = known && asked.password.find('\0') == std::string::npos;
  return asked;
}

BasicAuth::Result BasicAuth::Judge(const char *authorization, bool checkNow,
                                   Clock::time_point waitUntil) const {
  if (users.empty()) return {Verdict::kOpen, PasswordChecks::Path::kBusy};
  if (authorization == nullptr || strncasecmp(authorization, "Basic ", 6) != 0)
    return {Verdict::kNoCredentials, PasswordChecks::Path::kBusy};
  Asked asked = Read(authorization);
  PasswordChecks::Outcome outcome;
  if (asked.hash != nullptr)
    outcome = checkNow
                  ? checks->Check(asked.user, asked.password, *asked.hash,
                                  asked.acceptable, waitUntil)
                  : checks->Recall(asked.user, asked.password, *asked.hash);
  OPENSSL_cleanse(asked.password.data(), asked.password.size());
  if (asked.hash == nullptr)
    return {Verdict::kDenied, PasswordChecks::Path::kBusy};
  if (outcome.path == PasswordChecks::Path::kBusy)
    return {checkNow ? Verdict::kBusy : Verdict::kUnchecked, outcome.path,
            outcome.proven};
  return {outcome.match ? Verdict::kAllowed : Verdict::kDenied, outcome.path,
          outcome.match};
}

BasicAuth::Result BasicAuth::Check(const char *authorization,
                                   Clock::time_point waitUntil) const {
  return Judge(authorization, true, waitUntil);
}

BasicAuth::Result BasicAuth::Recall(const char *authorization) const {
  return Judge(authorization, false, Clock::time_point::max());
}
