// The address a pairing link and a signed-in device are given: the route's
// own, else on a network without a default route an interface's address,
// private ones first; none when only loopback and link-local remain.
#include "host/core/remote_access/lan_route.hpp"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using connectivity::InterfaceAddress;

InterfaceAddress v4(const char* name, bool up, std::uint8_t a, std::uint8_t b, std::uint8_t c,
                    std::uint8_t d) {
  InterfaceAddress address;
  address.interface = name;
  address.flags = up ? (IFF_UP | IFF_RUNNING) : 0u;
  if (std::string(name) == "lo") address.flags |= IFF_LOOPBACK;
  address.family = AF_INET;
  address.bytes = {a, b, c, d};
  return address;
}

TEST(LanRoute, WithoutADefaultRouteTheLanInterfaceIsNamed) {
  struct Case {
    std::string what;
    std::optional<std::string> routed;
    std::vector<InterfaceAddress> addresses;
    std::optional<std::string> ip;
  } cases[] = {
      {"the route's address first",
       "192.168.1.20",
       {v4("eth0", true, 10, 0, 0, 9)},
       "192.168.1.20"},
      {"a LAN with no way out",
       std::nullopt,
       {v4("lo", true, 127, 0, 0, 1), v4("eth0", true, 192, 168, 1, 5)},
       "192.168.1.5"},
      {"a private address before a public one, a down interface skipped",
       std::nullopt,
       {v4("eth0", false, 10, 0, 0, 1), v4("wlan0", true, 203, 0, 113, 7),
        v4("eth1", true, 10, 1, 2, 3)},
       "10.1.2.3"},
      {"a public address when there is no private one",
       std::nullopt,
       {v4("wlan0", true, 203, 0, 113, 7)},
       "203.0.113.7"},
      {"nothing a device could reach",
       std::nullopt,
       {v4("lo", true, 127, 0, 0, 1), v4("eth0", true, 169, 254, 3, 4)},
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::remote_access::lan_route::lan_ip(c.routed, c.addresses), c.ip) << c.what;
  }
}

// With no address at all the link names the loopback address, and a
// signed-in device is told no LAN endpoint for it.
TEST(LanRoute, WithoutAnyAddressTheLoopbackFallbackIsNamedButNotOffered) {
  namespace lan_route = core::remote_access::lan_route;
  EXPECT_EQ(lan_route::ip_or_fallback(std::nullopt), "127.0.0.1");
  EXPECT_EQ(lan_route::ip_or_fallback("192.168.1.5"), "192.168.1.5");
  EXPECT_TRUE(lan_route::lan_endpoints(lan_route::ip_or_fallback(std::nullopt), 47831).empty());
  EXPECT_EQ(lan_route::lan_endpoints("192.168.1.5", 47831),
            std::vector<std::string>{"ws://192.168.1.5:47831"});
}

}  // namespace
