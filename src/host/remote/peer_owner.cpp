/*
 * Finds the user who owns the connecting end of a TCP connection by asking the kernel over
 * netlink. Each lookup opens its own socket, sends one request and parses one datagram, with an
 * atomic counter giving the sequence number that ties the two together. Building and parsing work
 * on plain bytes, apart from the socket calls.
 */
#include "host/remote/peer_owner.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/fd.hpp"

namespace remote {

namespace {

// The body must follow the 16-byte header without a gap, as netlink expects; both are 4-byte
// aligned, so there is none.
struct Request {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

// The kernel answers a lookup of one socket at once; a reply that does not
// come within this long will not come.
constexpr timeval reply_time{1, 0};

}  // namespace

std::string netlink_owner_request(const TcpTuple& tuple, std::uint32_t sequence) {
  Request request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = sequence;
  request.body.sdiag_family = AF_INET;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0u;
  // The source is the connecting end: for a peer on port 40000 and a listener on 5000, sport is
  // 40000. Swapped, the lookup would name the owner of the accepted socket, this host itself.
  request.body.id.idiag_sport = htons(tuple.local_port);
  request.body.id.idiag_dport = htons(tuple.remote_port);
  request.body.id.idiag_src[0] = htonl(tuple.local_address);
  request.body.id.idiag_dst[0] = htonl(tuple.remote_address);
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return std::string(reinterpret_cast<const char*>(&request), sizeof request);
}

OwnerReply parse_owner_reply(std::string_view bytes, std::uint32_t sequence) {
  nlmsghdr header{};
  if (bytes.size() < sizeof header) return {};
  std::memcpy(&header, bytes.data(), sizeof header);
  // The lower bound keeps the body length below from wrapping; the upper one rejects a truncated
  // datagram.
  if (header.nlmsg_len < sizeof header || header.nlmsg_len > bytes.size()) return {};
  if (header.nlmsg_seq != sequence) return {};
  const std::string_view body = bytes.substr(NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
  if (header.nlmsg_type == NLMSG_ERROR) {
    nlmsgerr error{};
    if (body.size() < sizeof error) return {};
    std::memcpy(&error, body.data(), sizeof error);
    // Netlink carries errno values negated. Any other code, even 0 (a bare acknowledgement),
    // counts as failed.
    if (error.error == -ENOENT) return {OwnerReply::Kind::not_found, 0};
    return {};
  }
  if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY) return {};
  inet_diag_msg message{};
  if (body.size() < sizeof message) return {};
  std::memcpy(&message, body.data(), sizeof message);
  return {OwnerReply::Kind::owner, message.idiag_uid};
}

base::Result<OwnerReply> socket_owner(const TcpTuple& tuple) {
  static std::atomic<std::uint32_t> sequence{1};
  platform::posix::UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd) return base::fail(std::string("no netlink socket: ") + std::strerror(errno));
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &reply_time, sizeof reply_time);
  const std::uint32_t mine = sequence.fetch_add(1);
  const std::string request = netlink_owner_request(tuple, mine);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  // From here on trouble yields a `failed` reply, which the listener refuses, while the error
  // result above makes it let the connection through.
  if (::sendto(fd.get(), request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    return OwnerReply{};
  }
  std::array<char, 8192> reply{};
  ssize_t got = -1;
  // A signal restarts the wait; a timeout gives EAGAIN and ends it.
  do {
    got = ::recv(fd.get(), reply.data(), reply.size(), 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return OwnerReply{};
  return parse_owner_reply(std::string_view(reply.data(), static_cast<std::size_t>(got)), mine);
}

}  // namespace remote
