// BasicAuth: which hash a check runs for a known and an unknown name (so
// that the time of an answer does not tell them apart), which path every
// kind of credentials takes (a bcrypt check or a remembered outcome), the
// strict base64 of the header, and the bound on checks at once.
#include "exporter/web/basic_auth.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// A bcrypt hash of `password` at `cost`, made by htpasswd.
std::string Hash(const std::string &password, int cost) {
  const std::string command =
      "htpasswd -nbBC " + std::to_string(cost) + " '' '" + password + "'";
  FILE *out = popen(command.c_str(), "r");
  char line[256] = "";
  if (out == nullptr || std::fgets(line, sizeof(line), out) == nullptr) {
    ADD_FAILURE() << command;
    return "";
  }
  pclose(out);
  std::string hash = line + 1;  // after the empty user's colon
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r'))
    hash.pop_back();
  return hash;
}

std::string Basic(const std::string &credentials) {
  std::string encoded(4 * ((credentials.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(
      reinterpret_cast<unsigned char *>(encoded.data()),
      reinterpret_cast<const unsigned char *>(credentials.data()),
      static_cast<int>(credentials.size()));
  encoded.resize(static_cast<size_t>(n));
  return "Basic " + encoded;
}

int CostOf(const std::string &hash) {
  return std::stoi(hash.substr(4, 2));
}

TEST(BasicAuthTest, AnUnknownNameCostsWhatAKnownOneDoes) {
  const std::string cheap = Hash("a", 4), dear = Hash("b", 6);
  BasicAuth auth({{"cheap", cheap}, {"dear", dear}},
                 std::make_shared<PasswordChecks>());
  // Known names are checked against their own hashes.
  EXPECT_EQ(auth.CheckedHash("cheap"), cheap);
  EXPECT_EQ(auth.CheckedHash("dear"), dear);
  // Unknown names against a decoy at one of the users' costs: always the
  // same one for a name, and both costs among many names.
  std::set<int> costs;
  for (int i = 0; i < 64; ++i) {
    const std::string name = "nobody" + std::to_string(i);
    const std::string &decoy = auth.CheckedHash(name);
    ASSERT_EQ(decoy.size(), 60u) << name;
    EXPECT_NE(decoy, cheap);
    EXPECT_NE(decoy, dear);
    EXPECT_EQ(auth.CheckedHash(name), decoy);
    costs.insert(CostOf(decoy));
  }
  EXPECT_EQ(costs, (std::set<int>{4, 6}));
}

TEST(BasicAuthTest, EveryKindOfCredentialsTakesTheSamePath) {
  using V = BasicAuth::Verdict;
  using P = PasswordChecks::Path;
  const auto checks = std::make_shared<PasswordChecks>();
  const std::string first = Hash("pw", 4), second = Hash("pw2", 4);
  auto auth = std::make_unique<BasicAuth>(
      std::vector<std::pair<std::string, std::string>>{{"prometheus", first}},
      checks);
  struct Case {
    const char *what;
    std::string header;  // "-": no header
    V verdict;
    P path;       // when checked
    bool reload;  // the users' hash changes to "pw2"'s before this one
  } cases[] = {
      {"no header", "-", V::kNoCredentials, P::kBusy, false},
      {"another scheme", "Bearer cHJvbWV0aGV1czpwdw==", V::kNoCredentials,
       P::kBusy, false},
      {"the right password", Basic("prometheus:pw"), V::kAllowed, P::kChecked,
       false},
      {"the right password again", Basic("prometheus:pw"), V::kAllowed,
       P::kRemembered, false},
      {"the scheme in other case", "bAsIc " + Basic("prometheus:pw").substr(6),
       V::kAllowed, P::kRemembered, false},
      {"a wrong password", Basic("prometheus:pwx"), V::kDenied, P::kChecked,
       false},
      {"the wrong password again", Basic("prometheus:pwx"), V::kDenied,
       P::kRemembered, false},
      {"an unknown name", Basic("nobody:pw"), V::kDenied, P::kChecked, false},
      {"the unknown name again", Basic("nobody:pw"), V::kDenied, P::kRemembered,
       false},
      // bcrypt stops at the NUL and would match "pw".
      {"a password with a NUL byte", Basic(std::string("prometheus:pw\0x", 15)),
       V::kDenied, P::kChecked, false},
      {"that password again", Basic(std::string("prometheus:pw\0x", 15)),
       V::kDenied, P::kRemembered, false},
      {"'=' inside the base64", "Basic dTp=QEBA", V::kDenied, P::kChecked,
       false},
      {"blanks after the base64", Basic("prometheus:pw") + "  ", V::kDenied,
       P::kChecked, false},
      {"text after the padding", Basic("prometheus:pw") + "QQ==", V::kDenied,
       P::kChecked, false},
      {"no colon", Basic("prometheus"), V::kDenied, P::kChecked, false},
      {"not base64 at all", "Basic !!!!", V::kDenied, P::kChecked, false},
      {"credentials over 4096 bytes", "Basic " + std::string(4100, 'A'),
       V::kDenied, P::kChecked, false},
      {"the old password after the hash changed", Basic("prometheus:pw"),
       V::kDenied, P::kChecked, true},
      {"the new password", Basic("prometheus:pw2"), V::kAllowed, P::kChecked,
       false},
      {"the new password again", Basic("prometheus:pw2"), V::kAllowed,
       P::kRemembered, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.reload)
      auth = std::make_unique<BasicAuth>(
          std::vector<std::pair<std::string, std::string>>{
              {"prometheus", second}},
          checks);
    const uint64_t before = checks->ChecksRun();
    const BasicAuth::Result r =
        auth->Check(c.header == "-" ? nullptr : c.header.c_str());
    EXPECT_EQ(r.verdict, c.verdict);
    const bool checked =
        c.verdict != V::kNoCredentials && c.path == P::kChecked;
    EXPECT_EQ(checks->ChecksRun() - before, checked ? 1u : 0u);
    if (c.verdict != V::kNoCredentials) {
      EXPECT_EQ(r.path, c.path);
    }
  }
}

TEST(BasicAuthTest, Base64IsReadAsRfc4648HasIt) {
  struct Case {
    const char *header;
    bool ok;
    const char *user, *password;
  } cases[] = {
      {"Basic dTpw", true, "u", "p"},
      {"Basic dTpwdw==", true, "u", "pw"},
      {"Basic dTpwd3g=", true, "u", "pwx"},
      {"Basic   dTpw", true, "u", "p"},  // blanks before it
      {"Basic dTp=QEBA", false, "", ""},
      {"Basic dTpw ", false, "", ""},
      {"Basic dTpwdw==dTpw", false, "", ""},
      {"Basic dTpwd", false, "", ""},
      {"Basic dTpwdw=", false, "", ""},
      {"Basic dTpw\tdw==", false, "", ""},
      {"Basic ", false, "", ""},
      {"Basic=dTpw", false, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.header);
    std::string user, password;
    ASSERT_EQ(DecodeBasic(c.header, user, password), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(password, c.password);
  }
}

TEST(BasicAuthTest, ChecksRunOneAtATimeAndTheRestAreRefusedWithoutOne) {
  // Cost 12: a check takes a good fraction of a second, so that the
  // threads below all arrive while the first one runs.
  const auto checks = std::make_shared<PasswordChecks>();
  const BasicAuth auth({{"prometheus", Hash("pw", 12)}}, checks);
  ASSERT_EQ(auth.Check(Basic("prometheus:pw").c_str()).verdict,
            BasicAuth::Verdict::kAllowed);
  constexpr int kClients = 16;
  std::atomic<int> busy{0}, denied{0}, remembered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      const BasicAuth::Result r =
          auth.Check(Basic("prometheus:wrong" + std::to_string(i)).c_str());
      if (r.verdict == BasicAuth::Verdict::kBusy) ++busy;
      if (r.verdict == BasicAuth::Verdict::kDenied) ++denied;
      // A remembered match costs no turn, however busy the checks are.
      if (auth.Check(Basic("prometheus:pw").c_str()).path ==
          PasswordChecks::Path::kRemembered)
        ++remembered;
    });
  for (std::thread &t : clients) t.join();
  EXPECT_EQ(remembered.load(), kClients);
  EXPECT_EQ(busy + denied, kClients);
  // One runs, at most kPasswordCheckLine wait, and the others are refused
  // at once.
  EXPECT_GE(busy.load(), kClients - 1 - kPasswordCheckLine);
  EXPECT_EQ(checks->ChecksRun(), 1u + static_cast<uint64_t>(denied.load()));
}

}  // namespace
