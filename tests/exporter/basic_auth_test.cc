// BasicAuth: which hash a check runs for a known and an unknown name (so
// that the time of an answer does not tell them apart), and passwords with
// a NUL byte.
#include "exporter/web/basic_auth.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <set>
#include <string>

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
  BasicAuth auth({{"cheap", cheap}, {"dear", dear}});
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
  EXPECT_FALSE(auth.Authorized(Basic("nobody0:a").c_str()));
}

TEST(BasicAuthTest, APasswordWithANulByteNeverMatches) {
  BasicAuth auth({{"prometheus", Hash("pw", 4)}});
  EXPECT_TRUE(auth.Authorized(Basic("prometheus:pw").c_str()));
  // bcrypt would stop at the NUL and match "pw"; so would the cache.
  EXPECT_FALSE(
      auth.Authorized(Basic(std::string("prometheus:pw\0junk", 19)).c_str()));
  EXPECT_FALSE(auth.Authorized(Basic("prometheus:pwx").c_str()));
  EXPECT_TRUE(auth.Authorized(Basic("prometheus:pw").c_str()));  // cached
}

}  // namespace
