/*
 * Finds the IPv4 address by which other devices can reach this machine, and turns it into text and
 * endpoints. The system's own choice of route comes first; the interface addresses are read only
 * when that yields nothing, and the loopback address is the last resort. Addresses are compared as
 * 32-bit numbers in host byte order, so the range tests work by shifting.
 */
#include "host/core/remote_access/lan_route.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"

namespace core::remote_access::lan_route {
namespace {

bool private_ipv4(std::uint32_t a) {
  return (a >> 24) == 10 || (a >> 20) == ((172u << 4) | 1u) || (a >> 16) == ((192u << 8) | 168u);
}

std::uint32_t ipv4_of(const connectivity::InterfaceAddress& address) {
  return (std::uint32_t{address.bytes[0]} << 24) | (std::uint32_t{address.bytes[1]} << 16) |
         (std::uint32_t{address.bytes[2]} << 8) | std::uint32_t{address.bytes[3]};
}

std::string ipv4_text(std::uint32_t a) {
  return debug::format("{}.{}.{}.{}", a >> 24, (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff);
}

// The local address of the route towards a public address: none without a
// default route.
std::optional<std::string> routed_ip() {
  // Connecting a datagram socket only makes the system pick a route and a local address, which
  // getsockname then reads.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in far{};
  far.sin_family = AF_INET;
  far.sin_port = htons(80);
  ::inet_pton(AF_INET, "8.8.8.8", &far.sin_addr);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  char text[INET_ADDRSTRLEN] = {};
  // The steps run in this order and stop at the first failure; the socket is closed either way.
  const bool found = ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
                     ::connect(fd, reinterpret_cast<sockaddr*>(&far), sizeof far) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
                     ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr;
  ::close(fd);
  if (!found) return std::nullopt;
  return std::string(text);
}

}  // namespace

std::optional<std::string> lan_ip(const std::optional<std::string>& routed,
                                  std::span<const connectivity::InterfaceAddress> addresses) {
  if (routed) return routed;
  std::optional<std::uint32_t> first;
  for (const auto& address : addresses) {
    if (address.family != AF_INET || !connectivity::routable(address)) continue;
    const std::uint32_t a = ipv4_of(address);
    if (private_ipv4(a)) return ipv4_text(a);
    if (!first) first = a;
  }
  if (first) return ipv4_text(*first);
  return std::nullopt;
}

std::string local_ip() {
  std::vector<connectivity::InterfaceAddress> addresses;
  auto routed = routed_ip();
  if (!routed) {
    // A failed read leaves the list empty, which ends in the fallback address.
    if (auto read = connectivity::read_addresses()) addresses = std::move(*read);
  }
  return ip_or_fallback(lan_ip(routed, addresses));
}

std::string ip_or_fallback(const std::optional<std::string>& ip) {
  if (ip) return *ip;
  debug::log("pairing", debug::format("this machine has no network address a device could reach; "
                                      "the link names {}, which only this machine reaches",
                                      fallback_ip));
  return std::string(fallback_ip);
}

std::vector<std::string> lan_endpoints(const std::string& ip, std::uint16_t port) {
  in_addr address{};
  // Text that is not a dotted IPv4 address, such as a host name, yields no endpoint.
  if (::inet_pton(AF_INET, ip.c_str(), &address) != 1) return {};
  if (!private_ipv4(ntohl(address.s_addr))) return {};
  return {debug::format("ws://{}:{}", ip, port)};
}

}  // namespace core::remote_access::lan_route
