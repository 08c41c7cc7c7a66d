// Viewports, the size owner and resizing a session's pseudo-terminal.
#include "host/core/viewport.hpp"

#include <algorithm>

#include "host/core/session.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"

namespace core {

std::string TerminalController::debug() const {
  return debug::format("{}(\"{}\")", kind == Kind::desktop ? "Desktop" : "Remote", key);
}

// Records what the pane offers, unclamped, and resizes nothing. The time is renewed on each
// report, since `reselect_owner_on_departure` picks the latest one. `remote` needs setting only
// once, because the kind is part of the map's key.
void ManagedSession::note_viewport(const TerminalController& controller, std::uint16_t cols,
                                   std::uint16_t rows, Mono now) {
  auto [it, added] = viewports.try_emplace(controller);
  it->second.cols = cols;
  it->second.rows = rows;
  it->second.noted = now;
  if (added) it->second.remote = controller.is_remote();
}

// A claim takes the size over; without one, a viewer becomes owner only if there is none.
// Ownership changes hands even while the size is pinned, but then neither the requested size nor
// the grid does.
std::optional<grid_epochs::GridEpoch> ManagedSession::apply_controller_size(
    const TerminalController& controller, std::uint16_t cols, std::uint16_t rows, bool claim) {
  if (claim || !size_owner) size_owner = controller;
  if (*size_owner != controller || size_pinned) return std::nullopt;
  // The wish is kept as asked, while `resize` clamps: a request for 1x0 is remembered as 1x0 and
  // gives a grid of 2x1.
  requested_size = std::make_pair(cols, rows);
  return resize(cols, rows);
}

std::optional<grid_epochs::GridEpoch> ManagedSession::resize(std::uint16_t new_cols,
                                                             std::uint16_t new_rows) {
  // Clamping comes before the comparison, so a request for 2000x600 on a session already at
  // 1600x500 counts as no change and the pseudo-terminal is left alone.
  new_cols = std::clamp<std::uint16_t>(new_cols, 2, 1600);
  new_rows = std::clamp<std::uint16_t>(new_rows, 1, 500);
  if (new_cols == cols && new_rows == rows) return std::nullopt;
  cols = new_cols;
  rows = new_rows;
  last_resize = clock->now();
  master->resize(pty_client::PtySize{rows, cols, 0, 0});
  // The epoch ties the new grid to the present end of the output: what follows that offset belongs
  // to the new size. Callers broadcast it after releasing the lock.
  const grid_epochs::GridEpoch epoch{output_offset, cols, rows};
  // A keeper that reports sizes lands the epoch itself, behind the output
  // written before the resize.
  if (!keeper_reports_grid) grid_epochs::push(history.grids, epoch);
  return epoch;
}

namespace viewport {

std::optional<grid_epochs::GridEpoch> reselect_owner_on_departure(
    ManagedSession& session, const std::vector<TerminalController>& departed) {
  for (const auto& controller : departed) session.viewports.erase(controller);
  // When the owner stays, the departures only remove viewports and the grid is left as it is.
  if (!session.size_owner ||
      std::find(departed.begin(), departed.end(), *session.size_owner) == departed.end()) {
    return std::nullopt;
  }
  // The most recent report wins; among equal times the greater controller,
  // which the map's order puts last.
  const std::pair<const TerminalController, ClientViewport>* successor = nullptr;
  for (const auto& entry : session.viewports) {
    if (successor == nullptr || entry.second.noted >= successor->second.noted) successor = &entry;
  }
  const bool held = session.prompt_idle();
  if (debug::sync_debug()) {
    std::string names;
    for (const auto& controller : departed) {
      if (!names.empty()) names += ", ";
      names += controller.debug();
    }
    debug::sync_log(
        "grid", debug::format("owner departed session={} departed=[{}] survivors={} "
                              "successor={} held={}",
                              session.session.id, names, session.viewports.size(),
                              successor ? successor->first.debug() : std::string("None"), held));
  }
  // With nobody left the grid keeps its last size, and the next viewer to ask becomes owner even
  // without a claim.
  if (successor == nullptr) {
    session.size_owner.reset();
    return std::nullopt;
  }
  // The successor owns the size from here on, even if a pin or the hold below keeps the grid
  // unchanged for now.
  session.size_owner = successor->first;
  if (session.size_pinned) return std::nullopt;
  const auto cols = successor->second.cols;
  const auto rows = successor->second.rows;
  session.requested_size = std::make_pair(cols, rows);
  // The wanted size is already in `requested_size`, so the flag only marks the resize as still
  // due. Nothing is answered, because the grid has not changed and there is nothing to broadcast.
  if (held) {
    session.resize_held = true;
    return std::nullopt;
  }
  return session.resize(cols, rows);
}

}  // namespace viewport

}  // namespace core
