// BasicAuth: checks the basic credentials of a request against the users
// of the web configuration, whose passwords are bcrypt hashes.
#ifndef EXPORTER_WEB_BASIC_AUTH_H_
#define EXPORTER_WEB_BASIC_AUTH_H_

#include <array>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class BasicAuth {
 public:
  // `users`: names and bcrypt hashes, as the web configuration holds them;
  // none means that every request is let through.
  explicit BasicAuth(std::vector<std::pair<std::string, std::string>> users);
  BasicAuth(const BasicAuth &) = delete;
  BasicAuth &operator=(const BasicAuth &) = delete;

  bool On() const { return !users.empty(); }

  // True when the request may proceed: no users are configured, or the
  // "Authorization" header's basic credentials match one. A check takes
  // bcrypt's time once per user and password; a match is then remembered
  // as a salted digest. An unknown user costs a bcrypt check as well, at
  // the cost of a user picked by a keyed hash of the name, so that the
  // time of an answer tells a wrong name from a wrong password at no cost.
  // A password with a NUL byte never matches (bcrypt would stop at it).
  bool Authorized(const char *authorization);

  // The bcrypt hash a check of `user` runs: the user's own, or the decoy
  // at the cost of the user that an unknown name is mapped to.
  const std::string &CheckedHash(const std::string &user) const;

 private:
  bool CachedMatch(const std::string &user, const std::string &password);
  void Remember(const std::string &user, const std::string &password);
  std::array<unsigned char, 32> Digest(const std::string &password) const;

  const std::vector<std::pair<std::string, std::string>> users;
  std::array<unsigned char, 32> salt;  // random, for the remembered digests
  // Hashes of a random password, one per cost the users have (by cost),
  // checked for unknown users.
  std::map<int, std::string> decoys;
  std::mutex cacheLock;  // guards verified
  std::map<std::string, std::array<unsigned char, 32>> verified;
};

#endif  // EXPORTER_WEB_BASIC_AUTH_H_
