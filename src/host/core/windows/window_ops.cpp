// The window registry's operations: windows closing, gaining and losing
// focus, their active tabs and focus requests that wait for a window.
// Opening or surfacing a project's window is project_windows.cpp's.
//
// Each operation takes "desktop state" only for its registry steps.
#include "host/core/core.hpp"
#include "host/core/inner.hpp"
#include "host/core/notices/notices.hpp"
#include "host/core/session.hpp"
#include "host/core/windows/window_clients.hpp"
#include "host/core/windows/window_handle.hpp"
#include "host/core/windows/windows.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/inner_scope.hpp"
#include "shared/debug/log.hpp"

namespace core::windows {

namespace {

// A focus request no window picked up within this long is dropped.
constexpr std::chrono::seconds pending_focus_life{30};

}  // namespace

Windows::Windows(Core& core, std::shared_ptr<DesktopLink> link)
    : core_(core), link_(std::move(link)) {}

// Works in three steps: the registry entry goes first, then the window's viewports in all
// sessions, then the project it showed is cleaned up. Each step under "desktop state" ends before
// the next begins, so the sends and the cleanup run with it released.
void Windows::unregister_window(const std::string& label) {
  debug::log("openwin", debug::format("unregister_window enter label={}", label));
  std::optional<std::string> project =
      core_.with_inner([&](Inner& inner) { return inner.windows.remove(label); });
  std::vector<std::pair<std::string, grid_epochs::GridEpoch>> grids;
  core_.with_inner([&](Inner& inner) {
    auto scope = debug::enter_inner_scope("unregister_viewports");
    const auto controller = TerminalController::desktop(label);
    for (auto& [id, session] : *inner.sessions) {
      // Sessions this window had no viewport in are passed over, so their grid is not
      // reconsidered.
      if (!session.viewports.count(controller)) continue;
      // Only a departure that yields a new grid is noted for sending; for the others there is
      // nothing to tell.
      if (auto grid = viewport::reselect_owner_on_departure(session, {controller})) {
        grids.emplace_back(id, *grid);
      }
    }
  });
  for (const auto& [id, grid] : grids) core_.broadcast_grid_change(id, grid);
  // A label that was not registered gives no project, and the cleanup is skipped.
  if (project) clean_up_session_window(*project, true);
  debug::log("openwin", debug::format("unregister_window exit label={} project={}", label,
                                      project.value_or("None")));
}

// Asks the set of windows holding focus now, not `focused_label`, which still names a window after
// it is blurred.
bool Windows::window_is_focused(const std::string& label) {
  return core_.with_inner(
      [&](Inner& inner) { return inner.windows.focused_windows.count(label) != 0; });
}

void Windows::mark_window_focused(const std::string& label) {
  if (debug::sync_debug())
    debug::sync_log("openwin", debug::format("window {} focused (gained OS focus)", label));
  core_.with_inner([&](Inner& inner) {
    auto scope = debug::enter_inner_scope("mark_focused");
    inner.windows.focus(label);
  });
  if (debug::sync_debug())
    debug::sync_log("openwin", debug::format("window {} focused: recorded", label));
}

// Only the set of focused windows changes; `focused_label` and `current_project` stay, so the last
// focused window can still be the target while another application has focus.
void Windows::mark_window_blurred(const std::string& label) {
  if (debug::sync_debug())
    debug::sync_log("openwin", debug::format("window {} blurred (lost OS focus)", label));
  core_.with_inner([&](Inner& inner) {
    auto scope = debug::enter_inner_scope("mark_blurred");
    inner.windows.focused_windows.erase(label);
  });
  if (debug::sync_debug())
    debug::sync_log("openwin", debug::format("window {} blurred: recorded", label));
}

void Windows::set_active_session(const std::string& label, std::optional<std::string> session_id) {
  core_.with_inner([&](Inner& inner) {
    if (session_id) {
      if (auto it = inner.sessions->find(*session_id); it != inner.sessions->end()) {
        // The selection is kept under the session's own project, whichever project the window
        // shows. An unknown session leaves it unchanged, though the window's active tab is still
        // set below.
        inner.selected_sessions[it->second.session.project_id] = *session_id;
      }
    }
    inner.windows.set_active_session(label, session_id);
  });
  if (session_id) core_.notices().mark_session_viewed(*session_id);
  core_.broadcast();
}

// There is a single slot for all windows: a new request replaces a waiting one, even one for
// another label.
void Windows::set_pending_focus(const std::string& label, const std::string& project_id,
                                const std::string& session_id, models::TabPull pull) {
  *pending_focus_.lock() = PendingFocus{label, project_id, session_id, pull, core_.clock().now()};
}

std::optional<PendingFocus> Windows::take_pending_focus(const std::string& label) {
  const auto now = core_.clock().now();
  auto slot = pending_focus_.lock();
  if (!*slot) return std::nullopt;
  // Age is tested before the label, so a call for any window clears an expired request. Set at 100
  // s, it is still handed out at 129 s and dropped at 130 s.
  if (now - (*slot)->set_at >= pending_focus_life) {
    slot->reset();
    return std::nullopt;
  }
  // A request for another window stays in the slot for that window to take.
  if ((*slot)->label != label) return std::nullopt;
  // The exchange empties the slot under the same lock, so a request is handed out once.
  return std::exchange(*slot, std::nullopt);
}

std::optional<std::string> Windows::window_for_project(const std::string& project_id) {
  return core_.with_inner([&](Inner& inner) { return inner.windows.window_of(project_id); });
}

// Touches the registry alone: unlike `unregister_window`, it leaves viewports as they are and
// cleans up no project.
void Windows::forget_window(const std::string& label) {
  core_.with_inner([&](Inner& inner) { inner.windows.remove(label); });
}

// Goes by what the link reports, not by the registry, so a window not yet bound to a project can
// have a handle.
std::optional<WindowHandle> Windows::window_handle(const std::string& label) {
  if (!link_->has_window(label)) return std::nullopt;
  return WindowHandle(label, link_);
}

std::vector<std::string> Windows::registered_windows() {
  return core_.with_inner([](Inner& inner) {
    std::vector<std::string> labels;
    for (const auto& [label, project] : inner.windows.window_to_project) labels.push_back(label);
    return labels;
  });
}

}  // namespace core::windows
