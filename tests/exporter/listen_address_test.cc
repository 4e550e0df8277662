// Listen addresses: what a host name resolved to and no interface has is
// dropped (and said), as long as the name keeps an address.
#include "exporter/web/listen_address.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "tests/common/http_client.h"
#include "tests/common/temp_dir.h"

namespace {

TEST(ListenAddressTest, ANameKeepsTheAddressesAnInterfaceHas) {
  const int port = FreeLoopbackPort();
  const std::string p = std::to_string(port);
  const auto address = [&](const std::string &host, const std::string &name) {
    ListenAddress a;
    a.text = (name.empty() ? host : name) + ":" + p;
    a.host = host;
    a.port = port;
    a.fromName = name.empty() ? "" : name + ":" + p;
    return a;
  };
  // Documentation addresses no interface of this host has (a test host
  // may have one of them).
  std::vector<std::string> absent;
  for (const char *host : {"203.0.113.77", "198.51.100.77", "192.0.2.77",
                           "203.0.113.78", "198.51.100.78"})
    if (BindProblem(address(host, "")) == "no interface has this address")
      absent.push_back(host);
  if (absent.size() < 3) GTEST_SKIP() << "this host has the test addresses";
  std::vector<ListenAddress> both = {address("127.0.0.1", "h"),
                                     address(absent[0], "h")};
  const std::vector<std::string> dropped = DropAbsent(both);
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(both[0].host, "127.0.0.1");
  EXPECT_EQ(dropped, (std::vector<std::string>{
                         "listen address \"h:" + p + "\": " + absent[0] + ":" +
                         p + " skipped: no interface has this address"}));
  // A name that keeps none keeps them all, for the start to report; an
  // address given as a number is never dropped.
  std::vector<ListenAddress> none = {
      address(absent[0], "g"), address(absent[1], "g"), address(absent[2], "")};
  EXPECT_TRUE(DropAbsent(none).empty());
  EXPECT_EQ(none.size(), 3u);
}

// The listen addresses `text` parses into, on a system with IPv6; none,
// with a failure, when it does not parse.
std::vector<ListenAddress> Parsed(const std::string &text) {
  std::vector<ListenAddress> addresses;
  std::string reason;
  EXPECT_TRUE(ParseListen(text, false, addresses, reason, true)) << reason;
  return addresses;
}

// Which addresses cannot be bound beside each other on one port: a family's
// every-address takes the port of each address of that family, a
// dual-stack one of both; exact repeats are served once instead.
TEST(ListenAddressTest, OverlapsAndRepeats) {
  const struct {
    const char *addresses;
    bool overlap;
    size_t kept;  // after the repeats are dropped
  } cases[] = {
      {"0.0.0.0:9100,127.0.0.1:9100", true, 2},
      {"9100,127.0.0.1:9100", true, 2},
      {":9100,127.0.0.1:9100", true, 2},
      {"[::]:9100,[::1]:9100", true, 2},
      {"0.0.0.0:9100,:9100", true, 2},
      {"0.0.0.0:9100,[::1]:9100", false, 2},
      {"127.0.0.1:9100,[::1]:9100", false, 2},
      {"0.0.0.0:9100,127.0.0.1:9101", false, 2},
      {"127.0.0.1:9100,127.0.0.1:9100", false, 1},
      {"0.0.0.0:9100,9100", false, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.addresses);
    std::vector<ListenAddress> addresses = Parsed(c.addresses);
    std::string reason;
    const std::vector<std::string> dropped = DropDuplicates(addresses);
    EXPECT_EQ(addresses.size(), c.kept);
    EXPECT_EQ(dropped.size(), 2 - c.kept);
    EXPECT_EQ(FindOverlap(addresses, reason), c.overlap) << reason;
  }
}

// A host name is every address it resolves to, of both families: names
// of the test's own, in a mount namespace whose /etc/hosts says one is
// IPv6 only and one both (as root; skipped elsewhere).
TEST(ListenAddressTest, ANameIsEveryAddressItResolvesTo) {
  if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "needs a mount namespace of its own";
  TempDir dir;
  const std::string hosts = dir.Write("hosts",
                                      "127.0.0.1 localhost\n::1 only-six.test\n"
                                      "127.0.0.1 both.test\n::1 both.test\n");
  ASSERT_EQ(mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0);
  const struct {
    const char *address;
    std::set<std::string> want;
  } cases[] = {
      {"only-six.test:9100", {"6 ::1"}},
      {"both.test:9100", {"4 127.0.0.1", "6 ::1"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.address);
    const std::vector<ListenAddress> addresses = Parsed(c.address);
    std::set<std::string> got;
    for (const ListenAddress &a : addresses) {
      got.insert(std::string(a.ipv6 ? "6 " : "4 ") + a.host);
      EXPECT_EQ(a.fromName, c.address);
      EXPECT_EQ(a.port, 9100);
    }
    EXPECT_EQ(got, c.want);
  }
  umount("/etc/hosts");
}

}  // namespace
