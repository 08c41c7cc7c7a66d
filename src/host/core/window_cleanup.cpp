// The project a window shows by default, retiring a temporary project whose
// last session left (its window then moves or closes, see
// `windows::Windows::clean_up_session_window`), and finding a project by id.
#include <algorithm>

#include "host/core/core.hpp"
#include "host/core/inner.hpp"
#include "host/core/inner_state.hpp"
#include "host/core/session.hpp"
#include "host/core/windows/window_clients.hpp"
#include "shared/models/project.hpp"
#include "shared/store/desktop_store.hpp"

namespace core {

namespace inner_state {

// Tries the current project, then that of the newest running session, the first public project if
// no session runs, and last the home project. The answer is empty only when there is no home
// project either.
std::optional<models::Project> preferred_project(Inner& inner) {
  if (const auto& current = inner.windows.current_project) {
    const bool persistent =
        std::any_of(inner.store.state().projects.begin(), inner.store.state().projects.end(),
                    [&](const auto& project) { return project.id == *current; });
    // A temporary project counts while a session of any status belongs to it or a window shows it.
    const bool temporary_in_use = inner.temporary_projects.count(*current) &&
                                  (std::any_of(inner.sessions->begin(), inner.sessions->end(),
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
  for (const auto& [sid, session] : *inner.sessions) {
    if (session.session.status != "running") continue;
    // Among equal creation times, the session that comes later in the map wins.
    if (newest == nullptr || session.session.created_at >= newest->session.created_at) {
      newest = &session;
    }
  }
  if (newest != nullptr) {
    id = newest->session.project_id;
  } else if (auto projects = public_projects(inner); !projects.empty()) {
    id = projects.front().id;
  }
  // If the chosen id no longer finds a project, the home project is next; the public projects are
  // not tried after a running session's.
  if (id) {
    if (auto project = project_by_id(inner, *id)) return project;
  }
  auto home = home_project(inner);
  if (!home) return std::nullopt;
  return *home;
}

// Answers nothing, and changes nothing, unless the id names a temporary project without sessions.
// Sessions that have ended but are still registered count as well.
std::optional<Retired> retire_empty_temporary_project(Inner& inner, const std::string& id) {
  auto it = inner.temporary_projects.find(id);
  if (it == inner.temporary_projects.end()) return std::nullopt;
  const bool in_use = std::any_of(inner.sessions->begin(), inner.sessions->end(),
                                  [&](const auto& e) { return e.second.session.project_id == id; });
  if (in_use) return std::nullopt;
  // The project has to go before `preferred_project` is asked. If it were still listed, were the
  // current one and had a window showing it, it would count as in use and come back as its own
  // replacement.
  inner.temporary_projects.erase(it);
  std::erase(inner.project_order, id);
  Retired retired;
  retired.window = inner.windows.window_of(id);
  const bool was_pinned = inner.windows.pinned_project == id;
  std::optional<models::Project> preferred;
  // A replacement is looked up only if a window or the pin needs one; otherwise the answer just
  // tells that the project was retired.
  if (retired.window || was_pinned) preferred = preferred_project(inner);
  if (retired.window) retired.replacement = preferred;
  if (was_pinned) {
    // The pin must not keep naming the erased project, so it moves to the replacement or is
    // cleared when there is none.
    if (preferred) {
      inner.pin_project(preferred->id);
    } else {
      inner.windows.pinned_project.reset();
    }
  }
  return retired;
}

}  // namespace inner_state

}  // namespace core
