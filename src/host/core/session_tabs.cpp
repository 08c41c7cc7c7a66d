// What the user does to tabs: open one in a project or at a folder, close,
// rename and reorder them, and ask a tab's folder and what runs in it. Each
// holds "desktop state" only for its own look or change, and spawns, drops
// sessions and broadcasts after releasing it.
#include "host/core/session_tabs.hpp"

#include <algorithm>
#include <set>

#include "host/core/core.hpp"
#include "host/core/inner.hpp"
#include "host/core/inner_state.hpp"
#include "host/core/notices/notices.hpp"
#include "host/core/session.hpp"
#include "host/core/spawn_request.hpp"
#include "host/core/windows/window_clients.hpp"
#include "host/core/windows/windows.hpp"
#include "shared/codec/utf8.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/inner_scope.hpp"
#include "shared/debug/log.hpp"
#include "shared/models/project.hpp"
#include "shared/models/text.hpp"
#include "shared/path_utils/path_utils.hpp"
#include "shared/paths/canonical.hpp"
#include "shared/process_tree/process_tree.hpp"
#include "shared/store/clock.hpp"
#include "shared/store/desktop_store.hpp"

namespace core {

namespace {

constexpr std::size_t tab_name_limit = 100;

// The C0 controls, then DEL and the C1 controls, which a terminal or a title bar could act on
// instead of showing.
bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

namespace inner_state {

// Hands the session back instead of destroying it, so that the caller can drop it after releasing
// the lock. `id` must not view the map's key or an entry of session_order, since it is still read
// after those are erased. on_session_exit passes `kill` as false, because the process has already
// ended there.
std::optional<ManagedSession> close_session_in_inner(Inner& inner, std::string_view id, bool kill) {
  auto it = inner.sessions->find(std::string(id));
  if (it == inner.sessions->end()) return std::nullopt;
  std::optional<ManagedSession> closed(std::move(it->second));
  inner.sessions->erase(it);
  std::erase(inner.session_order, id);
  inner.windows.drop_session(id);
  if (kill && closed->killer) closed->killer->kill();
  if (debug::sync_debug()) debug::sync_log("session", debug::format("close id={}", id));
  return closed;
}

// Returns whether the touch changes which of the project's tabs was used last. With A at 5 and B
// at 7, touching A gives true and touching B gives false, though B's number and time still move
// on. A first touch gives true, an unknown id false.
bool touch_session_interaction(Inner& inner, std::string_view id,
                               std::chrono::system_clock::time_point now) {
  auto it = inner.sessions->find(std::string(id));
  if (it == inner.sessions->end()) return false;
  ManagedSession& touched = it->second;
  bool another_higher = false;
  for (const auto& [other_id, other] : *inner.sessions) {
    if (other_id == id || other.session.project_id != touched.session.project_id) continue;
    // Compared before the touched session gets its new number, which would be the highest and hide
    // the answer.
    if (other.interaction && (!touched.interaction || *other.interaction > *touched.interaction)) {
      another_higher = true;
    }
  }
  const bool first = !touched.interaction;
  touched.interaction = ++inner.interactions;
  touched.session.interacted_at = store::rfc3339(now);
  return first || another_higher;
}

}  // namespace inner_state

base::Result<std::string> validate_tab_name(std::string_view title) {
  const std::string_view trimmed = models::text::trim_white_space(title);
  if (trimmed.empty()) return base::fail("Tab name cannot be empty.");
  // Decoded so that the limit counts code points, not bytes: 100 times "é" is 200 bytes and still
  // passes.
  const std::u32string chars = models::text::decode_lossy(trimmed);
  if (chars.size() > tab_name_limit || std::any_of(chars.begin(), chars.end(), is_control)) {
    return base::fail(debug::format("Tab name must be {} characters or fewer.", tab_name_limit));
  }
  return std::string(trimmed);
}

// Looks up the project and shell under one lock and copies them out. guard_missing_folder takes
// the same lock itself, so it runs only once that block has ended, as does the spawn.
base::Result<models::TerminalSession> Core::create_session(
    const std::string& project_id, const std::optional<std::string>& shell_id,
    std::optional<std::pair<std::uint16_t, std::uint16_t>> size) {
  SpawnRequest request;
  models::Project project;
  {
    auto inner = state_->lock();
    auto found = inner_state::project_by_id(*inner, project_id);
    if (!found) return base::fail("Project not found.");
    auto shell = inner_state::resolve_shell(*inner, shell_id);
    if (!shell) return std::move(shell).take_error();
    project = std::move(*found);
    request.profile = std::move(*shell);
  }
  if (auto guarded = guard_missing_folder(project); !guarded)
    return std::move(guarded).take_error();
  request.project_id = project.id;
  request.folder = project.path;
  request.size = size;
  return spawn_session(std::move(request));
}

// The folder is resolved on disk before the lock is taken, so a slow volume does not hold up other
// users of the state, and a bad path returns before any project is looked up. Only the project's
// id is taken from the lookup: the terminal opens in the given folder, even where the project
// covers a folder above it.
base::Result<models::TerminalSession> Core::open_terminal_at_path(
    const std::string& path, const std::optional<std::string>& shell_id,
    std::optional<std::pair<std::uint16_t, std::uint16_t>> size) {
  auto folder = paths::canonical_directory(path_utils::expand_home(path));
  if (!folder) return std::move(folder).take_error();
  std::string folder_text;
  codec::utf8::append_lossy(folder_text, folder->native());
  SpawnRequest request;
  {
    auto inner = state_->lock();
    auto project = inner_state::ensure_covering_project(*inner, folder_text);
    if (!project) return std::move(project).take_error();
    auto shell = inner_state::resolve_shell(*inner, shell_id);
    if (!shell) return std::move(shell).take_error();
    request.project_id = project->id;
    request.profile = std::move(*shell);
  }
  request.folder = std::move(folder_text);
  request.size = size;
  return spawn_session(std::move(request));
}

// A running session in the project lets another one open even when path_missing is set. Otherwise
// a missing folder is refused, and the broadcast goes out first so that clients are shown the
// current project state along with the error.
base::Result<void> Core::guard_missing_folder(const models::Project& project) {
  {
    auto inner = state_->lock();
    for (const auto& [id, session] : *inner->sessions) {
      if (session.session.project_id == project.id && session.session.status == "running") {
        return {};
      }
    }
  }
  if (!project.path_missing) return {};
  broadcast();
  return base::fail("This project's folder no longer exists. Create it again to open a terminal.");
}

bool Core::close_session(const std::string& id) {
  std::optional<ManagedSession> closed;
  {
    auto inner = state_->lock();
    auto scope = debug::enter_inner_scope("close_session");
    closed = inner_state::close_session_in_inner(*inner, id, true);
  }
  if (!closed) return false;
  // Copied now because the reset below destroys the session, while the window clean-up still needs
  // to know its project.
  const std::string project_id = closed->session.project_id;
  // Its writer, master and threads end here, outside the lock.
  closed.reset();
  note_session_resumed(id);
  windows().clean_up_session_window(project_id, true);
  notices().recall_session_notices(id);
  windows().update_dock_progress();
  broadcast();
  return true;
}

base::Result<models::TerminalSession> Core::rename_session(const std::string& id,
                                                           const std::string& title) {
  auto name = validate_tab_name(title);
  if (!name) return std::move(name).take_error();
  models::TerminalSession renamed;
  {
    auto inner = state_->lock();
    auto scope = debug::enter_inner_scope("rename_session");
    auto it = inner->sessions->find(id);
    if (it == inner->sessions->end()) return base::fail("Terminal not found.");
    models::TerminalSession& session = it->second.session;
    // Entering the title the tab already has still sets title_renamed, so the name counts as the
    // user's own from then on.
    if (session.title != *name || !session.title_renamed) {
      session.title = *name;
      session.title_renamed = true;
    }
    renamed = session;
  }
  if (debug::sync_debug()) {
    debug::sync_log("session", debug::format("rename id={} title={}", id, renamed.title));
  }
  broadcast();
  return renamed;
}

base::Result<void> Core::reorder_project_sessions(const std::string& project_id,
                                                  const std::vector<std::string>& ids) {
  {
    auto inner = state_->lock();
    std::set<std::string> own;
    for (const auto& [id, session] : *inner->sessions) {
      if (session.session.project_id == project_id) own.insert(id);
    }
    const std::set<std::string> given(ids.begin(), ids.end());
    // Both tests are needed. For tabs a and b, the list a, a, b makes the same set but has three
    // entries; for a, b and c, the list a, b, b has the right length but lacks c.
    if (ids.size() != own.size() || given != own) {
      return base::fail("Tab order does not match the project's sessions.");
    }
    // Only the slots this project already holds are refilled, so other projects' tabs stay where
    // they are: the order a1, b1, a2 with the new ids a2, a1 becomes a2, b1, a1.
    auto next = ids.begin();
    for (auto& slot : inner->session_order) {
      if (own.count(slot) && next != ids.end()) slot = *next++;
    }
  }
  broadcast();
  return {};
}

std::optional<std::string> Core::session_cwd(const std::string& id) {
  auto inner = state_->lock();
  auto it = inner->sessions->find(id);
  if (it == inner->sessions->end()) return std::nullopt;
  return it->second.session.cwd;
}

// Only the pid is read under the lock; the walk through the process tree comes after its release.
// An unknown or ended session, or one without a pid, gives an empty list.
std::vector<std::string> Core::session_running_programs(const std::string& id) {
  std::optional<std::uint32_t> pid;
  {
    auto inner = state_->lock();
    auto it = inner->sessions->find(id);
    if (it == inner->sessions->end() || it->second.session.status != "running") return {};
    pid = it->second.pid;
  }
  if (!pid) return {};
  return process_tree::unix::descendant_programs(*pid);
}

// Unlike record_grid_change, this also updates the session's own cols and rows, adds no epoch when
// the size is unchanged, and broadcasts nothing: the returned epoch is dropped on purpose.
void Core::note_replayed_grid(const std::string& id, std::uint16_t cols, std::uint16_t rows) {
  auto inner = state_->lock();
  if (auto it = inner->sessions->find(id); it != inner->sessions->end()) {
    (void)it->second.note_grid_size(cols, rows);
  }
}

}  // namespace core
