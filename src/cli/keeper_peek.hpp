// The terminal keeper without a host: whether one runs and what it holds,
// which the command line tells when no host answers, and the announcement
// that the keeper's application is about to be closed and should be started
// again without counting a crash (a refresh). The keeper is asked directly
// over its own socket, in the role "replace", which it answers with its
// welcome and the answers to such requests only; an exchange never starts a
// keeper, never attaches as the application and never takes more than about
// 3 s.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "shared/base/result.hpp"

namespace cli {

// The keeper's welcome, summarised.
struct KeeperHeld {
  // The application attached to the keeper when it welcomed us; none when
  // no application is attached.
  std::optional<std::uint32_t> app_pid;
  std::size_t sessions = 0;  // sessions still running (not exited)
  std::uint32_t keeper_pid = 0;
  std::uint32_t protocol = 0;
  bool operator==(const KeeperHeld&) const = default;
};

// The command line's view of the keeper; tests put a recorder here.
class Keeper {
 public:
  virtual ~Keeper() = default;
  // None when no keeper runs, and also when asking it failed in any way:
  // the caller only ever adds a line about a keeper it could reach.
  virtual std::optional<KeeperHeld> peek() = 0;
  // Tells the keeper that the application `app_pid` is about to be closed
  // and comes back; the keeper's answer (the application attached to it,
  // which equals `app_pid` exactly when the refresh was taken), or the
  // failure's text.
  virtual base::Result<std::optional<std::uint32_t>> refresh(std::uint32_t app_pid) = 0;
};

// The keeper of this user, asked over its socket.
class LiveKeeper final : public Keeper {
 public:
  std::optional<KeeperHeld> peek() override;
  base::Result<std::optional<std::uint32_t>> refresh(std::uint32_t app_pid) override;
};

namespace without_host {

// The longest one exchange with the keeper may take, connecting included.
inline constexpr std::chrono::seconds limit{3};

// What the keeper holds; none when no keeper serves the endpoint; an error
// when connecting, writing or reading failed, or no welcome came within the
// limit ("the terminal keeper did not answer").
base::Result<std::optional<KeeperHeld>> peek();

// The refresh of `app_pid`: the keeper's `refreshing` answer. Errors: "no
// terminal keeper is running", "the terminal keeper (pid {}) is from an
// earlier version" (one that does not know the request), "the terminal
// keeper did not answer", or the connection's or the socket's error.
base::Result<std::optional<std::uint32_t>> refresh(std::uint32_t app_pid);

// The oldest keeper protocol that answers a refresh.
inline constexpr std::uint32_t refresh_protocol = 5;

}  // namespace without_host
}  // namespace cli
