// The window registry: which desktop window shows which project, which one
// has focus, which sessions each follows, how each came to show its project
// and which tab is active in it. A window is registered from the moment it is
// bound to a project until it closes, is forgotten or is displaced.
//
// Lives in `Inner`; every method is called with "desktop state" held.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/models/desktop_state.hpp"

namespace core {

using models::ProjectOrigin;

namespace windows {

struct WindowClients {
  // The registered window that last gained focus.
  std::optional<std::string> focused_label;
  // The project of the focused window; kept after that window closes.
  std::optional<std::string> current_project;
  // The project to show when the desktop comes back.
  std::optional<std::string> pinned_project;
  // The one-to-one binding of projects and windows; the keys of
  // `window_to_project` are the registered windows.
  std::map<std::string, std::string> project_to_window;
  std::map<std::string, std::string> window_to_project;
  // Per window, the sessions whose output and events it follows.
  std::map<std::string, std::set<std::string>> subscriptions;
  // Per window, how it came to show its project; none counts as user.
  std::map<std::string, ProjectOrigin> origins;
  // Per window, the session of its active tab.
  std::map<std::string, std::string> active_sessions;
  // Windows that hold the system's focus now.
  std::set<std::string> focused_windows;

  bool registered(std::string_view window) const;
  // The focused window, else some registered window, else none.
  std::optional<std::string> target_window() const;
  std::optional<std::string> window_of(std::string_view project) const;
  // The project's window, else the target window.
  std::optional<std::string> window_for(std::string_view project) const;
  std::optional<std::string> project_of(std::string_view window) const;
  // Bound to a window, or pinned.
  bool shows_project(std::string_view project) const;
  bool origin_is_host(std::string_view window) const;

  struct Rebound {
    std::optional<std::string> previous_project;  // the window showed it before
    std::optional<std::string> displaced_window;  // it showed the project before
  };
  // Binds the window to the project; a window that showed the project before
  // is unregistered and loses its subscriptions.
  Rebound bind(const std::string& window, const std::string& project);
  void set_origin(const std::string& window, ProjectOrigin origin);
  void focus(const std::string& window);
  // Unregisters the window; answers the project it showed.
  std::optional<std::string> remove(const std::string& window);
  void set_active_session(const std::string& window, std::optional<std::string> session);
  void subscribe(const std::string& window, const std::string& session);
  void unsubscribe(const std::string& window, const std::string& session);
  // The windows that follow the session.
  std::vector<std::string> subscribers(std::string_view session) const;
  // The windows to tell of a notice about the session, sorted: the focused
  // windows, else the session's subscribers, else the target window.
  std::vector<std::string> notice_targets(std::string_view session) const;
  // A session that is gone leaves every window's subscriptions.
  void drop_session(std::string_view session);
};

}  // namespace windows
}  // namespace core
