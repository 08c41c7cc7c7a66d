// Whether this machine has a way beyond itself at all, read from its own
// network addresses: the free first step of the connectivity probe.
//
// Some interface that is up and has a carrier must hold a routable address:
// neither loopback nor link-local nor unspecified. A cable pulled, Wi-Fi
// dropped or a VPN-only leftover with no carrier reads as offline at once,
// without a packet leaving the machine or three connection time-outs.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "shared/base/result.hpp"

namespace connectivity {

// One address of one interface, as the kernel lists it.
struct InterfaceAddress {
  std::string interface;
  unsigned flags = 0;                    // IFF_* of the interface
  int family = 0;                        // AF_INET or AF_INET6
  std::array<std::uint8_t, 16> bytes{};  // network order; IPv4 uses the first 4

  bool operator==(const InterfaceAddress&) const = default;
};

// The machine's IPv4 and IPv6 addresses (getifaddrs); other families are
// left out. The error carries the system's sentence.
base::Result<std::vector<InterfaceAddress>> read_addresses();

// Up, running, not a loopback interface, and an address outside loopback,
// link-local and unspecified.
bool routable(const InterfaceAddress& address);

// Whether any address is routable.
bool online(std::span<const InterfaceAddress> addresses);

}  // namespace connectivity
