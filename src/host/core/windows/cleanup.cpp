// What happens to a project's window when the project has nothing left to
// show: a temporary project whose last session left is retired, and its
// window moves to the project a window shows by default, or closes.
#include "host/core/core.hpp"
#include "host/core/inner.hpp"
#include "host/core/inner_state.hpp"
#include "host/core/windows/window_clients.hpp"
#include "host/core/windows/window_handle.hpp"
#include "host/core/windows/windows.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/inner_scope.hpp"
#include "shared/debug/log.hpp"

namespace core::windows {

void Windows::clean_up_session_window(const std::string& project_id, bool surface) {
  if (debug::sync_debug()) {
    debug::sync_log("lock",
                    debug::format("cleanup enter project={} focus={}", project_id, surface));
  }
  std::optional<inner_state::Retired> retired = core_.with_inner([&](Inner& inner) {
    auto scope = debug::enter_inner_scope("cleanup_retire");
    return inner_state::retire_empty_temporary_project(inner, project_id);
  });
  if (!retired || !retired->window) return;
  const std::string window = *retired->window;
  if (!retired->replacement) {
    if (auto handle = window_handle(window))
      (void)handle->apply(desktop_pipe::window_op::Destroy{});
    return;
  }
  WindowClients::Rebound rebound;
  core_.with_inner([&](Inner& inner) {
    auto scope = debug::enter_inner_scope("cleanup_reassign");
    inner.windows.subscriptions.erase(window);
    rebound = inner.windows.bind(window, retired->replacement->id);
    inner.windows.set_origin(window, ProjectOrigin::host);
  });
  if (rebound.displaced_window) {
    if (auto displaced = window_handle(*rebound.displaced_window)) {
      (void)displaced->apply(desktop_pipe::window_op::Destroy{});
    }
  }
  if (auto handle = window_handle(window)) {
    (void)handle->set_title(retired->replacement->name + " \u2014 Quorvane");
    if (surface) {
      (void)handle->apply(desktop_pipe::window_op::Unminimize{});
      (void)handle->apply(desktop_pipe::window_op::Show{});
      (void)handle->apply(desktop_pipe::window_op::Focus{});
      mark_window_focused(window);
    }
  }
}

}  // namespace core::windows
