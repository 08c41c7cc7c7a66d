// Which addresses make the machine count as online, and this machine's own.
#include "host/connectivity/addresses.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>

#include "connectivity_support.hpp"

namespace {

using connectivity::InterfaceAddress;
using test_support::address;
constexpr unsigned kLive = IFF_UP | IFF_RUNNING;

TEST(ConnectivityAddresses, RoutableTable) {
  struct Row {
    InterfaceAddress address;
    bool routable;
  };
  // The link-local IPv6 range is fe80::/10, so only the top ten bits decide: febf::1 is still
  // inside it, while fec0::1 is the first block past it and counts as routable. The "lo" row shows
  // that the loopback flag rules out even a LAN address.
  const Row rows[] = {
      {address("eth0", kLive, "192.168.1.20"), true},
      {address("eth0", kLive, "10.0.0.2"), true},
      {address("wlan0", kLive, "2001:db8::5"), true},
      {address("wlan0", kLive, "fd12:3456::1"), true},
      {address("eth0", kLive, "169.254.10.3"), false},
      {address("eth0", kLive, "fe80::1"), false},
      {address("eth0", kLive, "febf::1"), false},
      {address("eth0", kLive, "fec0::1"), true},
      {address("eth0", kLive, "0.0.0.0"), false},
      {address("eth0", kLive, "::"), false},
      {address("eth0", kLive, "127.0.0.1"), false},
      {address("eth0", kLive, "::1"), false},
      {address("lo", kLive | IFF_LOOPBACK, "10.1.1.1"), false},
      {address("eth0", IFF_UP, "192.168.1.20"), false},       // no carrier
      {address("eth0", IFF_RUNNING, "192.168.1.20"), false},  // switched off
      {address("eth0", 0, "2001:db8::5"), false},
  };
  for (const Row& row : rows) {
    // Used only in the failure message. Zeroed, so it prints as empty text if inet_ntop fails.
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(row.address.family, row.address.bytes.data(), text, sizeof text);
    EXPECT_EQ(connectivity::routable(row.address), row.routable)
        << row.address.interface << " " << text << " flags " << row.address.flags;
  }
}

TEST(ConnectivityAddresses, OnlineWhenAnyAddressIsRoutable) {
  const InterfaceAddress lo = address("lo", kLive | IFF_LOOPBACK, "127.0.0.1");
  const InterfaceAddress lo6 = address("lo", kLive | IFF_LOOPBACK, "::1");
  const InterfaceAddress link = address("eth0", kLive, "fe80::1");
  const InterfaceAddress lan = address("eth0", kLive, "192.168.1.20");
  EXPECT_FALSE(connectivity::online({}));
  EXPECT_FALSE(connectivity::online(std::vector{lo, lo6, link}));
  EXPECT_TRUE(connectivity::online(std::vector{lo, link, lan}));
  EXPECT_TRUE(connectivity::online(std::vector{lan}));
}

TEST(ConnectivityAddresses, ThisMachineListsItsLoopbackAsNotRoutable) {
  auto addresses = connectivity::read_addresses();
  ASSERT_TRUE(addresses.ok()) << addresses.error();
  // Only family and bytes are compared, so the empty name and zero flags do not matter here.
  const InterfaceAddress loopback = address("", 0, "127.0.0.1");
  auto it = std::find_if(addresses->begin(), addresses->end(), [&](const InterfaceAddress& a) {
    return a.family == AF_INET && a.bytes == loopback.bytes;
  });
  // Has to stop the test, because the next lines dereference the iterator.
  ASSERT_NE(it, addresses->end());
  EXPECT_NE(it->flags & IFF_LOOPBACK, 0u);
  EXPECT_FALSE(connectivity::routable(*it));
  for (const InterfaceAddress& a : *addresses) {
    EXPECT_TRUE(a.family == AF_INET || a.family == AF_INET6) << a.interface;
  }
}

}  // namespace
