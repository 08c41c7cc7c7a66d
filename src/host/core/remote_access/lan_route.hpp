// The host's address on the local network, as a signed-in device is told
// it for reaching the gate directly, and as the pairing link names it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// What the link and the payload name when this machine has no address a
// device could reach: the loopback address. Only this machine reaches it,
// so a signed-in device is given no LAN endpoint for it (`lan_endpoints`),
// and a device pairs through the overlay when the payload carries one.
inline constexpr std::string_view fallback_ip = "127.0.0.1";
// `ip`, or `fallback_ip` (which is logged) when there is none.
std::string ip_or_fallback(const std::optional<std::string>& ip);

// ip_or_fallback of lan_ip of this machine (no datagram is sent).
std::string local_ip();

// "ws://<ip>:<port>" when the address is a private IPv4 address (10/8,
// 172.16/12, 192.168/16); otherwise none.
std::vector<std::string> lan_endpoints(const std::string& ip, std::uint16_t port);

}  // namespace core::remote_access::lan_route
