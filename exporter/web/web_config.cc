/*
 * Turns a YAML web configuration into a checked WebConfig: TLS settings, basic authentication
 * users, response headers, HTTP/2 and a rate limit. LoadWebConfig drives it: Read splits the top
 * level and hands each section to its reader, which pulls out the pairs with Entries and stores
 * values through Scalar, List and Boolean. Each reader returns false at the first problem with a
 * sentence in `reason`, which LoadWebConfig turns into one error. Rules that span several keys
 * wait until a whole section is read, and the HTTP/2 rule until the whole file is, because keys
 * may come in any order. A section fills `config` as it goes, so a failed read leaves it half
 * filled until LoadWebConfig resets it.
 */
#include "exporter/web/web_config.h"

#include <openssl/ssl.h>
#include <strings.h>
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <set>

#include "exporter/web/tls_context.h"
#include "support/error/error.h"

namespace {

// LoadWebConfig supplies the two arguments in this order: the path, then the reason.
const ErrorDef badWebConfig = {ErrorDef::MakeCode(SeverityError, 2, 0, 5, 1),
                               "Web configuration %path%: %reason%"};

// OpenSSL's version constants grow with the protocol version (0x0301 for TLS 1.0 up to 0x0304 for
// TLS 1.3), which is what lets ReadTls and CheckHttp2 compare them with < and >=.
const std::map<std::string, int> tlsVersions = {
    {"TLS10", TLS1_VERSION},
    {"TLS11", TLS1_1_VERSION},
    {"TLS12", TLS1_2_VERSION},
    {"TLS13", TLS1_3_VERSION},
};

const std::map<std::string, ClientAuth> clientAuthTypes = {
    {"NoClientCert", ClientAuth::kNoClientCert},
    {"RequestClientCert", ClientAuth::kRequestClientCert},
    {"RequireAnyClientCert", ClientAuth::kRequireAnyClientCert},
    {"RequireClientCert", ClientAuth::kRequireAnyClientCert},  // older name
    {"VerifyClientCertIfGiven", ClientAuth::kVerifyClientCertIfGiven},
    {"RequireAndVerifyClientCert", ClientAuth::kRequireAndVerifyClientCert},
};

// Go's curve names, and OpenSSL's.
const std::map<std::string, std::string> curves = {
    {"CurveP256", "P-256"},
    {"CurveP384", "P-384"},
    {"CurveP521", "P-521"},
    {"X25519", "X25519"},
};

// The headers a web configuration may set, as exporter-toolkit allows
// them, with the values each may take (none listed: any).
const std::map<std::string, std::vector<std::string>> allowedHeaders = {
    {"Strict-Transport-Security", {}},
    {"X-Content-Type-Options", {"nosniff"}},
    {"X-Frame-Options", {"deny", "sameorigin"}},
    {"X-XSS-Protection", {}},
    {"Content-Security-Policy", {}},
};

// The entries of a mapping in file order; false with `notAMapping` as the
// reason when the node is something else, or with one naming the first key
// that is repeated or not a plain value. `where` prefixes the names
// ("tls_server_config.").
bool Entries(const YAML::Node &node, const std::string &where,
             const char *notAMapping,
             std::vector<std::pair<std::string, YAML::Node>> &out,
             std::string &reason) {
  // A null node is not a map either, so a section that may be left blank has to be tested for null
  // before it gets here.
  if (!node.IsMap()) {
    reason = notAMapping;
    return false;
  }
  // Refusing repeats here matters to the readers, several of which append: a second
  // curve_preferences would add to the first list, and a second entry for a user would leave two
  // hashes under one name.
  std::set<std::string> seen;
  for (const auto &entry : node) {
    if (!entry.first.IsScalar()) {
      reason = "a key of " + (where.empty() ? "the file" : where) +
               " is not a plain value.";
      return false;
    }
    const std::string key = entry.first.Scalar();
    if (!seen.insert(key).second) {
      reason = "repeated key ";
      reason += where;
      reason += key;
      reason += ".";
      return false;
    }
    // Pairs found before a bad key stay in `out`; callers give up on false and never look at them.
    out.emplace_back(key, entry.second);
  }
  return true;
}

// A scalar's text, or false with a reason naming `key`.
bool Scalar(const YAML::Node &node, const std::string &key, std::string &out,
            std::string &reason) {
  // A key with nothing after it is null, not a scalar, and is refused here. An empty string in
  // quotes is a scalar and passes, so cert_file: "" reads the same as no cert_file at all.
  if (!node.IsScalar()) {
    reason = key + " must be a plain value.";
    return false;
  }
  // This is the text as written, without any YAML typing: a user named 123 or true keeps that
  // spelling.
  out = node.Scalar();
  return true;
}

// A list of plain values, or false with a reason naming `key`.
bool List(const YAML::Node &node, const std::string &key,
          std::vector<std::string> &out, std::string &reason) {
  if (!node.IsSequence()) {
    reason = key + " must be a list.";
    return false;
  }
  for (const auto &item : node) {
    std::string value;
    // The item's own reason reads, for example, "each entry of tls_server_config.cipher_suites
    // must be a plain value.", so a nested list or a blank item is told apart from a value that is
    // no list.
    if (!Scalar(item, "each entry of " + key, value, reason)) return false;
    out.push_back(value);
  }
  return true;
}

// Only the exact lower-case words pass. True, yes and on are refused, although yaml-cpp's own
// conversion to bool would take them. `out` keeps its earlier value on failure.
bool Boolean(const YAML::Node &node, const std::string &key, bool &out,
             std::string &reason) {
  std::string value;
  if (!Scalar(node, key, value, reason)) return false;
  if (value == "true") {
    out = true;
  } else if (value == "false") {
    out = false;
  } else {
    reason = key + " must be true or false.";
    return false;
  }
  return true;
}

// Expands the credentials directory in a path that the file names.
bool ExpandPath(const std::string &key, std::string &path,
                std::string &reason) {
  // Expansion goes to a separate string so that `path` is untouched on failure. An empty path,
  // from a key that was not given, comes back empty and counts as success, so ReadTls can call
  // this for all three files without testing them first.
  std::string expanded;
  if (ExpandCredentialsPath(path, expanded, reason)) {
    path = expanded;
    return true;
  }
  reason = "tls_server_config." + key + ": " + reason;
  return false;
}

// Checks and stores one key on its own; whatever depends on another key is left to ReadTls.
// `authGiven` may be null, and is set only when client_auth_type was named with a known value.
bool ReadTlsEntry(const std::string &key, const YAML::Node &value,
                  TlsSettings &tls, bool *authGiven, std::string &reason) {
  const std::string name = "tls_server_config." + key;
  std::string text;
  if (key == "cipher_suites") {
    std::vector<std::string> suites;
    if (!List(value, name, suites, reason) ||
        !CipherListOf(suites, tls.cipherList, reason))
      return false;
    // This looks at the names as written, not at the resulting cipher list. CipherListOf leaves
    // TLS 1.3 suites out, so a list of nothing but those still counts as given, and CheckHttp2 can
    // then refuse it. An empty list counts as not given.
    tls.suitesGiven = !suites.empty();
    for (const std::string &suite : suites)
      tls.http2Suite = tls.http2Suite ||
                       suite == "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256" ||
                       suite == "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256";
    return true;
  }
  if (key == "curve_preferences") {
    std::vector<std::string> names;
    if (!List(value, name, names, reason)) return false;
    for (const std::string &curve : names) {
      const auto found = curves.find(curve);
      if (found == curves.end()) {
        reason = name;
        reason += ": unknown curve \"";
        reason += curve;
        reason += "\" (CurveP256, CurveP384, CurveP521 or X25519).";
        return false;
      }
      // Builds OpenSSL's colon-separated group list in the order of preference: CurveP256 then
      // X25519 gives "P-256:X25519".
      tls.groupList += (tls.groupList.empty() ? "" : ":") + found->second;
    }
    return true;
  }
  if (key == "client_allowed_sans")
    return List(value, name, tls.allowedSans, reason);
  if (key == "prefer_server_cipher_suites")
    return Boolean(value, name, tls.preferServerCiphers, reason);
  // The chain of branches below ends in a plain else that takes whatever is left as
  // client_auth_type. A key added to this set therefore needs a branch of its own, or its value
  // would be looked up among the client auth types.
  static const std::set<std::string> plain = {"cert_file",
                                              "key_file",
                                              "cert",
                                              "key",
                                              "min_version",
                                              "max_version",
                                              "client_auth_type",
                                              "client_ca_file",
                                              "client_ca"};
  // Tested before the value is read, so a misspelt key that holds a list or a mapping is reported
  // as unknown and not as having the wrong kind of value.
  if (plain.count(key) == 0) {
    reason = "unknown key " + name + ".";
    return false;
  }
  if (!Scalar(value, name, text, reason)) return false;
  if (key == "cert_file") {
    tls.certFile = text;
  } else if (key == "key_file") {
    tls.keyFile = text;
  } else if (key == "cert") {
    tls.certPem = text;
  } else if (key == "key") {
    tls.keyPem = text;
  } else if (key == "client_ca_file") {
    tls.clientCaFile = text;
  } else if (key == "client_ca") {
    tls.clientCaPem = text;
  } else if (key == "min_version" || key == "max_version") {
    const auto found = tlsVersions.find(text);
    if (found == tlsVersions.end()) {
      reason = name + " must be one of TLS10, TLS11, TLS12, TLS13, not \"" +
               text + "\".";
      return false;
    }
    (key == "min_version" ? tls.minVersion : tls.maxVersion) = found->second;
  } else {  // client_auth_type
    const auto found = clientAuthTypes.find(text);
    if (found == clientAuthTypes.end()) {
      reason = "unknown tls_server_config.client_auth_type \"" + text + "\".";
      return false;
    }
    tls.clientAuth = found->second;
    // Set for NoClientCert too. The stored value alone could not tell a policy that was named from
    // one left at its default, and ReadTls treats a named one as a wish for TLS.
    if (authGiven != nullptr) *authGiven = true;
  }
  return true;
}

// A path the file names, relative to the file's folder unless absolute.
std::string InFolder(const std::string &folder, const std::string &path) {
  // With folder "/etc/exporter", "tls.crt" becomes "/etc/exporter/tls.crt" while "/srv/tls.crt"
  // stays as it is. An empty path must stay empty: joined to the folder it would look like a file
  // that was named.
  if (path.empty() || path[0] == '/' || folder.empty()) return path;
  return folder.back() == '/' ? folder + path : folder + "/" + path;
}

// Reads the section, decides whether TLS is on at all, resolves the file paths, then tests the
// combinations of keys, and loads the certificates last. A blank section is taken as an empty
// mapping, which ends as no TLS.
bool ReadTls(const YAML::Node &node, const std::string &folder,
             WebConfig &config, std::string &reason) {
  TlsSettings &tls = config.tlsSettings;
  // The default goes in before the entries are read so that min_version can replace it.
  tls.minVersion = TLS1_2_VERSION;
  std::vector<std::pair<std::string, YAML::Node>> entries;
  if (!node.IsNull() &&
      !Entries(node, "tls_server_config.",
               "tls_server_config must be a mapping.", entries, reason))
    return false;
  bool authGiven = false;
  for (const auto &[key, value] : entries)
    if (!ReadTlsEntry(key, value, tls, &authGiven, reason)) return false;
  // As exporter-toolkit has it: no certificate, key, client CA or client
  // auth type named means no TLS (the other keys are still checked).
  if (tls.certFile.empty() && tls.certPem.empty() && tls.keyFile.empty() &&
      tls.keyPem.empty() && tls.clientCaFile.empty() &&
      tls.clientCaPem.empty() && !authGiven) {
    // Drops what the remaining keys stored, such as the minimum version or a cipher list, so the
    // result is the same as for a file without this section.
    config.tlsSettings = TlsSettings();
    return true;
  }
  // From here a failure returns with TLS marked on; LoadWebConfig's reset clears it.
  config.tls = true;
  // Expansion has to come before InFolder. "$CREDENTIALS_DIRECTORY/web.key" does not begin with a
  // slash, so InFolder would put the configuration's folder in front of it and the variable would
  // no longer be at the start, where ExpandCredentialsPath looks for it.
  if (!ExpandPath("cert_file", tls.certFile, reason) ||
      !ExpandPath("key_file", tls.keyFile, reason) ||
      !ExpandPath("client_ca_file", tls.clientCaFile, reason))
    return false;
  for (std::string *file : {&tls.certFile, &tls.keyFile, &tls.clientCaFile}) {
    *file = InFolder(folder, *file);
    // Recorded before the checks below, so that when one of them or CheckTls fails, LoadWebConfig
    // can still report which files the outcome depends on. Certificates given inline add nothing
    // here.
    if (!file->empty()) config.files.push_back(*file);
  }
  if (!tls.certFile.empty() && !tls.certPem.empty()) {
    reason = "tls_server_config has both cert and cert_file.";
    return false;
  }
  if (!tls.keyFile.empty() && !tls.keyPem.empty()) {
    reason = "tls_server_config has both key and key_file.";
    return false;
  }
  if (!tls.clientCaFile.empty() && !tls.clientCaPem.empty()) {
    reason = "tls_server_config has both client_ca and client_ca_file.";
    return false;
  }
  // A client CA or a client auth type alone is enough to get past the early return above, so a
  // section with only client_ca_file ends here with this reason instead of quietly serving without
  // TLS.
  if ((tls.certFile.empty() && tls.certPem.empty()) ||
      (tls.keyFile.empty() && tls.keyPem.empty())) {
    reason =
        "tls_server_config needs both cert_file (or cert) and key_file (or "
        "key).";
    return false;
  }
  const bool hasCa = !tls.clientCaFile.empty() || !tls.clientCaPem.empty();
  if (hasCa && tls.clientAuth == ClientAuth::kNoClientCert) {
    // exporter-toolkit's words.
    reason =
        "Client CA's have been configured without a Client Auth Policy "
        "(tls_server_config.client_auth_type).";
    return false;
  }
  const bool verifies =
      tls.clientAuth == ClientAuth::kVerifyClientCertIfGiven ||
      tls.clientAuth == ClientAuth::kRequireAndVerifyClientCert;
  // Without a CA no certificate verifies: VerifyClientCertIfGiven then
  // serves the clients that send none, as exporter-toolkit does, but
  // RequireAndVerifyClientCert could admit no one.
  if (tls.clientAuth == ClientAuth::kRequireAndVerifyClientCert && !hasCa) {
    reason =
        "tls_server_config.client_auth_type RequireAndVerifyClientCert "
        "needs client_ca_file (or client_ca).";
    return false;
  }
  // The allowed names are compared only while a client's certificate is being verified. With
  // RequestClientCert or RequireAnyClientCert the list would have no effect, so it is refused.
  if (!tls.allowedSans.empty() && !verifies) {
    reason =
        "tls_server_config.client_allowed_sans needs client_auth_type "
        "RequireAndVerifyClientCert or VerifyClientCertIfGiven.";
    return false;
  }
  // A maxVersion of 0 means no upper limit and skips the test. The default minimum takes part:
  // max_version TLS11 without min_version is refused, since 0x0302 is below 0x0303, and
  // min_version has to be lowered along with it.
  if (tls.maxVersion != 0 && tls.maxVersion < tls.minVersion) {
    reason = "tls_server_config.max_version is below min_version.";
    return false;
  }
  // Comes last because it loads the certificate and key for real, and so needs the resolved paths
  // and a combination of keys already known to make sense.
  if (!CheckTls(tls, reason)) {
    reason += ".";
    return false;
  }
  return true;
}

// Appends one pair of name and bcrypt hash per user, in file order. Entries has already refused a
// name that appears twice, so each name has one hash. A blank section means no users.
bool ReadUsers(const YAML::Node &node, WebConfig &config, std::string &reason) {
  if (node.IsNull()) return true;
  std::vector<std::pair<std::string, YAML::Node>> entries;
  if (!Entries(node, "basic_auth_users.",
               "basic_auth_users must be a mapping of user names to bcrypt "
               "hashes.",
               entries, reason))
    return false;
  for (const auto &[user, value] : entries) {
    std::string hash;
    if (!Scalar(value, "the password of user " + user, hash, reason))
      return false;
    // The value is never repeated: it may be a password in the clear.
    if (!IsBcrypt(hash)) {
      reason = "the password of user " + user +
               " is not a bcrypt hash with a cost from 4 to 31 (make one with "
               "htpasswd -nBC 10 \"\" or another bcrypt tool).";
      return false;
    }
    // Stricter than exporter-toolkit, on purpose: such a user could never
    // log in (basic authentication ends the name at its first colon), so
    // the file would be accepted and its scrapes refused.
    if (user.find(':') != std::string::npos) {
      reason = "user name \"" + user +
               "\" cannot be used: basic authentication ends a name at its "
               "first colon.";
      return false;
    }
    config.users.emplace_back(user, hash);
  }
  return true;
}

// Takes two keys, http2 and headers. Unlike the other sections this one may not be blank, and
// neither may headers: a null node fails the mapping test in Entries.
bool ReadHttp(const YAML::Node &node, WebConfig &config, std::string &reason) {
  std::vector<std::pair<std::string, YAML::Node>> entries;
  if (!Entries(node, "http_server_config.",
               "http_server_config must be a mapping.", entries, reason))
    return false;
  for (const auto &[key, value] : entries) {
    if (key == "http2") {
      if (!Boolean(value, "http_server_config.http2", config.http2, reason))
        return false;
      continue;
    }
    if (key != "headers") {
      reason = "unknown key http_server_config." + key + ".";
      return false;
    }
    std::vector<std::pair<std::string, YAML::Node>> headers;
    if (!Entries(value, "http_server_config.headers.",
                 "http_server_config.headers must be a mapping.", headers,
                 reason))
      return false;
    for (const auto &[name, text] : headers) {
      std::string line;
      if (!Scalar(text, "http_server_config.headers." + name, line, reason))
        return false;
      // Names are matched exactly, case included, so "x-frame-options" is refused even though HTTP
      // itself ignores the case of header names.
      const auto allowed = allowedHeaders.find(name);
      if (allowed == allowedHeaders.end()) {
        reason = "HTTP header \"" + name +
                 "\" can not be configured (Strict-Transport-Security, "
                 "X-Content-Type-Options, X-Frame-Options, X-XSS-Protection "
                 "or Content-Security-Policy).";
        return false;
      }
      // An empty list in the table means that any value will do. Otherwise the comparison is
      // exact: X-Frame-Options takes "deny" but not "DENY".
      const std::vector<std::string> &values = allowed->second;
      if (!values.empty() &&
          std::find(values.begin(), values.end(), line) == values.end()) {
        reason = "invalid value for " + name + ". Expected one of: [";
        // The first value gets no leading space and the others do, which for X-Frame-Options gives
        // ["deny" "sameorigin"].
        for (const std::string &value : values)
          reason += (value == values.front() ? "\"" : " \"") + value + "\"";
        reason += "], but got: \"" + line + "\".";
        return false;
      }
      // Stricter than exporter-toolkit, on purpose: a line break would end
      // the header and start another one.
      if (line.find_first_of("\r\n") != std::string::npos ||
          line.find('\0') != std::string::npos) {
        reason = "the value of header " + name + " holds a line break.";
        return false;
      }
      config.headers.emplace_back(name, line);
    }
  }
  return true;
}

// Reads interval and burst, each optional, and tests them together only after the loop, since
// either may come first in the file. A blank section leaves the rate limit at its defaults.
bool ReadRateLimit(const YAML::Node &node, WebConfig &config,
                   std::string &reason) {
  if (node.IsNull()) return true;
  std::vector<std::pair<std::string, YAML::Node>> entries;
  if (!Entries(node, "rate_limit.", "rate_limit must be a mapping.", entries,
               reason))
    return false;
  for (const auto &[key, value] : entries) {
    std::string text;
    if (!Scalar(value, "rate_limit." + key, text, reason)) return false;
    if (key == "interval") {
      if (!ParseDuration(text, config.rateLimit.interval)) {
        reason =
            "rate_limit.interval must be a duration such as 100ms or "
            "1s, not \"" +
            text + "\".";
        return false;
      }
    } else if (key == "burst") {
      char *end = nullptr;
      // strtol reports overflow only through errno and never clears it, so an older error would
      // otherwise make a good number look bad.
      errno = 0;
      const long burst = std::strtol(text.c_str(), &end, 10);
      // Empty text needs its own test, because strtol then stops at the terminator just as it does
      // after a complete number. "20x" fails since `end` stops at the x, and a number too long for
      // a long fails through errno. The upper bound keeps the cast to int below from overflowing.
      if (text.empty() || *end != '\0' || errno != 0 || burst < 0 ||
          burst > 1000000000) {
        reason = "rate_limit.burst must be a whole number from 0, not \"" +
                 text + "\".";
        return false;
      }
      config.rateLimit.burst = static_cast<int>(burst);
    } else {
      reason = "unknown key rate_limit." + key + ".";
      return false;
    }
  }
  // exporter-toolkit limits whenever the interval is not zero, and a
  // bucket of no tokens admits no request at all.
  if (config.rateLimit.interval.count() > 0 && config.rateLimit.burst == 0) {
    reason =
        "rate_limit.burst must be at least 1 when rate_limit.interval is "
        "set: a bucket of no tokens would refuse every request.";
    return false;
  }
  return true;
}

// What exporter-toolkit's server refuses at start when HTTP/2 is on (Go's
// words): a TLS 1.2 suite list without the suite HTTP/2 requires.
bool CheckHttp2(const WebConfig &config, std::string &reason) {
  const TlsSettings &tls = config.tlsSettings;
  if (!config.tls || !config.http2 || !tls.suitesGiven || tls.http2Suite ||
      tls.minVersion >= TLS1_3_VERSION)
    return true;
  reason =
      "http2: TLSConfig.CipherSuites is missing an HTTP/2-required "
      "AES_128_GCM_SHA256 cipher (need at least one of "
      "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256 or "
      "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256); set "
      "http_server_config.http2 to false, or name one of them.";
  return false;
}

// Hands each top-level section to its reader, in file order. An unknown key is an error and not
// skipped, so a misspelt basic_auth_users cannot leave a server running without its users.
bool Read(const YAML::Node &root, const std::string &folder, WebConfig &config,
          std::string &reason) {
  // A file of nothing but comments is null as well. An explicit empty mapping, {}, is not: it
  // passes through the loop below without marking the configuration as empty.
  if (root.IsNull()) {  // an empty file: plain HTTP, no users
    config.empty = true;
    return true;
  }
  std::vector<std::pair<std::string, YAML::Node>> entries;
  if (!Entries(root, "", "the file must hold a mapping.", entries, reason))
    return false;
  for (const auto &[key, value] : entries) {
    if (key == "tls_server_config") {
      if (!ReadTls(value, folder, config, reason)) return false;
    } else if (key == "basic_auth_users") {
      if (!ReadUsers(value, config, reason)) return false;
    } else if (key == "http_server_config") {
      if (!ReadHttp(value, config, reason)) return false;
    } else if (key == "rate_limit") {
      if (!ReadRateLimit(value, config, reason)) return false;
    } else {
      reason = "unknown key " + key + ".";
      return false;
    }
  }
  return true;
}

}  // namespace

