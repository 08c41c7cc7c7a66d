// Who is at the other end of a local connection. A peer is trusted when it
// runs as the same user as this process; login sessions are not compared on
// this platform, so `session` stays absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ipc {

struct PeerInfo {
  // The peer's user id in decimal; absent when the system could not say.
  std::optional<std::string> user;
  std::optional<std::uint32_t> session;
  // 0 when the peer's process id could not be read.
  std::uint32_t pid = 0;

  bool is_same_user_and_session() const;
};

}  // namespace ipc
