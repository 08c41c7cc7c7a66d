// Setting aside the gate's stale "unreachable" reports: which reports are
// probed and dropped, what the answered set keeps, and the real TCP probe
// against a listening and a closed loopback port.
#include "host/port_bridges/answered_targets.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/port_bridges/bridge_key.hpp"

namespace port_bridges {
namespace {

const BridgeEntry kPeer{bridge_key("d", "web"), BridgeMode::listen_peer, 5173,
                        std::nullopt,           "127.0.0.1:5173",        "SHA256:d"};
// Has a listen address and no port, the reverse of kPeer. Its target differs from kPeer's too, so
// a probe of the wrong bridge shows up in the target check below.
const BridgeEntry kLocal{bridge_key("d", "db"), BridgeMode::listen_local, std::nullopt,
                         "127.0.0.1:5432",      "127.0.0.1:5432",         "SHA256:d"};

// Every row runs against the same plan of kPeer and kLocal. Only an "unreachable" report for kPeer
// leads to a probe, and then only with force or with its key already in the set.
TEST(SetAsideAnsweredTargets, ProbesOnlyListenPeerWhenForcedOrAnsweredBefore) {
  struct Case {
    std::string what;
    std::vector<NodeBridgeStatus> gate;
    std::set<std::string> answered;
    bool force;
    bool answers;
    std::vector<NodeBridgeStatus> gate_after;
    std::set<std::string> answered_after;
    int probes;
  };
  const NodeBridgeStatus peer_down{kPeer.id, "unreachable", "refused"};
  const NodeBridgeStatus local_down{kLocal.id, "unreachable", ""};
  // Same bridge as peer_down but another state, so its rows show that the state, not just the id,
  // selects what is probed.
  const NodeBridgeStatus peer_failed{kPeer.id, "failed", ""};
  // Device "e" is in neither planned entry. Its report stays, and so does its key, because the
  // gate still calls it unreachable.
  const NodeBridgeStatus unplanned{bridge_key("e", "web"), "unreachable", ""};
  const Case cases[] = {
      {"no force, no earlier answer: the report stands unprobed",
       {peer_down},
       {},
       false,
       true,
       {peer_down},
       {},
       0},
      {"forced and answering: the report goes, the key is kept",
       {peer_down},
       {},
       true,
       true,
       {},
       {kPeer.id},
       1},
      {"answered before: probed again without force",
       {peer_down},
       {kPeer.id},
       false,
       true,
       {},
       {kPeer.id},
       1},
      {"answered before but not now: the report stands, the key goes",
       {peer_down},
       {kPeer.id},
       false,
       false,
       {peer_down},
       {},
       1},
      {"listen-local is the device's side: never probed",
       {local_down},
       {kLocal.id},
       true,
       true,
       {local_down},
       {kLocal.id},
       0},
      {"a report for a bridge not planned is kept",
       {unplanned},
       {unplanned.id},
       true,
       true,
       {unplanned},
       {unplanned.id},
       0},
      {"\"failed\" is not probed; the key no longer unreachable is dropped",
       {peer_failed},
       {kPeer.id},
       true,
       true,
       {peer_failed},
       {},
       0},
      {"keys the gate no longer reports are dropped", {}, {kPeer.id, "old"}, true, true, {}, {}, 0},
      {"other reports keep their order",
       {peer_failed, peer_down, local_down},
       {},
       true,
       true,
       {peer_failed, local_down},
       {kPeer.id},
       1},
  };
  for (const Case& c : cases) {
    // Copies, because the call edits both the report list and the set in place while the table is
    // const.
    std::vector<NodeBridgeStatus> gate = c.gate;
    std::set<std::string> answered = c.answered;
    int probes = 0;
    set_aside_answered_targets(gate, {kPeer, kLocal}, answered, c.force,
                               [&](std::string_view target) {
                                 // Checks the address the probe is given, not just that it was
                                 // called.
                                 EXPECT_EQ(target, kPeer.target) << c.what;
                                 ++probes;
                                 return c.answers;
                               });
    EXPECT_EQ(gate, c.gate_after) << c.what;
    EXPECT_EQ(answered, c.answered_after) << c.what;
    // The count separates rows that otherwise end alike: the first and the fourth both finish with
    // the report kept and an empty set, but with 0 probes and 1 probe.
    EXPECT_EQ(probes, c.probes) << c.what;
  }
}

// A loopback TCP socket bound to a free port, listening or not.
class LoopbackPort {
 public:
  // The zeroed address leaves the port at 0, which asks the kernel for a free one on bind. The
  // chosen port is then read back with getsockname, so tests need no fixed number.
  explicit LoopbackPort(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    socklen_t size = sizeof(a);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size), 0);
    // The port arrives in network byte order and must be turned round before it is printed in
    // target().
    port_ = ntohs(a.sin_port);
    if (listening) {
      // No accept call follows: the kernel completes connections into the backlog by itself, which
      // is enough for a connect to succeed.
      EXPECT_EQ(::listen(fd_, 4), 0);
    }
  }
  // Closing gives the port up, so the object must outlive each use of its target text.
  ~LoopbackPort() { ::close(fd_); }
  std::string target() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST(LocalTargetAnswers, ConnectsOnlyWhereSomethingListens) {
  const LoopbackPort listening(true);
  const LoopbackPort bound_only(false);  // held, so nothing else takes the port
  EXPECT_TRUE(local_target_answers(listening.target()));
  // Bound without listen, the port refuses connections.
  EXPECT_FALSE(local_target_answers(bound_only.target()));
}

TEST(LocalTargetAnswers, TextThatIsNoSocketAddressDoesNotAnswer) {
  const LoopbackPort listening(true);
  const std::string port = listening.target().substr(std::string("127.0.0.1:").size());
  const std::vector<std::string> targets{"localhost:" + port,
                                         "127.0.0.1",
                                         "127.0.0.1:",
                                         "127.0.0.1:65536",
                                         "127.0.0.1:" + port + "x",
                                         "127.0.0.1:+" + port,
                                         " 127.0.0.1:" + port,
                                         "127.1:" + port,
                                         "127.0.0.01:" + port,
                                         "[127.0.0.1]:" + port,
                                         "::1:" + port,
                                         "[::1]" + port,
                                         ""};
  for (const std::string& target : targets) {
    EXPECT_FALSE(local_target_answers(target)) << target;
  }
}

}  // namespace
}  // namespace port_bridges
