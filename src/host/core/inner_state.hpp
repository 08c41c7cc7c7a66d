// Questions almost every host operation asks of Inner: which project has this
// id, which covers this folder, which one a window shows by default. Each is
// called with "desktop state" held; those that take Inner by reference may
// add a temporary project.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/core.hpp"
#include "host/core/inner.hpp"
#include "shared/models/project.hpp"
#include "shared/models/shell.hpp"

namespace activity {
struct Now;
}  // namespace activity

namespace core::inner_state {

// A copy with pathMissing recomputed: true when its folder is not a directory now.
models::Project with_live_path(models::Project project);

std::optional<models::Project> project_by_id(const Inner& inner, std::string_view id);
std::vector<models::Project> public_projects(const Inner& inner);
std::optional<models::Project> covering_project(const Inner& inner, std::string_view path);
// Among the user's projects that are the folder or contain it, the one with
// the greatest (persistent, path key length); the later one on a tie.
std::optional<models::Project> project_for_directory(const Inner& inner, std::string_view path);
base::Result<models::Project> project_at_folder(Inner& inner, std::string_view path);
base::Result<models::Project> ensure_covering_project(Inner& inner, std::string_view path);
base::Result<models::Project> home_project(Inner& inner);
base::Result<models::Project> startup_project(Inner& inner);
base::Result<models::ShellProfile> resolve_shell(const Inner& inner,
                                                 const std::optional<std::string>& id);
std::vector<models::ShellProfile> all_shells(const Inner& inner);
// True when a session of the project exists.
bool project_has_session(const Inner& inner, std::string_view project_id);
std::vector<models::TerminalSession> sessions_in_tab_order(const Inner& inner);
// The ids of the sessions that ask for a look, sorted.
std::vector<std::string> look_here_session_ids(const Inner& inner);
// The session's call for a look, cleared; none when there is no such
// session.
std::optional<bool> take_session_attention(Inner& inner, const std::string& id);
// The session's title; none when there is no such session.
std::optional<std::string> session_title(const Inner& inner, const std::string& id);
// ---- Sessions ----
// Takes the session out of the map, the tab order and the windows that
// follow it, ending its process when `kill` is set; the caller drops it
// after releasing the lock.
std::optional<ManagedSession> close_session_in_inner(Inner& inner, std::string_view id, bool kill);
// Stamps an interaction on the tab (its place in its project's order of use
// and `interactedAt`); true when the state is worth a broadcast: the tab had
// none before, or another tab of its project was touched later.
bool touch_session_interaction(Inner& inner, std::string_view id,
                               std::chrono::system_clock::time_point now);
// ---- end of sessions ----

// Sets the session's status "exited" with its code; false when not found.
bool mark_session_exited(Inner& inner, std::string_view id, std::uint32_t code, activity::Now now);

std::string project_name_for(std::string_view path);

// ---- Windows ----
// The project a window shows when nothing else decides: the current
// project, else the newest running session's, else the first; else the home
// folder's. None when even that fails.
std::optional<models::Project> preferred_project(Inner& inner);
// A temporary project with no session left is removed; answers whether it
// was, and the project its window moves to (none: no project is left).
struct Retired {
  std::optional<std::string> window;
  std::optional<models::Project> replacement;
};
std::optional<Retired> retire_empty_temporary_project(Inner& inner, const std::string& id);

}  // namespace core::inner_state
