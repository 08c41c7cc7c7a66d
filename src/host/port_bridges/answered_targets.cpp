// Setting aside stale "unreachable" reports (see answered_targets.hpp), and
// the TCP probe behind it.
#include "host/port_bridges/answered_targets.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

namespace port_bridges {
namespace {

// Removes "unreachable" reports from a list of bridge states when a probe finds that the target
// does answer. The probe supplied here parses a numeric address with a port and tries a TCP
// connection under a time limit. The set of answered ids is kept by the caller between calls: an
// id gets in through a forced probe that succeeds, is probed again on later calls, and leaves when
// its probe fails or its report is no longer "unreachable".
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// Accepts digits only, so a sign or a space is refused.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so a long run of digits cannot overflow. 65535 passes, while 65536
    // fails on its last digit.
    if (value > 0xffff) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// "a.b.c.d:port" or "[v6]:port".
std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  // The longest IPv6 text is 45 characters; anything near that long is no
  // address, and the copy below must stay small.
  constexpr std::size_t kMaxAddressChars = 64;
  SocketAddress out;
  std::string_view host;
  std::string_view port_text;
  const bool v6 = text.starts_with('[');
  if (v6) {
    // For "[::1]:8080" the bracket closes at 4, which gives the host "::1" and the port text
    // "8080".
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
  } else {
    // The first colon splits the text, so an IPv6 address without brackets does not parse.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
  }
  const std::optional<std::uint16_t> port = parse_port(port_text);
  if (!port || host.size() > kMaxAddressChars) return std::nullopt;
  // inet_pton needs a NUL-terminated string, which a view does not promise. It reads numeric
  // addresses only, so a name such as "localhost" gives no address and no lookup is made.
  const std::string host_text(host);
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&out.storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(*port);
    if (inet_pton(AF_INET6, host_text.c_str(), &a->sin6_addr) != 1) return std::nullopt;
    out.length = sizeof(sockaddr_in6);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&out.storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(*port);
    if (inet_pton(AF_INET, host_text.c_str(), &a->sin_addr) != 1) return std::nullopt;
    out.length = sizeof(sockaddr_in);
  }
  return out;
}

bool connects_within(const SocketAddress& address, std::chrono::milliseconds timeout) {
  const int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool connected = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    // A fixed deadline, so a wait restarted after a signal gets only the time that is left.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 1) {
        // A refused connection makes the socket ready as well, so the result of the connect has to
        // be read from SO_ERROR.
        int error = 0;
        socklen_t size = sizeof(error);
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
      }
      break;
    }
  }
  ::close(fd);
  return connected;
}

}  // namespace

bool local_target_answers(std::string_view target) {
  const std::optional<SocketAddress> address = parse_socket_address(target);
  return address && connects_within(*address, std::chrono::milliseconds(kProbeTimeoutMs));
}

void set_aside_answered_targets(std::vector<NodeBridgeStatus>& gate,
                                const std::vector<BridgeEntry>& planned,
                                std::set<std::string>& answered, bool force,
                                const TargetProbe& probe) {
  // Collected before reports are erased from gate, because the last step needs the ids that were
  // unreachable on arrival, including those set aside here.
  std::set<std::string> unreachable;
  for (const NodeBridgeStatus& s : gate) {
    if (s.state == "unreachable") unreachable.insert(s.id);
  }
  std::erase_if(gate, [&](const NodeBridgeStatus& s) {
    if (s.state != "unreachable") return false;
    auto entry = std::find_if(planned.begin(), planned.end(),
                              [&](const BridgeEntry& e) { return e.id == s.id; });
    // Only a planned listen_peer entry is probed; any other report stays as it is.
    if (entry == planned.end() || entry->mode != BridgeMode::listen_peer) return false;
    // Without force, only ids that answered before are probed, so a first "unreachable" report
    // stays and costs no connection attempt.
    if (!force && !answered.contains(s.id)) return false;
    if (probe(entry->target)) {
      answered.insert(s.id);
      return true;
    }
    answered.erase(s.id);
    return false;
  });
  // Forgets ids that were not reported unreachable this time, so a later report for them stands
  // until a forced probe succeeds.
  std::erase_if(answered, [&](const std::string& key) { return !unreachable.contains(key); });
}

}  // namespace port_bridges
