// What happens to a project's window when the project has nothing left to
// show: a temporary project whose last session left is retired, and its
// window moves to the project a window shows by default, or closes.
#include <algorithm>

#include "host/core/core.hpp"
#include "host/core/inner_state.hpp"
#include "host/store/clock.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/inner_scope.hpp"
#include "shared/debug/log.hpp"

namespace core {

namespace inner_state {

std::optional<models::Project> preferred_project(Inner& inner) {
  if (const auto& current = inner.windows.current_project) {
    const bool persistent =
        std::any_of(inner.store.state().projects.begin(), inner.store.state().projects.end(),
                    [&](const auto& project) { return project.id == *current; });
    const bool temporary_in_use = inner.temporary_projects.count(*current) &&
                                  (std::any_of(inner.sessions.begin(), inner.sessions.end(),
                                               [&](const auto& entry) {
                                                 return entry.second.session.project_id == *current;
                                               }) ||
                                   inner.windows.shows_project(*current));
    if (persistent || temporary_in_use) {
      if (auto project = project_by_id(inner, *current)) return project;
    }
  }
  std::optional<std::string> id;
  const ManagedSession* newest = nullptr;
  for (const auto& [sid, session] : inner.sessions) {
    if (session.session.status != "running") continue;
    if (newest == nullptr || session.session.created_at >= newest->session.created_at) {
      newest = &session;
    }
  }
  if (newest != nullptr) {
    id = newest->session.project_id;
  } else if (auto projects = public_projects(inner); !projects.empty()) {
    id = projects.front().id;
  }
  if (id) {
    if (auto project = project_by_id(inner, *id)) return project;
  }
  auto home = home_project(inner);
  if (!home) return std::nullopt;
  return *home;
}

std::optional<Retired> retire_empty_temporary_project(Inner& inner, const std::string& id) {
  auto it = inner.temporary_projects.find(id);
  if (it == inner.temporary_projects.end()) return std::nullopt;
  const bool in_use = std::any_of(inner.sessions.begin(), inner.sessions.end(),
                                  [&](const auto& e) { return e.second.session.project_id == id; });
  if (in_use) return std::nullopt;
  inner.temporary_projects.erase(it);
  std::erase(inner.project_order, id);
  Retired retired;
  retired.window = inner.windows.window_of(id);
  const bool was_pinned = inner.windows.pinned_project == id;
  std::optional<models::Project> preferred;
  if (retired.window || was_pinned) preferred = preferred_project(inner);
  if (retired.window) retired.replacement = preferred;
  if (was_pinned) {
    if (preferred) {
      inner.pin_project(preferred->id);
    } else {
      inner.windows.pinned_project.reset();
    }
  }
  return retired;
}

}  // namespace inner_state

void Core::clean_up_session_window(const std::string& project_id, bool surface) {
  if (debug::sync_debug()) {
    debug::sync_log("lock",
                    debug::format("cleanup enter project={} focus={}", project_id, surface));
  }
  std::optional<inner_state::Retired> retired;
  {
    auto inner = state_.lock();
    auto scope = debug::enter_inner_scope("cleanup_retire");
    retired = inner_state::retire_empty_temporary_project(*inner, project_id);
  }
  if (!retired || !retired->window) return;
  const std::string window = *retired->window;
  if (!retired->replacement) {
    if (auto handle = window_handle(window))
      (void)handle->apply(desktop_pipe::window_op::Destroy{});
    return;
  }
  WindowClients::Rebound rebound;
  {
    auto inner = state_.lock();
    auto scope = debug::enter_inner_scope("cleanup_reassign");
    inner->windows.subscriptions.erase(window);
    rebound = inner->windows.bind(window, retired->replacement->id);
    inner->windows.set_origin(window, ProjectOrigin::host);
  }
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

}  // namespace core
