#include "host/core/remote_access/lan_route.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "shared/debug/format.hpp"

namespace core::remote_access::lan_route {

std::string local_ip() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "127.0.0.1";
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in far{};
  far.sin_family = AF_INET;
  far.sin_port = htons(80);
  ::inet_pton(AF_INET, "8.8.8.8", &far.sin_addr);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  char text[INET_ADDRSTRLEN] = {};
  const bool found = ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
                     ::connect(fd, reinterpret_cast<sockaddr*>(&far), sizeof far) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
                     ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr;
  ::close(fd);
  return found ? std::string(text) : "127.0.0.1";
}

std::vector<std::string> lan_endpoints(const std::string& ip, std::uint16_t port) {
  in_addr address{};
  if (::inet_pton(AF_INET, ip.c_str(), &address) != 1) return {};
  const std::uint32_t a = ntohl(address.s_addr);
  const bool private_net =
      (a >> 24) == 10 || (a >> 20) == ((172u << 4) | 1u) || (a >> 16) == ((192u << 8) | 168u);
  if (!private_net) return {};
  return {debug::format("ws://{}:{}", ip, port)};
}

}  // namespace core::remote_access::lan_route
