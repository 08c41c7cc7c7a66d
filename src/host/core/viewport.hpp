// Who looks at a session and who decides its size: each viewer (a desktop
// window by label, or a remote viewer by key) keeps a viewport, the columns
// and rows its pane offers; one of them, the size owner, resizes the
// pseudo-terminal.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shared/grid_epochs/grid_epochs.hpp"

namespace core {

struct TerminalController {
  // A remote controller orders after a desktop one.
  enum class Kind : std::uint8_t { desktop, remote };
  Kind kind = Kind::desktop;
  std::string key;  // window label or viewer key

  static TerminalController desktop(std::string label) { return {Kind::desktop, std::move(label)}; }
  static TerminalController remote(std::string key) { return {Kind::remote, std::move(key)}; }
  bool is_remote() const { return kind == Kind::remote; }
  // Desktop("label") or Remote("key"), for logs.
  std::string debug() const;

  friend auto operator<=>(const TerminalController&, const TerminalController&) = default;
};

struct ClientViewport {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::chrono::steady_clock::time_point noted;  // when the viewer last reported it
  bool remote = false;
};

class ManagedSession;

namespace viewport {

// Removes the departed viewers' viewports; when the size owner was among
// them, the viewer that reported most recently takes over (ties to the
// greater controller) and, unless the session's size is pinned or it sits at
// a prompt (the resize is then held), the session takes its size. Answers
// the new grid when the session was resized.
std::optional<grid_epochs::GridEpoch> reselect_owner_on_departure(
    ManagedSession& session, const std::vector<TerminalController>& departed);

}  // namespace viewport

}  // namespace core
