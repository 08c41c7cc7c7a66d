// What the command line learns from the terminal keeper when no host answers:
// whether one runs, and what it holds. The keeper is asked directly over its
// own socket, in the role "replace", which it answers with its welcome and
// nothing else; the exchange never starts a keeper, never attaches as the
// application and never takes more than about 3 s.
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
  std::size_t sessions = 0;    // sessions still running (not exited)
  std::uint32_t keeper_pid = 0;
  std::uint32_t protocol = 0;
  bool operator==(const KeeperHeld&) const = default;
};

// The command line's view of the keeper; tests put a recorder here.
class KeeperPeek {
 public:
  virtual ~KeeperPeek() = default;
  // None when no keeper runs, and also when asking it failed in any way:
  // the caller only ever adds a line about a keeper it could reach.
  virtual std::optional<KeeperHeld> peek() = 0;
};

// The keeper of this user, asked over its socket.
class LiveKeeperPeek final : public KeeperPeek {
 public:
  std::optional<KeeperHeld> peek() override;
};

namespace without_host {

// The longest one exchange with the keeper may take, connecting included.
inline constexpr std::chrono::seconds limit{3};

// What the keeper holds; none when no keeper serves the endpoint; an error
// when connecting, writing or reading failed, or no welcome came within the
// limit ("the terminal keeper did not answer").
base::Result<std::optional<KeeperHeld>> peek();

}  // namespace without_host
}  // namespace cli
