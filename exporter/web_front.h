// WebFront: what the HTTP server does in front of the metrics handler: TLS
// set-up, basic authentication of every request, and the landing page at
// "/".
#ifndef EXPORTER_WEB_FRONT_H_
#define EXPORTER_WEB_FRONT_H_

#include <CivetServer.h>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "exporter/web_config.h"

struct mg_connection;

class WebFront {
 public:
  // `config` as loaded; `monitorFile` is shown on the landing page.
  WebFront(const WebConfig &config, const std::string &monitorFile);
  WebFront(const WebFront &) = delete;
  WebFront &operator=(const WebFront &) = delete;
  ~WebFront();

  // civetweb's callbacks carry no context of ours, so the front they call
  // is the one installed here; it must outlive the HTTP server. The
  // returned callbacks are handed to the exposer.
  const CivetCallbacks &Install();

  // True when the request may proceed: no users are configured, or its
  // basic credentials match one. Checks take bcrypt's time once per
  // user and password; a match is remembered by a salted digest.
  bool Authorized(const char *authorization);

  // The landing page's HTML.
  std::string LandingPage() const;

 private:
  static int BeginRequest(mg_connection *connection);
  // After a scrape's answer: gives a large scrape's memory back.
  static void EndRequest(const mg_connection *connection, int status);
  static int InitSsl(void *context, void *userData);

  bool CachedMatch(const std::string &user, const std::string &password);
  void Remember(const std::string &user, const std::string &password);
  std::array<unsigned char, 32> Digest(const std::string &password) const;

  const WebConfig config;
  const std::string monitorFile;
  CivetCallbacks callbacks;
  std::array<unsigned char, 32> salt;  // random, for the remembered digests
  std::string decoyHash;  // checked for unknown users; may be empty
  std::mutex cacheLock;   // guards verified
  std::map<std::string, std::array<unsigned char, 32>> verified;
};

#endif  // EXPORTER_WEB_FRONT_H_
