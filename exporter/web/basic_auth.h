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
  // as a salted digest. An unknown user costs a bcrypt check as well.
  bool Authorized(const char *authorization);

 private:
  bool CachedMatch(const std::string &user, const std::string &password);
  void Remember(const std::string &user, const std::string &password);
  std::array<unsigned char, 32> Digest(const std::string &password) const;

  const std::vector<std::pair<std::string, std::string>> users;
  std::array<unsigned char, 32> salt;  // random, for the remembered digests
  std::string decoyHash;  // checked for unknown users; may be empty
  std::mutex cacheLock;   // guards verified
  std::map<std::string, std::array<unsigned char, 32>> verified;
};

#endif  // EXPORTER_WEB_BASIC_AUTH_H_
