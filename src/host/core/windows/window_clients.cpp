/*
 * Keeps the registry of which window shows which project, along with focus, origins, active
 * sessions and session subscriptions. Two maps, window to project and project to window, mirror
 * each other, so a window shows one project and a project has one window; bind and remove change
 * both together. A window must be bound before set_origin, focus or subscribe has any effect on
 * it. Nothing here locks, so callers reach it through Core::with_inner.
 */
#include "host/core/windows/window_clients.hpp"

#include <algorithm>

namespace core::windows {

bool WindowClients::registered(std::string_view window) const {
  return window_to_project.find(std::string(window)) != window_to_project.end();
}

std::optional<std::string> WindowClients::target_window() const {
  if (focused_label) return focused_label;
  // Any registered window; the first label keeps the choice stable.
  if (!window_to_project.empty()) return window_to_project.begin()->first;
  return std::nullopt;
}

std::optional<std::string> WindowClients::window_of(std::string_view project) const {
  auto it = project_to_window.find(std::string(project));
  if (it == project_to_window.end()) return std::nullopt;
  return it->second;
}

// The fallback may be a window that shows another project; use window_of when only the project's
// own window will do.
std::optional<std::string> WindowClients::window_for(std::string_view project) const {
  if (auto window = window_of(project)) return window;
  return target_window();
}

std::optional<std::string> WindowClients::project_of(std::string_view window) const {
  auto it = window_to_project.find(std::string(window));
  if (it == window_to_project.end()) return std::nullopt;
  return it->second;
}

// A pinned project counts as shown although it has no window.
bool WindowClients::shows_project(std::string_view project) const {
  return project_to_window.count(std::string(project)) != 0 ||
         (pinned_project && *pinned_project == project);
}

bool WindowClients::origin_is_host(std::string_view window) const {
  auto it = origins.find(std::string(window));
  return it != origins.end() && it->second == ProjectOrigin::host;
}

// With w1 on A and w2 on B, binding w1 to B drops A's entry, reports A as previous_project and w2
// as displaced_window, and leaves B with w1. The caller has to close the displaced window itself.
// Binding a window to the project it already shows displaces nothing.
WindowClients::Rebound WindowClients::bind(const std::string& window, const std::string& project) {
  Rebound rebound;
  if (auto it = window_to_project.find(window); it != window_to_project.end()) {
    rebound.previous_project = it->second;
    window_to_project.erase(it);
    if (auto back = project_to_window.find(*rebound.previous_project);
        back != project_to_window.end() && back->second == window) {
      project_to_window.erase(back);
    }
  }
  // try_emplace leaves an existing entry alone, so the slot still names the project's old window
  // here.
  auto [slot, inserted] = project_to_window.try_emplace(project, window);
  if (!inserted && slot->second != window) {
    const std::string displaced = slot->second;
    rebound.displaced_window = displaced;
    window_to_project.erase(displaced);
    subscriptions.erase(displaced);
    if (focused_label == displaced) focused_label.reset();
  }
  slot->second = window;
  window_to_project[window] = project;
  // A focused window takes the current project along when it changes projects.
  if (focused_label == window) current_project = project;
  return rebound;
}

void WindowClients::set_origin(const std::string& window, ProjectOrigin origin) {
  if (registered(window)) origins[window] = origin;
}

void WindowClients::focus(const std::string& window) {
  auto it = window_to_project.find(window);
  if (it == window_to_project.end()) return;
  focused_label = window;
  current_project = it->second;
  focused_windows.insert(window);
}

// Clears every trace of the window, even when it was not registered; only then is the result
// empty.
std::optional<std::string> WindowClients::remove(const std::string& window) {
  subscriptions.erase(window);
  active_sessions.erase(window);
  origins.erase(window);
  focused_windows.erase(window);
  if (focused_label == window) focused_label.reset();
  auto it = window_to_project.find(window);
  if (it == window_to_project.end()) return std::nullopt;
  std::string project = it->second;
  window_to_project.erase(it);
  // With no focused window left, the project of the window just removed becomes current, so
  // closing the last window still leaves a project to return to.
  if (!focused_label) current_project = project;
  if (auto back = project_to_window.find(project);
      back != project_to_window.end() && back->second == window) {
    project_to_window.erase(back);
  }
  return project;
}

void WindowClients::set_active_session(const std::string& window,
                                       std::optional<std::string> session) {
  if (session) {
    active_sessions[window] = std::move(*session);
  } else {
    active_sessions.erase(window);
  }
}

void WindowClients::subscribe(const std::string& window, const std::string& session) {
  if (registered(window)) subscriptions[window].insert(session);
}

void WindowClients::unsubscribe(const std::string& window, const std::string& session) {
  auto it = subscriptions.find(window);
  if (it == subscriptions.end()) return;
  it->second.erase(session);
  // Empty sets are dropped, so a window listed in subscriptions has at least one session.
  if (it->second.empty()) subscriptions.erase(it);
}

std::vector<std::string> WindowClients::subscribers(std::string_view session) const {
  std::vector<std::string> labels;
  for (const auto& [window, sessions] : subscriptions) {
    if (sessions.count(std::string(session))) labels.push_back(window);
  }
  return labels;
}

void WindowClients::drop_session(std::string_view session) {
  for (auto it = subscriptions.begin(); it != subscriptions.end();) {
    it->second.erase(std::string(session));
    // Erasing returns the next iterator, which keeps the loop valid while entries disappear.
    it = it->second.empty() ? subscriptions.erase(it) : std::next(it);
  }
}

// Falls back in steps: the focused windows, then the session's subscribers, then the target
// window. The result is empty only when no window is found at any step.
std::vector<std::string> WindowClients::notice_targets(std::string_view session) const {
  std::vector<std::string> labels(focused_windows.begin(), focused_windows.end());
  if (labels.empty()) labels = subscribers(session);
  if (labels.empty()) {
    if (auto target = target_window()) labels.push_back(*target);
  }
  std::sort(labels.begin(), labels.end());
  return labels;
}

}  // namespace core::windows
