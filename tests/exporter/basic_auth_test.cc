// BasicAuth: which hash a check runs for a known and an unknown name (so
// that the time of an answer does not tell them apart), which path every
// kind of credentials takes (a bcrypt check or a remembered outcome), the
// strict base64 of the header, and the bound on checks at once.
#include "exporter/web/basic_auth.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/alloc_counter.h"
#include "exporter/web/scrape_budget.h"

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
  const auto checks = std::make_shared<PasswordChecks>();
  BasicAuth auth({{"cheap", cheap}, {"dear", dear}}, checks);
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
  // Another reading of the same users (a reload, a certificate renewal)
  // maps every unknown name as before: a reload does not tell names apart.
  const BasicAuth again({{"cheap", cheap}, {"dear", dear}}, checks);
  for (int i = 0; i < 64; ++i) {
    const std::string name = "nobody" + std::to_string(i);
    EXPECT_EQ(again.CheckedHash(name), auth.CheckedHash(name)) << name;
  }
}

TEST(BasicAuthTest, KnownAndUnknownNamesCostTheSameWorkOnEveryPath) {
  const auto checks = std::make_shared<PasswordChecks>();
  const BasicAuth auth({{"prometheus", Hash("pw", 4)}, {"other", Hash("x", 4)}},
                       checks);
  struct Work {
    uint64_t keyed, bcrypt;
    bool operator==(const Work &) const = default;
  };
  // The work of judging `header` once, from memory or with a check.
  const auto workOf = [&](const std::string &header, bool check) {
    const uint64_t keyed = checks->KeyedHashes(), runs = checks->ChecksRun();
    if (check)
      auth.Check(header.c_str());
    else
      auth.Recall(header.c_str());
    return Work{checks->KeyedHashes() - keyed, checks->ChecksRun() - runs};
  };
  const std::string known = Basic("prometheus:wrong"),
                    unknown = Basic("nobody:wrong"), malformed = "Basic !!!!";
  // A fresh check, then the remembered mismatch; a recall of each kind.
  const Work recallFresh = workOf(known, false);
  EXPECT_EQ(workOf(unknown, false), recallFresh);
  EXPECT_EQ(workOf(malformed, false), recallFresh);
  const Work fresh = workOf(known, true);
  EXPECT_EQ(fresh.bcrypt, 1u);
  EXPECT_EQ(workOf(unknown, true), fresh);
  EXPECT_EQ(workOf(malformed, true), fresh);
  const Work remembered = workOf(known, true);
  EXPECT_EQ(remembered.bcrypt, 0u);
  EXPECT_EQ(workOf(unknown, true), remembered);
  EXPECT_EQ(workOf(malformed, true), remembered);
  const Work recalled = workOf(known, false);
  EXPECT_EQ(workOf(unknown, false), recalled);
  EXPECT_EQ(workOf(malformed, false), recalled);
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

// The password's copies are wiped before they are freed: none of the
// memory freed while credentials are decoded, checked, remembered and
// recalled still holds it. (A password longer than a string keeps inline,
// so that every copy of it is on the heap.)
std::atomic<int> freedWithPassword{0};
const char kLongPassword[] = "correct-horse-battery-staple-0123456789";

void LookForThePassword(const void *block, size_t size) {
  if (memmem(block, size, kLongPassword, sizeof(kLongPassword) - 1) != nullptr)
    ++freedWithPassword;
}

TEST(BasicAuthTest, NoFreedMemoryHoldsThePassword) {
  const std::string hash = Hash(kLongPassword, 4);
  const std::string right = Basic(std::string("prometheus:") + kLongPassword);
  const std::string wrong =
      Basic(std::string("prometheus:") + kLongPassword + "-not");
  {
    auto checks = std::make_shared<PasswordChecks>();
    const BasicAuth auth({{"prometheus", hash}}, checks);
    bench::onFree = LookForThePassword;
    EXPECT_EQ(auth.Recall(right.c_str()).verdict,
              BasicAuth::Verdict::kUnchecked);
    EXPECT_EQ(auth.Check(right.c_str()).verdict, BasicAuth::Verdict::kAllowed);
    EXPECT_EQ(auth.Recall(right.c_str()).verdict, BasicAuth::Verdict::kAllowed);
    EXPECT_EQ(auth.Check(wrong.c_str()).verdict, BasicAuth::Verdict::kDenied);
  }  // the checks' threads are waited for
  bench::onFree = nullptr;
  EXPECT_EQ(freedWithPassword.load(), 0);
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

// A bcrypt hash made in process: quick enough at cost 4 for hundreds.
std::string QuickHash(const std::string &password, int cost) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2b$", cost, nullptr, 0, setting, sizeof(setting)) ==
      nullptr)
    return "";
  auto data = std::make_unique<crypt_data>();
  const char *made = crypt_r(password.c_str(), setting, data.get());
  return made != nullptr ? made : "";
}

