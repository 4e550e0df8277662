// Listen addresses: what a host name resolved to and no interface has is
// dropped (and said), as long as the name keeps an address.
#include "exporter/web/listen_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/http_client.h"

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
  // 192.0.2.1 is a documentation address no interface has.
  std::vector<ListenAddress> both = {address("127.0.0.1", "h"),
                                     address("192.0.2.1", "h")};
  const std::vector<std::string> dropped = DropAbsent(both);
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(both[0].host, "127.0.0.1");
  EXPECT_EQ(dropped, (std::vector<std::string>{
                         "listen address \"h:" + p + "\": 192.0.2.1:" + p +
                         " skipped: no interface has this address"}));
  // A name that keeps none keeps them all, for the start to report; an
  // address given as a number is never dropped.
  std::vector<ListenAddress> none = {address("192.0.2.1", "g"),
                                     address("192.0.2.2", "g"),
                                     address("192.0.2.3", "")};
  EXPECT_TRUE(DropAbsent(none).empty());
  EXPECT_EQ(none.size(), 3u);
}

}  // namespace