// Tests the form only: "$2", a variant letter, "$", a two-digit cost, "$", then 53 characters of
// salt and digest, 7 + 53 = 60 in all. The length is tested first, which keeps the fixed indexes
// that follow in range.
bool IsBcrypt(const std::string &hash) {
  if (hash.size() != 60 || hash.compare(0, 2, "$2") != 0 ||
      std::strchr("aby", hash[2]) == nullptr || hash[3] != '$' ||
      hash[6] != '$' || !std::isdigit(static_cast<unsigned char>(hash[4])) ||
      !std::isdigit(static_cast<unsigned char>(hash[5])))
    return false;
  // For "$2b$10$..." this gives 1 * 10 + 0 = 10. The limits are bcrypt's own, so a cost written as
  // 03 or 32 is refused.
  const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
  if (cost < 4 || cost > 31) return false;
  for (size_t i = 7; i < hash.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(hash[i]);
    if (!std::isalnum(c) && c != '.' && c != '/') return false;
  }
  return true;
}

// Replaces the variable only at the start of a path and only as a whole component. `out` is the
// path itself when there is nothing to replace.
bool ExpandCredentialsPath(const std::string &path, std::string &out,
                           std::string &reason) {
  out = path;
  size_t skip = 0;
  for (const char *name :
       {"$CREDENTIALS_DIRECTORY", "${CREDENTIALS_DIRECTORY}"}) {
    const size_t n = std::strlen(name);
    // The end or a slash must follow the name, so "$CREDENTIALS_DIRECTORY_OLD/key" is left alone.
    // The size is tested before path[n] is looked at; a path shorter than the name already fails
    // the comparison.
    if (path.compare(0, n, name) == 0 && (path.size() == n || path[n] == '/'))
      skip = n;
  }
  if (skip == 0) return true;
  const char *directory = std::getenv("CREDENTIALS_DIRECTORY");
  if (directory == nullptr || *directory == '\0') {
    reason = "\"" + path +
             "\" names $CREDENTIALS_DIRECTORY, which is not set (systemd sets "
             "it for a service with LoadCredential=).";
    return false;
  }
  // What follows the name keeps its slash: with the variable set to "/run/creds",
  // "${CREDENTIALS_DIRECTORY}/web.key" becomes "/run/creds/web.key".
  out = directory + path.substr(skip);
  return true;
}

