// The owner of a loopback connection's connecting end, as the kernel tells
// it: this process's own connection, one that is gone, and replies cut or
// mismatched.
#include "host/remote/peer_owner.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

using remote::OwnerReply;

// A loopback listener and one connection to it; the tuple from the
// connecting end.
struct Connected {
  // The port is left at zero, so the kernel picks a free one at bind.
  Connected() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 4);
    // Reading the address back replaces the zero port with the assigned one, which both the
    // connect and the tuple below depend on.
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    client = ::socket(AF_INET, SOCK_STREAM, 0);
    // The kernel completes the handshake from the listen backlog, so connect returns without
    // anyone calling accept.
    ok = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    sockaddr_in own{};
    length = sizeof own;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&own), &length);
    // The client's end comes first, as the local side, because its owner is the one asked about.
    // Addresses and ports go in as host byte order, hence the ntohl and ntohs.
    tuple = {ntohl(own.sin_addr.s_addr), ntohs(own.sin_port), ntohl(address.sin_addr.s_addr),
             ntohs(address.sin_port)};
  }
  ~Connected() {
    ::close(client);
    ::close(listener);
  }
  int listener = -1;
  int client = -1;
  bool ok = false;
  remote::TcpTuple tuple;
};

TEST(PeerOwner, TheKernelNamesThisUserForItsOwnConnection) {
  Connected connected;
  ASSERT_TRUE(connected.ok);
  auto reply = remote::socket_owner(connected.tuple);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->kind, OwnerReply::Kind::owner);
  // Linux gives a new socket the creator's filesystem uid, which normally follows the effective
  // uid, so that is compared and not the real uid.
  EXPECT_EQ(reply->uid, ::geteuid());

  // A port nobody connected from.
  remote::TcpTuple gone = connected.tuple;
  // Port 65535 goes to 1 because adding one would wrap the 16-bit port to 0.
  gone.local_port = static_cast<std::uint16_t>(gone.local_port == 65535 ? 1 : gone.local_port + 1);
  reply = remote::socket_owner(gone);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, OwnerReply::Kind::not_found);
}

// Builds one netlink message: a header, then the body. nlmsg_len covers both, so cutting bytes off
// the result afterwards leaves a header that promises more than is there.
std::string reply_bytes(std::uint16_t type, std::uint32_t sequence, const std::string& body) {
  nlmsghdr header{};
  header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_HDRLEN + body.size());
  header.nlmsg_type = type;
  header.nlmsg_seq = sequence;
  return std::string(reinterpret_cast<const char*>(&header), sizeof header) + body;
}

// Every case is parsed as the answer to question 7. An owner needs the matching sequence, the
// SOCK_DIAG_BY_FAMILY type, all the bytes the header promises and a body long enough for an
// inet_diag_msg. The 20-byte body has a consistent header length but ends before the uid field.
TEST(PeerOwner, OnlyAWholeAnswerToThisQuestionNamesAnOwner) {
  inet_diag_msg message{};
  message.idiag_uid = 1234;
  const std::string owner(reinterpret_cast<const char*>(&message), sizeof message);
  nlmsgerr missing{};
  // Netlink carries errors as negative errno values. Only -ENOENT is expected to mean that no such
  // socket exists; -EPERM says nothing about the socket, so it must come out as failed.
  missing.error = -ENOENT;
  nlmsgerr denied{};
  denied.error = -EPERM;
  const std::string answer = reply_bytes(SOCK_DIAG_BY_FAMILY, 7, owner);
  struct Case {
    std::string bytes;
    OwnerReply::Kind kind;
  };
  const Case cases[] = {
      {answer, OwnerReply::Kind::owner},
      {reply_bytes(SOCK_DIAG_BY_FAMILY, 8, owner), OwnerReply::Kind::failed},  // another question
      {answer.substr(0, answer.size() - 1), OwnerReply::Kind::failed},         // cut short
      {reply_bytes(SOCK_DIAG_BY_FAMILY, 7, owner.substr(0, 20)), OwnerReply::Kind::failed},
      {reply_bytes(NLMSG_ERROR, 7,
                   std::string(reinterpret_cast<const char*>(&missing), sizeof missing)),
       OwnerReply::Kind::not_found},
      {reply_bytes(NLMSG_ERROR, 7,
                   std::string(reinterpret_cast<const char*>(&denied), sizeof denied)),
       OwnerReply::Kind::failed},
      {reply_bytes(NLMSG_DONE, 7, owner), OwnerReply::Kind::failed},
      {"", OwnerReply::Kind::failed},
  };
  for (const Case& c : cases) {
    const OwnerReply reply = remote::parse_owner_reply(c.bytes, 7);
    EXPECT_EQ(reply.kind, c.kind) << c.bytes.size();
    // The uid is compared only for an owner, since the other kinds name nobody.
    if (reply.kind == OwnerReply::Kind::owner) {
      EXPECT_EQ(reply.uid, 1234u);
    }
  }
}

}  // namespace
