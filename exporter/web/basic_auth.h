// Basic authentication against the users of the web configuration, whose
// passwords are bcrypt hashes.
//
// A bcrypt check costs tens of milliseconds of CPU on purpose, and the
// exporter runs on the watched server's own host, so what a client without
// credentials can spend is bounded: checks run one at a time, a request
// finds its turn within a short wait behind a short line or is refused
// without a check, and the outcome of every check (match or not) is
// remembered, so that a client asking again with the same credentials
// costs microseconds. The scraper is never one of the strangers in line: a
// user and password that matched before (a proven pair) are checked ahead
// of them, also against a hash that changed since.
#ifndef EXPORTER_WEB_BASIC_AUTH_H_
#define EXPORTER_WEB_BASIC_AUTH_H_

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "exporter/web/key_memory.h"
#include "exporter/web/turn_gate.h"

// Checks at once, callers waiting for a turn, and how long one waits.
constexpr int kPasswordChecks = 1;
constexpr int kPasswordCheckLine = 4;
constexpr std::chrono::milliseconds kPasswordCheckWait{1000};
// Outcomes remembered, each kind forgotten least recently used first:
// matches and proven pairs (only a right password makes one), and
// mismatches (anyone can make one).
constexpr size_t kRememberedMatches = 256;
constexpr size_t kRememberedMismatches = 4096;
// Requests that may wait for the outcome of a check already running for
// the same credentials (those of a proven pair always may).
constexpr int kCheckFollowers = 16;
// How long a request waits for its check to end (a hash of a high cost
// takes seconds): then it is answered 503, and the check runs on, its
// outcome remembered for the next request.
constexpr std::chrono::milliseconds kCheckAnswerWait{5000};

// PasswordChecks: the bcrypt checks of every reading of the web
// configuration, with their turns and what they remember. Outcomes are
// remembered by user, password and hash, so a reading that changes a
// user's hash does not reuse that user's outcomes; it forgets those of
// hashes it no longer holds (Keep).
class PasswordChecks {
 public:
  PasswordChecks();
  PasswordChecks(const PasswordChecks &) = delete;
  PasswordChecks &operator=(const PasswordChecks &) = delete;
  // Waits for the checks still running.
  ~PasswordChecks();

  enum class Path {
    kRemembered,  // an earlier check's outcome
    kChecked,     // bcrypt ran now (for this request or one it waited on)
    kBusy,        // no turn: refused without a check
  };
  struct Outcome {
    bool match = false;
    Path path = Path::kBusy;
    // The user and password matched before, under this hash or another
    // one since forgotten (a proven pair), and no check since refused
    // them: the scraper's, not a stranger's.
    bool proven = false;
  };

  // Checks `password` of `user` against the bcrypt `hash`. A match counts
  // only when `acceptable` (a known user, a password without NUL bytes);
  // the check runs all the same, so that the cost does not tell. Requests
  // with the same credentials while a check of them runs wait for its
  // outcome rather than run their own.
  // Waiting (for a turn, for the check, or for another request's check of
  // the same credentials) ends at `waitUntil` at the latest, and for the
  // check itself after kCheckAnswerWait: kBusy then. The check runs on a
  // thread of its own, so it goes on after its request stopped waiting.
  Outcome Check(const std::string &user, const std::string &password,
                const std::string &hash, bool acceptable,
                std::chrono::steady_clock::time_point waitUntil =
                    std::chrono::steady_clock::time_point::max());

  // The remembered outcome for `password` of `user` against `hash`, with
  // the path kRemembered; the path kBusy when none is remembered. Either
  // way says whether the pair is proven. Costs what the lookups of Check
  // cost.
  Outcome Recall(const std::string &user, const std::string &password,
                 const std::string &hash);

  // Forgets the outcomes of every hash but `hashes` and the decoys: what a
  // new reading of the web configuration no longer holds.
  void Keep(const std::vector<std::string> &hashes);

  // A bcrypt hash at `cost` (4 to 31) that no password matches, for names
  // that are not users: random digits, made at once (no bcrypt run), once
  // per cost for the life of the process. Empty for another cost.
  std::string Decoy(int cost);

