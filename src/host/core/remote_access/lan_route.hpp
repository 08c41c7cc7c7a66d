// The host's address on the local network, as a signed-in device is told
// it for reaching the gate directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace core::remote_access::lan_route {

// The local address of the route to the internet (no datagram is sent);
// "127.0.0.1" when there is none.
std::string local_ip();

// "ws://<ip>:<port>" when the address is a private IPv4 address (10/8,
// 172.16/12, 192.168/16); otherwise none.
std::vector<std::string> lan_endpoints(const std::string& ip, std::uint16_t port);

}  // namespace core::remote_access::lan_route
