// Who owns the other end of a loopback TCP connection. Any local user may
// connect to the host's loopback listener, while only the gate, a process
// of this user, has reason to: the listener asks the kernel (sock_diag over
// netlink, the interface `ss` uses) for the connecting socket's owner and
// drops connections of other users before reading a byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "shared/base/result.hpp"

namespace remote {

// A TCP connection as seen from its connecting end: its own address and
// port, then the address and port it connected to. IPv4, in host order.
struct TcpTuple {
  std::uint32_t local_address = 0;
  std::uint16_t local_port = 0;
  std::uint32_t remote_address = 0;
  std::uint16_t remote_port = 0;
};

// What the kernel said about one socket.
struct OwnerReply {
  enum class Kind : unsigned char {
    owner,      // `uid` owns the socket
    not_found,  // no such socket (it closed already)
    failed,     // an error reply, or bytes that are not a whole answer
  };
  Kind kind = Kind::failed;
  std::uint32_t uid = 0;
};

// The request for the socket of `tuple`, as the bytes to send.
std::string netlink_owner_request(const TcpTuple& tuple, std::uint32_t sequence);
// Reads the kernel's reply to that request; any bytes at all are safe.
OwnerReply parse_owner_reply(std::string_view bytes, std::uint32_t sequence);

// Asks the kernel; an error when the question cannot be asked here at all
// (no netlink socket), so that the caller may decide what that means.
base::Result<OwnerReply> socket_owner(const TcpTuple& tuple);

}  // namespace remote