  // One of `n` choices for `name`, by a keyed hash whose key is drawn once
  // for the life of the process: the same name always gets the same one,
  // whatever reading of the web configuration asks.
  size_t Pick(const std::string &name, size_t n);

  // bcrypt checks run so far, and keyed hashes computed (the work a
  // request costs besides its checks).
  uint64_t ChecksRun();
  uint64_t KeyedHashes() const { return keyedHashes.load(); }

  // Outcomes and proven pairs remembered now.
  size_t Remembered();

  // Checks waiting for their turn now.
  int Waiting() { return turn.Waiting(); }

 private:
  using Key = CredentialKey;
  // A keyed hash of the parts, each with its length first, so that no two
  // lists of parts share a text.
  Key KeyOf(std::initializer_list<const std::string *> parts);
  // The tag of `hash` for the memories; made when new. Needs `lock`.
  uint32_t TagOf(const std::string &hash);

  // A check that runs, and what those waiting for it learn.
  struct InFlight {
    bool done = false;
    Outcome outcome;
    int followers = 0;
  };
  // Remembers a check's outcome and tells those waiting for it.
  void Settle(const Key &key, const Key &pair, const std::string &hash,
              const std::shared_ptr<InFlight> &flight, Outcome outcome);

  Key secret;   // random, keys the remembered outcomes
  Key pickKey;  // random, maps names to choices
  TurnGate turn;
  std::atomic<uint64_t> keyedHashes{0};
  std::mutex lock;                  // guards everything below
  std::condition_variable settled;  // an InFlight became done
  KeyMemory matches{kRememberedMatches};
  KeyMemory mismatches{kRememberedMismatches};
  KeyMemory proven{kRememberedMatches};  // (user, password) that matched
  std::map<Key, std::shared_ptr<InFlight>> running;  // by outcome key
  std::map<std::string, uint32_t> tags;  // of the hashes remembered against
  uint32_t nextTag = 1;
  std::map<int, std::string> decoys;  // by cost
  uint64_t checksRun = 0;
  int checkers = 0;  // threads running a check; the destructor waits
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
    kBusy,       // no turn for a check: try again later
    kUnchecked,  // from Recall: nothing remembered, a check is needed
  };
  struct Result {
    Verdict verdict = Verdict::kDenied;
    PasswordChecks::Path path = PasswordChecks::Path::kBusy;  // when checked
    // The credentials are a proven pair (see PasswordChecks::Outcome):
    // also when the hash changed since and they are kUnchecked.
    bool proven = false;
  };

  // Judges the "Authorization" header of a request. Known names, unknown
  // names (checked against a decoy at the cost of a user chosen by a keyed
  // hash of the name), passwords with a NUL byte (bcrypt would stop at it)
  // and malformed credentials all take the same path, so that neither the
  // answer nor its time tells them apart.
  Result Check(const char *authorization,
               std::chrono::steady_clock::time_point waitUntil =
                   std::chrono::steady_clock::time_point::max()) const;

  // Judges the header from remembered outcomes alone, at the cost of
  // Check's lookup: kUnchecked where Check would run a check.
  Result Recall(const char *authorization) const;

  // The bcrypt hash a check of `user` runs: the user's own, or the decoy
  // at the cost of the user that an unknown name is mapped to (the same
  // for the life of the process). Every name costs one keyed hash.
  const std::string &CheckedHash(const std::string &user) const;

 private:
  // What a header asks: the user, the password, whether a match may
  // count, and the hash to check against (empty: deny).
  struct Asked {
    std::string user, password;
    bool acceptable = false;
    const std::string *hash = nullptr;
  };
  Asked Read(const char *authorization) const;
  // Check (`checkNow`) or Recall.
  Result Judge(const char *authorization, bool checkNow,
               std::chrono::steady_clock::time_point waitUntil) const;

  const std::vector<std::pair<std::string, std::string>> users;
  const std::shared_ptr<PasswordChecks> checks;
  std::map<int, std::string> decoys;  // by cost, from `checks`
};

// Decodes "Basic base64(user:password)": the scheme (any case), blanks,
// then base64 as RFC 4648 has it (padding only at the end, nothing after
// it). False when the header is not that.
bool DecodeBasic(const char *header, std::string &user, std::string &password);

#endif  // EXPORTER_WEB_BASIC_AUTH_H_
