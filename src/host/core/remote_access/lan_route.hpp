// The host's address on the local network, as a signed-in device is told
// it for reaching the gate directly, and as the pairing link names it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/connectivity/addresses.hpp"

namespace core::remote_access::lan_route {

// The address a device on the local network reaches this machine at: the
// local address of the route to the internet when there is one; else (a
// network without a default route) the first private IPv4 address of an
// interface that is up, else its first routable IPv4 address; none when
// there is no such address at all.
std::optional<std::string> lan_ip(const std::optional<std::string>& routed,
                                  std::span<const connectivity::InterfaceAddress> addresses);

// lan_ip of this machine (no datagram is sent); "127.0.0.1" when there is
// none, which is logged, since only this machine reaches that address.
std::string local_ip();

// "ws://<ip>:<port>" when the address is a private IPv4 address (10/8,
// 172.16/12, 192.168/16); otherwise none.
std::vector<std::string> lan_endpoints(const std::string& ip, std::uint16_t port);

}  // namespace core::remote_access::lan_route
