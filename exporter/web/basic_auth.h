// Basic authentication against the users of the web configuration, whose
// passwords are bcrypt hashes.
//
// A bcrypt check costs tens of milliseconds of CPU on purpose, and the
// exporter runs on the watched server's own host, so what a client without
// credentials can spend is bounded: checks run one at a time, a request
// finds its turn within a short wait behind a short line or is refused
// without a check, and the outcome of every check (match or not) is
// remembered, so that a client asking again with the same credentials
// costs microseconds.
#ifndef EXPORTER_WEB_BASIC_AUTH_H_
#define EXPORTER_WEB_BASIC_AUTH_H_

#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "exporter/web/turn_gate.h"

// Checks at once, callers waiting for a turn, and how long one waits.
constexpr int kPasswordChecks = 1;
constexpr int kPasswordCheckLine = 4;
constexpr std::chrono::milliseconds kPasswordCheckWait{1000};
// Outcomes remembered: matches, and mismatches (the oldest forgotten first).
constexpr size_t kRememberedMatches = 256;
constexpr size_t kRememberedMismatches = 4096;

// PasswordChecks: the bcrypt checks of every reading of the web
// configuration, with their turns and what they remember. A reading that
// changes a user's hash does not reuse that user's outcomes: they are
// remembered by user, password and hash.
class PasswordChecks {
 public:
  PasswordChecks();
  PasswordChecks(const PasswordChecks &) = delete;
  PasswordChecks &operator=(const PasswordChecks &) = delete;

  enum class Path {
    kRemembered,  // an earlier check's outcome
    kChecked,     // bcrypt ran now
    kBusy,        // no turn: refused without a check
  };
  struct Outcome {
    bool match = false;
    Path path = Path::kBusy;
  };

  // Checks `password` of `user` against the bcrypt `hash`. A match counts
  // only when `acceptable` (a known user, a password without NUL bytes);
  // the check runs all the same, so that the cost does not tell.
  Outcome Check(const std::string &user, const std::string &password,
                const std::string &hash, bool acceptable);

  // A bcrypt hash of a random password at `cost` (4 to 31), for names
  // that are not users; made once per cost, then reused. Empty when bcrypt
  // cannot make one.
  std::string Decoy(int cost);

  // bcrypt checks run so far.
  uint64_t ChecksRun();

 private:
  using Key = std::array<unsigned char, 32>;
  Key KeyOf(const std::string &user, const std::string &password,
            const std::string &hash) const;

  Key secret;  // random, keys the remembered outcomes
  TurnGate turn;
  std::mutex lock;  // guards everything below
  std::set<Key> matches;
  std::set<Key> mismatches;
  std::deque<Key> mismatchOrder;      // oldest first
  std::map<int, std::string> decoys;  // by cost
  uint64_t checksRun = 0;
};

class BasicAuth {
 public:
  // `users`: names and bcrypt hashes, as the web configuration holds them;
  // none means that every request is let through. Decoys for the users'
  // costs are made (or found) in `checks` now.
  BasicAuth(std::vector<std::pair<std::string, std::string>> users,
            std::shared_ptr<PasswordChecks> checks);
  BasicAuth(const BasicAuth &) = delete;
  BasicAuth &operator=(const BasicAuth &) = delete;

  bool On() const { return !users.empty(); }

  enum class Verdict {
    kOpen,           // no users configured
    kNoCredentials,  // no basic credentials sent: no check
    kAllowed,
    kDenied,
    kBusy,  // no turn for a check: try again later
  };
  struct Result {
    Verdict verdict = Verdict::kDenied;
    PasswordChecks::Path path = PasswordChecks::Path::kBusy;  // when checked
  };

  // Judges the "Authorization" header of a request. Known names, unknown
  // names (checked against a decoy at the cost of a user chosen by a keyed
  // hash of the name), passwords with a NUL byte (bcrypt would stop at it)
  // and malformed credentials all take the same path, so that neither the
  // answer nor its time tells them apart.
  Result Check(const char *authorization) const;

  // The bcrypt hash a check of `user` runs: the user's own, or the decoy
  // at the cost of the user that an unknown name is mapped to.
  const std::string &CheckedHash(const std::string &user) const;

 private:
  const std::vector<std::pair<std::string, std::string>> users;
  const std::shared_ptr<PasswordChecks> checks;
  std::array<unsigned char, 32> pickKey;  // random, maps unknown names
  std::map<int, std::string> decoys;      // by cost, from `checks`
};

// Decodes "Basic base64(user:password)": the scheme (any case), blanks,
// then base64 as RFC 4648 has it (padding only at the end, nothing after
// it). False when the header is not that.
bool DecodeBasic(const char *header, std::string &user, std::string &password);

#endif  // EXPORTER_WEB_BASIC_AUTH_H_