// Replaces `config` whatever happens. On success it holds the settings read; on failure it holds
// defaults, apart from `files`, and `error` has the reason. In both cases `files` begins with
// `path`, followed by the TLS files that were reached.
bool LoadWebConfig(const char *path, WebConfig &config, Error &error) {
  config = WebConfig();
  std::string reason;
  bool ok = false;
  struct stat st;
  if (stat(path, &st) != 0) {
    reason = "cannot be read.";
    error.AddSystemError("open", path);
  } else if (!S_ISREG(st.st_mode)) {
    // A FIFO would block the start until somebody wrote to it.
    reason = "is not a regular file.";
  } else {
    // yaml-cpp throws for a missing file and for bad syntax. The handlers run from the narrowest
    // type to the widest, since BadFile is a YAML::Exception and that is a std::exception; in
    // another order the wider one would catch everything. The parser counts lines from 0, hence
    // the 1 added for the reader.
    try {
      const std::string file = path;
      const size_t slash = file.rfind('/');
      // "/etc/exporter/web.yml" gives "/etc/exporter", and "/web.yml" gives "/", which would
      // otherwise come out empty. A bare "web.yml" does give an empty folder, and InFolder then
      // leaves its paths relative to the working directory.
      const std::string folder = slash == std::string::npos ? ""
                                 : slash == 0               ? "/"
                                              : file.substr(0, slash);
      // CheckHttp2 needs both the TLS and the HTTP sections, which may come in either order, so it
      // runs after the whole file is read, and only if that succeeded.
      ok = Read(YAML::LoadFile(path), folder, config, reason) &&
           CheckHttp2(config, reason);
    } catch (const YAML::BadFile &) {
      reason = "cannot be read.";
      error.AddSystemError("open", path);
    } catch (const YAML::Exception &e) {
      // The parser's message names the line and column, not the values.
      reason = "not valid YAML: " + e.msg + " (line " +
               std::to_string(e.mark.line + 1) + ").";
    } catch (const std::exception &e) {
      reason = e.what();
    }
  }
  config.files.insert(config.files.begin(), path);
  if (ok) return true;
  // What it named stays known: a change to any of those files may mend it.
  std::vector<std::string> files = std::move(config.files);
  // Throws away users, headers and TLS settings that were read before the failure, so a caller
  // cannot end up using half a configuration. The file list has to be moved out first, or it would
  // be lost as well.
  config = WebConfig();
  config.files = std::move(files);
  error.Add(badWebConfig).Arg(path).Arg(reason.c_str());
  return false;
}