using Users = std::vector<std::pair<std::string, std::string>>;

// Threads sending wrong passwords (never the same twice) until stopped,
// keeping the line of checks full.
class Flood {
 public:
  Flood(const BasicAuth &auth, int threads) {
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([this, &auth, t] {
        for (int i = 0; !stop; ++i)
          auth.Check(Basic("prometheus:wrong" + std::to_string(t * 100000 + i))
                         .c_str());
      });
  }
  ~Flood() {
    stop = true;
    for (std::thread &t : workers) t.join();
  }

 private:
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
};

// Waits (boundedly) until `checks` has a full line of waiting checks.
bool AwaitFullLine(PasswordChecks &checks) {
  for (int i = 0; i < 3000; ++i) {
    if (checks.Waiting() >= kPasswordCheckLine) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(BasicAuthTest, AProvenPairIsCheckedAheadOfAFloodAfterARehash) {
  using V = BasicAuth::Verdict;
  const auto checks = std::make_shared<PasswordChecks>();
  const std::string right = Basic("prometheus:pw");
  {
    const BasicAuth first(Users{{"prometheus", QuickHash("pw", 10)}}, checks);
    ASSERT_EQ(first.Check(right.c_str()).verdict, V::kAllowed);
  }
  // The same password hashed again, while strangers fill the line: the
  // scraper's pair matched before, so it is checked ahead of them.
  const std::string rehashed = QuickHash("pw", 10);
  const BasicAuth second(Users{{"prometheus", rehashed}}, checks);
  checks->Keep({rehashed});
  {
    const Flood flood(second, 8);
    ASSERT_TRUE(AwaitFullLine(*checks));
    const BasicAuth::Result r = second.Check(right.c_str());
    EXPECT_EQ(r.verdict, V::kAllowed);
    EXPECT_EQ(r.path, PasswordChecks::Path::kChecked);
  }
  // A changed password: the old one fails like any other and is no longer
  // proven, so under a flood it waits in line like a stranger's.
  const BasicAuth changed(Users{{"prometheus", QuickHash("new", 10)}}, checks);
  EXPECT_EQ(changed.Check(right.c_str()).verdict, V::kDenied);
  const BasicAuth again(Users{{"prometheus", QuickHash("new", 10)}}, checks);
  const Flood flood(again, 8);
  ASSERT_TRUE(AwaitFullLine(*checks));
  EXPECT_EQ(again.Check(right.c_str()).verdict, V::kBusy);
}

TEST(BasicAuthTest, RememberedOutcomesAgeWithTheConfiguration) {
  using P = PasswordChecks::Path;
  const auto checks = std::make_shared<PasswordChecks>();
  const std::string right = Basic("prometheus:pw");
  const std::string wrong = Basic("prometheus:nope");
  // Hundreds of re-hashes of one password, each read as a reload does:
  // the current hash's match is always remembered after its first check,
  // and what older hashes left behind is forgotten.
  for (int i = 0; i < 300; ++i) {
    const std::string hash = QuickHash("pw", 4);
    const BasicAuth auth(Users{{"prometheus", hash}}, checks);
    checks->Keep({hash});
    ASSERT_EQ(auth.Check(right.c_str()).path, P::kChecked) << i;
    ASSERT_EQ(auth.Check(right.c_str()).path, P::kRemembered) << i;
    ASSERT_EQ(auth.Check(wrong.c_str()).path, P::kChecked) << i;
  }
  // The last hash's match and mismatch, and the proven pair.
  EXPECT_EQ(checks->Remembered(), 3u);
  // A stranger's wrong guess under a name that is no user is checked
  // against a decoy, which every reading keeps: a reload of the same users
  // does not make the guess cost a check again.
  const std::string hash = QuickHash("pw", 4);
  const std::string stranger = Basic("nobody:guess");
  {
    const BasicAuth auth(Users{{"prometheus", hash}}, checks);
    checks->Keep({hash});
    ASSERT_EQ(auth.Check(stranger.c_str()).path, P::kChecked);
  }
  const BasicAuth reloaded(Users{{"prometheus", hash}}, checks);
  checks->Keep({hash});
  EXPECT_EQ(reloaded.Check(stranger.c_str()).path, P::kRemembered);
}

TEST(BasicAuthTest, RequestsWithTheSameCredentialsShareOneCheck) {
  using V = BasicAuth::Verdict;
  // Cost 12: a check takes long enough for every thread to arrive.
  const auto checks = std::make_shared<PasswordChecks>();
  const BasicAuth auth(Users{{"prometheus", QuickHash("pw", 12)}}, checks);
  for (const auto &[header, verdict] :
       {std::pair{Basic("prometheus:pw"), V::kAllowed},
        std::pair{Basic("prometheus:bad"), V::kDenied}}) {
    SCOPED_TRACE(header);
    const uint64_t before = checks->ChecksRun();
    constexpr int kScrapers = 8;
    std::atomic<int> answered{0};
    std::vector<std::thread> scrapers;
    for (int i = 0; i < kScrapers; ++i)
      scrapers.emplace_back([&, header = header, verdict = verdict] {
        if (auth.Check(header.c_str()).verdict == verdict) ++answered;
      });
    for (std::thread &t : scrapers) t.join();
    EXPECT_EQ(answered.load(), kScrapers);
    EXPECT_EQ(checks->ChecksRun() - before, 1u);
  }
}

TEST(BasicAuthTest, TheLastSaltDigitsUnusedBitsAreIgnoredAsGoDoes) {
  // The 22nd salt digit carries two bits; a hash whose digit has its low
  // bits set (made by hand, or by another tool) still matches in Go's
  // bcrypt, which exporter-toolkit uses.
  const std::string digits =
      "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string hash = QuickHash("pw", 4);
  const size_t value = digits.find(hash[28]);
  ASSERT_EQ(value & 0x0f, 0u) << hash;
  for (const size_t low : {1, 5, 15}) {
    std::string odd = hash;
    odd[28] = digits[value | low];
    SCOPED_TRACE(odd);
    const BasicAuth auth(Users{{"u", odd}}, std::make_shared<PasswordChecks>());
    EXPECT_EQ(auth.Check(Basic("u:pw").c_str()).verdict,
              BasicAuth::Verdict::kAllowed);
    EXPECT_EQ(auth.Check(Basic("u:px").c_str()).verdict,
              BasicAuth::Verdict::kDenied);
  }
}

TEST(BasicAuthTest, DecoysAreMadeAtOnceAndMatchNothing) {
  const auto checks = std::make_shared<PasswordChecks>();
  // Cost 31 would take days to compute: a decoy is random digits.
  const std::string decoy = checks->Decoy(31);
  ASSERT_EQ(decoy.size(), 60u);
  EXPECT_EQ(decoy.substr(0, 7), "$2b$31$");
  EXPECT_EQ(checks->Decoy(31), decoy);  // the same for the process's life
  EXPECT_NE(checks->Decoy(4), QuickHash("", 4));
  const BasicAuth auth(Users{{"u", checks->Decoy(4)}}, checks);
  for (const char *password : {"", "a", "password"})
    EXPECT_EQ(auth.Check(Basic(std::string("u:") + password).c_str()).verdict,
              BasicAuth::Verdict::kDenied);
  EXPECT_EQ(checks->Decoy(3), "");
  EXPECT_EQ(checks->Decoy(32), "");
}

TEST(BasicAuthTest, AWaitForAnotherRequestsCheckEndsWhenTheScraperSays) {
  // Cost 14: the first request's check runs for about a second or more.
  const auto checks = std::make_shared<PasswordChecks>();
  const BasicAuth auth(Users{{"prometheus", QuickHash("pw", 14)}}, checks);
  const std::string header = Basic("prometheus:wrong");
  std::thread first([&] { auth.Check(header.c_str()); });
  // Long enough for the first request to start its check, far shorter
  // than the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(checks->ChecksRun(), 0u) << "the check ended before the test";
  // The same credentials while that check runs: a request whose scraper
  // gives up soon is told "busy" by then rather than wait for it.
  const auto soon =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  EXPECT_EQ(auth.Check(header.c_str(), soon).verdict,
            BasicAuth::Verdict::kBusy);
  EXPECT_EQ(checks->ChecksRun(), 0u);
  first.join();
  // Without a bound, a request for the same credentials gets the outcome.
  EXPECT_EQ(auth.Check(header.c_str()).verdict, BasicAuth::Verdict::kDenied);
}

TEST(BasicAuthTest, ACheckLongerThanItsRequestWaitsRunsOnAndIsRemembered) {
  // Cost 14: the check takes far longer than the 100 ms the request may
  // wait; it is answered "busy" (a 503, not a silent close), and the
  // check's outcome answers the next request at once.
  const auto checks = std::make_shared<PasswordChecks>();
  const BasicAuth auth(Users{{"prometheus", QuickHash("pw", 14)}}, checks);
  const std::string header = Basic("prometheus:pw");
  const auto soon =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  EXPECT_EQ(auth.Check(header.c_str(), soon).verdict,
            BasicAuth::Verdict::kBusy);
  for (int i = 0; i < 600 && checks->ChecksRun() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(checks->ChecksRun(), 1u);
  const BasicAuth::Result again = auth.Check(header.c_str());
  EXPECT_EQ(again.verdict, BasicAuth::Verdict::kAllowed);
  EXPECT_EQ(again.path, PasswordChecks::Path::kRemembered);
}

TEST(ScrapeBudgetTest, WaitsEndBeforeTheAnnouncedTimeout) {
  using std::chrono::milliseconds;
  const auto start = std::chrono::steady_clock::now();
  const auto never = std::chrono::steady_clock::time_point::max();
  struct Case {
    const char *header;
    std::chrono::steady_clock::time_point want;
  } cases[] = {
      {nullptr, never},
      {"10", start + milliseconds(8000)},
      {"0.5", start + milliseconds(400)},
      {"10 ", start + milliseconds(8000)},
      {"", never},
      {"ten", never},
      {"0", never},
      {"-1", never},
      {"inf", never},
      {"nan", never},
      {"1e9", never},
      {"10s", never},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.header == nullptr ? "(none)" : c.header);
    EXPECT_EQ(WaitsEnd(c.header, start), c.want);
  }
}

TEST(KeyMemoryTest, TheLeastRecentlyUsedIsForgottenFirst) {
  const auto key = [](unsigned char n) {
    CredentialKey k{};
    k[0] = n;
    return k;
  };
  KeyMemory memory(3);
  memory.Add(key(1), 1);
  memory.Add(key(2), 2);
  memory.Add(key(3), 1);
  EXPECT_TRUE(memory.Find(key(1)));  // now the most recently used
  memory.Add(key(4), 2);             // no room: 2 is forgotten
  EXPECT_FALSE(memory.Find(key(2)));
  EXPECT_TRUE(memory.Find(key(3)));
  EXPECT_TRUE(memory.Find(key(1)));
  EXPECT_TRUE(memory.Find(key(4)));
  EXPECT_EQ(memory.Size(), 3u);
  memory.ForgetUnless([](uint32_t tag) { return tag == 1; });
  EXPECT_EQ(memory.Size(), 2u);
  EXPECT_FALSE(memory.Find(key(4)));
  EXPECT_TRUE(memory.Find(key(1)));
  EXPECT_TRUE(memory.Find(key(3)));
}

}  // namespace
