// The desktop application as one client of the host: which of its windows
// it keeps when it connects and which it reopens, the project pinned when it
// leaves, its window geometry, whether this host is the default terminal,
// and when the user last typed in one of its windows.
#include <algorithm>

#include "host/core/core.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/inner.hpp"
#include "host/core/inner_state.hpp"
#include "host/core/projects/projects.hpp"
#include "host/core/session.hpp"
#include "host/core/windows/window_clients.hpp"
#include "host/core/windows/windows.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/inner_scope.hpp"
#include "shared/debug/log.hpp"
#include "shared/models/project.hpp"
#include "shared/store/desktop_store.hpp"
#include "shared/window_geometry/window_geometry.hpp"

namespace core::windows {

namespace {
// Desktop input counts as recent for at most this long.
constexpr std::uint64_t recent_input_cap_ms = 60'000;
// The default-terminal answer is asked again after this long.
constexpr std::int64_t default_terminal_ttl_ms = 4'999;
}  // namespace

// Settles a connecting client's windows in three stages. Reported windows are kept where a project
// can be found for them, `reopen` is tried only when none was kept, and the startup windows only
// when nothing was reopened. Windows are driven between the with_inner calls, not inside them.
void Windows::client_attached(const std::vector<ClientWindow>& windows,
                              const std::vector<ReopenWindow>& reopen,
                              std::optional<std::string> focus_session_id) {
  debug::log("client", debug::format("a desktop client connected with {} window(s), {} to reopen",
                                     windows.size(), reopen.size()));
  std::size_t kept = 0;
  for (const auto& window : windows) {
    std::optional<models::Project> project;
    core_.with_inner([&](Inner& inner) {
      // The host's own registration wins over the project the client reports. A candidate id that
      // no longer names a project falls back to the preferred project, so the window is still
      // kept.
      std::optional<std::string> candidate = inner.windows.project_of(window.label);
      if (!candidate) candidate = window.project_id;
      if (candidate) project = inner_state::project_by_id(inner, *candidate);
      if (!project) project = inner_state::preferred_project(inner);
      if (project) {
        inner.windows.bind(window.label, project->id);
        // Must follow bind, since focus ignores a label that is not registered.
        if (window.focused) inner.windows.focus(window.label);
      }
    });
    // Not even a preferred project exists, so the window has nothing to show; it is not counted as
    // kept.
    if (!project) {
      (void)link_->window(window.label, {desktop_pipe::window_op::Destroy{}});
      continue;
    }
    (void)link_->window(window.label,
                        {desktop_pipe::window_op::SetTitle{project->name + " \u2014 Quorvane"}});
    update_dock_progress();
    ++kept;
  }
  if (kept == 0) {
    std::size_t reopened = 0;
    for (const auto& entry : reopen) {
      if (!core_.projects().require_project(entry.project_id)) continue;
      if (ensure_project_window(entry.project_id, entry.focused, std::nullopt,
                                ProjectOrigin::user)) {
        ++reopened;
      }
    }
    if (reopened == 0) {
      std::vector<std::string> startup;
      core_.with_inner([&](Inner& inner) {
        std::optional<models::Project> first;
        if (inner.windows.pinned_project) {
          first = inner_state::project_by_id(inner, *inner.windows.pinned_project);
        }
        if (!first) {
          if (auto project = inner_state::startup_project(inner)) first = *project;
        }
        // The list starts with the project to put in front and then takes each other project that
        // has a session, once, in session order. With first = A and sessions belonging to B, A, C,
        // B it becomes A, B, C: A is opened with focus, B and C quietly.
        if (first) {
          startup.push_back(first->id);
          for (const auto& id : inner.session_order) {
            auto it = inner.sessions->find(id);
            if (it == inner.sessions->end()) continue;
            const auto& project_id = it->second.session.project_id;
            if (std::find(startup.begin(), startup.end(), project_id) == startup.end()) {
              startup.push_back(project_id);
            }
          }
        }
      });
      if (!startup.empty()) {
        open_startup_window(startup.front(), {startup.begin() + 1, startup.end()});
      }
    }
  }
  // The pin has done its work once the startup choice is made. Left set, it would make
  // shows_project report that project as shown even without a window.
  core_.with_inner([](Inner& inner) { inner.windows.pinned_project.reset(); });
  // Comes after the windows are bound or opened, so that the session's project can already have a
  // window to surface.
  if (focus_session_id) focus_session("client", *focus_session_id);
  core_.broadcast();
}

void Windows::client_detached(const std::vector<std::string>& labels) {
  debug::log("client", debug::format("the desktop client left with {} window(s)", labels.size()));
  // The pin is chosen before the labels are unregistered, while current_project still names what
  // the desktop was showing; removing windows from the registry can change it.
  core_.with_inner([](Inner& inner) {
    std::optional<models::Project> keep;
    if (inner.windows.current_project) {
      keep = inner_state::project_by_id(inner, *inner.windows.current_project);
    }
    if (!keep) keep = inner_state::preferred_project(inner);
    if (keep) inner.pin_project(keep->id);
  });
  for (const auto& label : labels) unregister_window(label);
  core_.broadcast();
}

// The project id is copied out under the lock and acted on after it is released, because both
// calls below may open a window. An unknown session id still brings up a terminal window.
void Windows::focus_session(const std::string& reason, const std::string& session_id) {
  std::optional<std::string> project = core_.with_inner([&](Inner& inner) {
    std::optional<std::string> found;
    if (auto it = inner.sessions->find(session_id); it != inner.sessions->end()) {
      found = it->second.session.project_id;
    }
    return found;
  });
  if (project) {
    surface_session(reason, models::TabPull::always, *project, session_id);
  } else {
    show_terminal_window();
  }
}

void Windows::observe_window(const desktop_pipe::ObservedWindow& report) {
  core_.with_inner([&](Inner& inner) {
    const auto saved = inner.store.state().window_geometry;
    const auto next = window_geometry::WindowGeometry::from_observed(saved, report);
    // A report that yields no geometry, or the one already saved, ends here, so repeated reports
    // of an unmoved window do not write to the store.
    if (!next || next == saved) return;
    if (auto stored = inner.store.set_window_geometry(next); !stored) {
      debug::log("window", debug::format("could not save the window geometry: {}", stored.error()));
    }
  });
}

desktop_pipe::Placement Windows::placement(bool may_maximize) {
  std::optional<window_geometry::WindowGeometry> saved =
      core_.with_inner([](Inner& inner) { return inner.store.state().window_geometry; });
  return window_geometry::WindowGeometry::placement(saved, may_maximize);
}

void Windows::note_desktop_input() {
  last_desktop_input_ms_.store(core_.clock().unix_ms());
}

// Zero means that no input was noted yet and is never recent. The bound is exclusive: with a limit
// of 60000 ms, input 59999 ms ago counts and input 60000 ms ago does not.
bool Windows::desktop_recently_active(std::uint64_t window_ms) {
  // The minimum is taken before the cast, so even a huge window_ms fits the signed type; 120000
  // becomes 60000.
  const auto limit = static_cast<std::int64_t>(std::min(window_ms, recent_input_cap_ms));
  std::int64_t last = last_desktop_input_ms_.load();
  if (last == 0) return false;
  const std::int64_t now = core_.clock().unix_ms();
  // A time far in the future means the clock went back.
  if (last > now + limit) {
    last_desktop_input_ms_.store(now);
    last = now;
  }
  // A time slightly ahead of now, by no more than the limit, counts as recent.
  return last > now || now - last < limit;
}

bool Windows::is_default_terminal() {
  auto answer = default_terminal_.lock();
  const std::int64_t now = core_.clock().unix_ms();
  // The value 2 marks an answer not yet taken and forces a refresh whatever its age. Otherwise an
  // answer is served up to and including 4999 ms after it was taken and renewed from 5000 ms on.
  if (answer->answer == 2 || now - answer->taken_ms > default_terminal_ttl_ms) {
    // No system integration makes this host the default terminal here.
    answer->answer = 0;
    answer->taken_ms = now;
  }
  return answer->answer == 1;
}

void Windows::invalidate_default_terminal_cache() {
  *default_terminal_.lock() = DefaultTerminalAnswer{2, 0};
}

}  // namespace core::windows
