// The connection probe against listeners on this machine: the public
// targets are never dialled from a test.
#include "host/connectivity/reach.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/posix/fd.hpp"

namespace {

using connectivity::Target;
using platform::posix::UniqueFd;

// A loopback port that listens, and its number.
struct Listener {
  // Held for the life of the Listener, so the port stays taken while a test uses its number.
  UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  std::uint16_t port = 0;

  explicit Listener(bool listening) {
    // Zeroed, so the port asked for is 0 and the kernel picks a free one; getsockname then tells
    // which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    EXPECT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    port = ntohs(address.sin_port);
    if (listening) {
      // Nothing here calls accept: the kernel completes connections into the backlog, which is
      // enough for a connecting probe to succeed.
      EXPECT_EQ(::listen(fd.get(), 4), 0);
    }
  }
};

TEST(ConnectivityReach, TriesTheTargetsInTurn) {
  Listener open(true);
  Listener closed(false);  // bound, not listening: refused at once
  const Target refused{"127.0.0.1", closed.port};
  const Target answering{"127.0.0.1", open.port};
  // Uses the port that listens, so only the name can be the reason for the refusal.
  const Target not_an_address{"localhost", open.port};

  EXPECT_TRUE(connectivity::accepts(answering));
  EXPECT_FALSE(connectivity::accepts(refused));
  EXPECT_FALSE(connectivity::accepts(not_an_address)) << "no name lookup";

  // The answering target comes last, so both kinds of failure must be passed over to reach it.
  const Target first_fails[] = {refused, not_an_address, answering};
  EXPECT_TRUE(connectivity::any_accepts(first_fails));
  const Target none[] = {refused, not_an_address};
  EXPECT_FALSE(connectivity::any_accepts(none));
  EXPECT_FALSE(connectivity::any_accepts({}));
}

TEST(ConnectivityReach, ThePublicTargetsAreAddressLiterals) {
  // A host name here could never answer, since accepts does no lookup.
  for (const Target& target : connectivity::kProbeTargets) {
    in_addr parsed{};
    EXPECT_EQ(::inet_pton(AF_INET, std::string(target.address).c_str(), &parsed), 1)
        << target.address;
  }
}

}  // namespace
