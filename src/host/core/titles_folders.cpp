// Titles, folders and cd-follow: a tab moves to the project whose folder
// covers the folder its shell went to, or to a temporary project of that
// folder, and a focused window showing it follows; a temporary project the
// tab leaves empty is retired.
#include "host/core/titles_folders.hpp"

#include "host/core/core.hpp"
#include "host/core/inner.hpp"
#include "host/core/inner_state.hpp"
#include "host/core/session.hpp"
#include "host/core/windows/window_clients.hpp"
#include "host/core/windows/window_handle.hpp"
#include "host/core/windows/windows.hpp"
#include "shared/codec/utf8.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/inner_scope.hpp"
#include "shared/debug/log.hpp"
#include "shared/models/project.hpp"
#include "shared/paths/canonical.hpp"
#include "shared/store/clock.hpp"
#include "shared/store/desktop_store.hpp"

namespace core {

namespace {

// Keeps at least one character, so "/home/a//" becomes "/home/a" while "///" becomes "/". An empty
// text stays empty.
std::string_view trimmed_folder(std::string_view text) {
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  return text;
}

// Surrounding white space and double quotes, as shells quote a path.
std::string_view trim_quotes(std::string_view text) {
  // Blanks and quotes are stripped in any mix, paired or not; those inside the path stay, so a
  // quoted "/a b" keeps its space.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && (blank(text.front()) || text.front() == '"')) text.remove_prefix(1);
  while (!text.empty() && (blank(text.back()) || text.back() == '"')) text.remove_suffix(1);
  return text;
}

void cd_log(const std::string& message) {
  if (debug::sync_debug()) debug::sync_log("cd", message);
}

}  // namespace

// The title is moved out of `titles`, whose last entry must not be read afterwards. The session is
// left as it is; storing the title is up to the caller.
std::optional<std::string> new_title(const ManagedSession& session,
                                     std::vector<std::string>& titles) {
  if (session.session.title_renamed) return std::nullopt;
  if (titles.empty() || titles.back() == session.session.title) return std::nullopt;
  return std::move(titles.back());
}

std::optional<std::string> folder_to_follow(ManagedSession& session,
                                            std::vector<std::string>& folders) {
  if (folders.empty()) return std::nullopt;
  std::string& last = folders.back();
  if (session.reported_directory == last) return std::nullopt;
  // Remembered before the comparison with the tab's folder and before `last` is moved from. With
  // /l linking to /r, the first report of /l is returned and cd_follow stores /r; the next report
  // of /l equals the remembered text and stops above.
  session.reported_directory = last;
  if (same_folder(last, session.session.cwd)) return std::nullopt;
  return std::move(last);
}

bool same_folder(std::string_view a, std::string_view b) {
  return trimmed_folder(a) == trimmed_folder(b);
}

void Core::cd_follow(const std::string& session_id, const std::string& directory) {
  // Resolved before any lock is taken. A text that yields no folder leaves the tab untouched.
  auto canonical = paths::canonical_directory(std::filesystem::path(trim_quotes(directory)));
  if (!canonical) return;
  std::string folder;
  codec::utf8::append_lossy(folder, canonical->native());
  bool window_focused = false;
  {
    auto inner = state_->lock();
    auto scope = debug::enter_inner_scope("cd-follow-check", session_id);
    auto it = inner->sessions->find(session_id);
    if (it == inner->sessions->end()) return;
    if (auto window = inner->windows.window_of(it->second.session.project_id)) {
      // Focus is read in a lock of its own, ahead of the move; the window itself is looked up
      // again below, as it may have changed in between.
      window_focused = inner->windows.focused_windows.count(*window) != 0;
    }
  }
  // What the window steps need once the lock is released, copied so that they refer to nothing
  // inside the guarded state.
  struct Moved {
    models::Project target;
    std::string previous;
    std::optional<std::string> window;
    std::optional<std::string> displaced;
    bool changed = false;
    bool previous_in_use = false;
    bool new_windows = false;
  };
  std::optional<Moved> moved;
  {
    auto inner = state_->lock();
    auto scope = debug::enter_inner_scope("cd-resolve", session_id);
    auto it = inner->sessions->find(session_id);
    if (it == inner->sessions->end()) return;
    ManagedSession& session = it->second;
    // Stored even when following is switched off, so the tab's folder stays current without a
    // move.
    session.session.cwd = folder;
    const auto& settings = inner->store.state().settings;
    if (settings.follow_working_directory) {
      Moved m;
      m.previous = session.session.project_id;
      m.new_windows = settings.open_projects_in_new_windows;
      if (auto covering = inner_state::covering_project(*inner, folder)) {
        m.target = *covering;
      } else {
        m.target.id = "temporary-" + store::new_uuid_v4();
        m.target.name = inner_state::project_name_for(folder);
        m.target.path = folder;
        // The new project goes into both the map and the order under the same id.
        inner->temporary_projects.emplace(m.target.id, m.target);
        inner->project_order.push_back(m.target.id);
      }
      session.session.project_id = m.target.id;
      // The covering project can be the one the tab is already in; then nothing moves and only the
      // broadcast below remains.
      m.changed = m.target.id != m.previous;
      if (m.changed) {
        if (auto window = inner->windows.window_of(m.previous)) {
          m.window = window;
          if (window_focused) {
            // A focused window goes along with the tab: it shows just this session and is bound to
            // the target. A window that had the target before is displaced and destroyed after the
            // lock.
            inner->windows.subscriptions[*window] = {session_id};
            inner->windows.set_origin(*window, ProjectOrigin::user);
            m.displaced = inner->windows.bind(*window, m.target.id).displaced_window;
          } else {
            // An unfocused window stays with the previous project and merely stops showing this
            // session.
            inner->windows.unsubscribe(*window, session_id);
          }
        }
        // The moved session already carries the target's id here, so only other sessions can keep
        // the previous project in use.
        for (const auto& [id, other] : *inner->sessions) {
          if (other.session.project_id == m.previous) m.previous_in_use = true;
        }
      }
      moved = std::move(m);
    }
  }
  if (!moved || !moved->changed) {
    broadcast();
    return;
  }
  if (!window_focused || !moved->window) {
    // With no focused window to bring along, the previous project is cleaned up only once its last
    // session has left.
    if (!moved->previous_in_use) windows().clean_up_session_window(moved->previous, false);
  } else {
    cd_log(debug::format("cd-follow session={} project={} previous={}", session_id,
                         moved->target.id, moved->previous));
    if (moved->displaced) {
      if (auto displaced = windows().window_handle(*moved->displaced)) {
        cd_log(debug::format("cd-follow: destroying displaced window {}", *moved->displaced));
        (void)displaced->apply(desktop_pipe::window_op::Destroy{});
      }
    }
    if (auto handle = windows().window_handle(*moved->window)) {
      cd_log(debug::format("cd-follow: surfacing active window {}", *moved->window));
      (void)handle->set_title(moved->target.name + " \u2014 Quorvane");
      // The followed window now belongs to the target, so a previous project that still has
      // sessions gets a window of its own when projects open in new windows.
      if (moved->previous_in_use && moved->new_windows) {
        (void)windows().ensure_project_window(moved->previous, false, std::nullopt,
                                              ProjectOrigin::host);
      } else {
        windows().clean_up_session_window(moved->previous, true);
      }
      (void)handle->apply(desktop_pipe::window_op::Unminimize{});
      (void)handle->apply(desktop_pipe::window_op::Show{});
      (void)handle->apply(desktop_pipe::window_op::Focus{});
      // Recorded here as well as requested from the window, so the host's own view of the focus
      // matches at once.
      windows().mark_window_focused(*moved->window);
      cd_log(debug::format("cd-follow: window {} surfaced", *moved->window));
    }
  }
  windows().update_dock_progress();
  windows().update_dock_progress();
  broadcast();
}

}  // namespace core
