// Reading the machine's addresses with getifaddrs and telling the routable
// ones apart (see addresses.hpp).
#include "host/connectivity/addresses.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace connectivity {

base::Result<std::vector<InterfaceAddress>> read_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return base::fail("could not read the network addresses: " +
                      std::system_category().message(errno));
  }
  std::vector<InterfaceAddress> addresses;
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // An interface can be listed without an address, so this has to come before the family is read
    // through the pointer.
    if (it->ifa_addr == nullptr) continue;
    InterfaceAddress a{.interface = it->ifa_name != nullptr ? it->ifa_name : "",
                       .flags = it->ifa_flags,
                       .family = it->ifa_addr->sa_family};
    if (a.family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      std::memcpy(a.bytes.data(), &in->sin_addr, 4);
    } else if (a.family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
      std::memcpy(a.bytes.data(), &in6->sin6_addr, 16);
    } else {
      continue;
    }
    addresses.push_back(std::move(a));
  }
  ::freeifaddrs(list);
  return addresses;
}

bool routable(const InterfaceAddress& a) {
  constexpr unsigned live = IFF_UP | IFF_RUNNING;
  // Both bits must be set: an interface that is up but not running fails the comparison.
  if ((a.flags & live) != live || (a.flags & IFF_LOOPBACK) != 0) return false;
  const auto& b = a.bytes;
  if (a.family == AF_INET) {
    if (b[0] == 0 || b[0] == 127) return false;    // "this network", loopback
    if (b[0] == 169 && b[1] == 254) return false;  // link-local
    return true;
  }
  if (a.family == AF_INET6) {
    // Covers the first 15 bytes, leaving the last one to tell :: from ::1.
    const bool zero_prefix = std::all_of(b.begin(), b.end() - 1, [](auto x) { return x == 0; });
    if (zero_prefix && (b[15] == 0 || b[15] == 1)) return false;  // :: and ::1
    // The mask keeps the second byte's top two bits, so fe80 to febf match: 0x9a & 0xc0 is 0x80,
    // while 0xc0 stays 0xc0.
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;      // fe80::/10
    return true;
  }
  return false;
}

// An empty list yields false, so a machine with no addresses counts as offline.
bool online(std::span<const InterfaceAddress> addresses) {
  return std::any_of(addresses.begin(), addresses.end(), routable);
}

}  // namespace connectivity
