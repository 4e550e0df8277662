#include "exporter/web/web_config.h"

#include <openssl/ssl.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>

#include "exporter/web/tls_context.h"
#include "support/error/error.h"

namespace {

const ErrorDef badWebConfig = {ErrorDef::MakeCode(SeverityError, 2, 0, 5, 1),
                               "Web configuration %path%: %reason%"};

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
    {"VerifyClientCertIfGiven", ClientAuth::kVerifyClientCertIfGiven},
    {"RequireAndVerifyClientCert", ClientAuth::kRequireAndVerifyClientCert},
};

// A scalar's text, or false with a reason naming `key`.
bool Scalar(const YAML::Node &node, const std::string &key, std::string &out,
            std::string &reason) {
  if (!node.IsScalar()) {
    reason = key + " must be a plain value.";
    return false;
  }
  out = node.Scalar();
  return true;
}

bool IsBcrypt(const std::string &hash) {
  // "$2a$", "$2b$" or "$2y$", a two-digit cost, "$", 53 characters of salt
  // and hash.
  return hash.size() == 60 && hash[0] == '$' && hash[1] == '2' &&
         (hash[2] == 'a' || hash[2] == 'b' || hash[2] == 'y') &&
         hash[3] == '$' && hash[6] == '$';
}

// Expands the credentials directory in a path that the file names.
bool ExpandPath(const std::string &key, std::string &path,
                std::string &reason) {
  std::string expanded;
  if (ExpandCredentialsPath(path, expanded, reason)) {
    path = expanded;
    return true;
  }
  reason = "tls_server_config." + key + ": " + reason;
  return false;
}

bool ReadTls(const YAML::Node &node, TlsSettings &tls, std::string &reason) {
  if (!node.IsMap()) {
    reason = "tls_server_config must be a mapping.";
    return false;
  }
  tls.minVersion = TLS1_2_VERSION;
  for (const auto &entry : node) {
    const std::string key = entry.first.as<std::string>();
    std::string value;
    if (!Scalar(entry.second, "tls_server_config." + key, value, reason))
      return false;
    if (key == "cert_file") {
      tls.certFile = value;
    } else if (key == "key_file") {
      tls.keyFile = value;
    } else if (key == "client_ca_file") {
      tls.clientCaFile = value;
    } else if (key == "min_version" || key == "max_version") {
      const auto found = tlsVersions.find(value);
      if (found == tlsVersions.end()) {
        reason = "tls_server_config." + key;
        reason += " must be one of TLS10, TLS11, TLS12, TLS13, not \"";
        reason += value;
        reason += "\".";
        return false;
      }
      (key == "min_version" ? tls.minVersion : tls.maxVersion) = found->second;
    } else if (key == "client_auth_type") {
      const auto found = clientAuthTypes.find(value);
      if (found == clientAuthTypes.end()) {
        reason =
            "unknown tls_server_config.client_auth_type \"" + value + "\".";
        return false;
      }
      tls.clientAuth = found->second;
    } else {
      reason = "unknown key tls_server_config." + key + ".";
      return false;
    }
  }
  if (tls.certFile.empty() || tls.keyFile.empty()) {
    reason = "tls_server_config needs both cert_file and key_file.";
    return false;
  }
  if (!ExpandPath("cert_file", tls.certFile, reason) ||
      !ExpandPath("key_file", tls.keyFile, reason) ||
      !ExpandPath("client_ca_file", tls.clientCaFile, reason))
    return false;
  const bool verifies =
      tls.clientAuth == ClientAuth::kVerifyClientCertIfGiven ||
      tls.clientAuth == ClientAuth::kRequireAndVerifyClientCert;
  if (verifies && tls.clientCaFile.empty()) {
    reason =
        "tls_server_config.client_auth_type verifies client certificates "
        "and needs client_ca_file.";
    return false;
  }
  if (tls.maxVersion != 0 && tls.maxVersion < tls.minVersion) {
    reason = "tls_server_config.max_version is below min_version.";
    return false;
  }
  if (!CheckTls(tls, reason)) {
    reason += ".";
    return false;
  }
  return true;
}

bool ReadUsers(const YAML::Node &node, WebConfig &config, std::string &reason) {
  if (node.IsNull()) return true;
  if (!node.IsMap()) {
    reason =
        "basic_auth_users must be a mapping of user names to bcrypt hashes.";
    return false;
  }
  for (const auto &entry : node) {
    const std::string user = entry.first.as<std::string>();
    std::string hash;
    if (!Scalar(entry.second, "the password of user " + user, hash, reason))
      return false;
    // The value is never repeated: it may be a password in the clear.
    if (!IsBcrypt(hash)) {
      reason = "the password of user " + user +
               " is not a bcrypt hash (make one with htpasswd -nBC 10 \"\" "
               "or another bcrypt tool).";
      return false;
    }
    if (user.empty() || user.find(':') != std::string::npos) {
      reason =
          "user name \"" + user + "\" cannot be used (empty or with a colon).";
      return false;
    }
    config.users.emplace_back(user, hash);
  }
  return true;
}

bool Read(const YAML::Node &root, WebConfig &config, std::string &reason) {
  if (root.IsNull()) return true;  // an empty file: plain HTTP, no users
  if (!root.IsMap()) {
    reason = "the file must hold a mapping.";
    return false;
  }
  for (const auto &entry : root) {
    const std::string key = entry.first.as<std::string>();
    if (key == "tls_server_config") {
      if (!ReadTls(entry.second, config.tlsSettings, reason)) return false;
      config.tls = true;
    } else if (key == "basic_auth_users") {
      if (!ReadUsers(entry.second, config, reason)) return false;
    } else {
      reason = "unknown key " + key + ".";
      return false;
    }
  }
  return true;
}

}  // namespace

bool ExpandCredentialsPath(const std::string &path, std::string &out,
                           std::string &reason) {
  out = path;
  size_t skip = 0;
  for (const char *name :
       {"$CREDENTIALS_DIRECTORY", "${CREDENTIALS_DIRECTORY}"}) {
    const size_t n = std::strlen(name);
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
  out = directory + path.substr(skip);
  return true;
}

bool LoadWebConfig(const char *path, WebConfig &config, Error &error) {
  config = WebConfig();
  std::string reason;
  bool ok = false;
  try {
    ok = Read(YAML::LoadFile(path), config, reason);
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
  if (ok) return true;
  config = WebConfig();
  error.Add(badWebConfig).Arg(path).Arg(reason.c_str());
  return false;
}
