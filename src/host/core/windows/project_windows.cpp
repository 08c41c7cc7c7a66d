// Opening or surfacing the window of a project, the terminal window and the
// window the host starts with, and a window's title.
//
// Windows are driven, and `Core::broadcast` runs, with no lock held, since
// opening a window blocks until the desktop application has built it;
// "desktop state" is taken only for the registry's steps.
#include <string>
#include <utility>

#include "host/core/core.hpp"
#include "host/core/inner.hpp"
#include "host/core/inner_state.hpp"
#include "host/core/projects/projects.hpp"
#include "host/core/session.hpp"
#include "host/core/windows/window_clients.hpp"
#include "host/core/windows/window_handle.hpp"
#include "host/core/windows/windows.hpp"
#include "shared/codec/codec.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/inner_scope.hpp"
#include "shared/debug/log.hpp"
#include "shared/store/clock.hpp"
#include "shared/store/desktop_store.hpp"

namespace core::windows {

namespace {

namespace op = desktop_pipe::window_op;

// A window built without a native window is asked for again this often,
// this far apart.
constexpr int fresh_attempts = 3;
// The last attempt returns before pausing, so three attempts wait 800 ms in all, besides the
// builds themselves.
constexpr std::chrono::milliseconds fresh_retry_pause{400};

std::string window_title(const std::string& project_name) {
  return project_name + " \u2014 Quorvane";
}

// A visible window of a project's, focused and free to maximise or neither.
desktop_pipe::OpenWindow open_request(const std::string& label, const std::string& project_name,
                                      bool focus, desktop_pipe::Placement placement) {
  desktop_pipe::OpenWindow request;
  request.label = label;
  request.title = window_title(project_name);
  request.may_maximize = focus;
  request.visible = true;
  request.focus = focus;
  request.placement = std::move(placement);
  return request;
}

void sync_log(std::string_view category, const std::string& message) {
  if (debug::sync_debug()) debug::sync_log(category, message);
}

}  // namespace

// Raises the focused window, or else the first registered one. When there is none, or no handle
// can be had for it, the preferred project gets a window through ensure_project_window. Without a
// desktop connection or a preferred project nothing happens.
void Windows::show_terminal_window() {
  if (!link_->connected()) return;
  std::optional<models::Project> preferred;
  std::optional<std::string> target;
  // Both answers are read in one step, so the fallback project belongs to the same state as the
  // target window.
  core_.with_inner([&](Inner& inner) {
    auto scope = debug::enter_inner_scope("show_window");
    preferred = inner_state::preferred_project(inner);
    target = inner.windows.target_window();
  });
  if (target) {
    if (auto handle = window_handle(*target)) {
      (void)handle->apply(op::Unminimize{});
      (void)handle->apply(op::Show{});
      (void)handle->apply(op::Focus{});
      return;
    }
  }
  if (preferred)
    (void)ensure_project_window(preferred->id, true, std::nullopt, ProjectOrigin::user);
}

// A window without a handle counts as success, so callers that need to know whether it exists must
// check for themselves. A failed unminimize is ignored, and a failed show is returned unless the
// caller asked to ignore it.
base::Result<void> Windows::surface_window(const std::string& label, bool focus,
                                           bool ignore_show_error) {
  auto handle = window_handle(label);
  if (!handle) return {};
  (void)handle->apply(op::Unminimize{});
  if (auto shown = handle->apply(op::Show{}); !shown && !ignore_show_error) return shown;
  if (focus) {
    // The focus is recorded only after the desktop accepted it; a refusal returns first and leaves
    // the registry as it was.
    if (auto focused = handle->apply(op::Focus{}); !focused) return focused;
    mark_window_focused(label);
  }
  return {};
}

// Tries three ways in order: reuse a window when projects do not get windows of their own, surface
// the window the project already has, or build a new one. A way that finds no usable window falls
// through to the next, while a real error returns at once. On success the result is the window's
// label, except when no desktop is connected.
base::Result<std::string> Windows::ensure_project_window(const std::string& project_id, bool focus,
                                                         std::optional<std::string> origin_window,
                                                         ProjectOrigin origin) {
  if (!link_->connected()) {
    // With no desktop to show it, the project is pinned, and client_attached prefers the pinned
    // project when it picks what to open at startup. The word returned is not a window label.
    core_.projects().pin_project(project_id);
    return std::string("headless");
  }
  sync_log("openwin", debug::format("ensure_project_window start project={} focus={} origin={}",
                                    project_id, focus, codec::to_text(origin)));
  std::optional<std::string> reusable;
  core_.with_inner([&](Inner& inner) {
    auto scope = debug::enter_inner_scope("ensure_window_reusable");
    if (!inner.store.state().settings.open_projects_in_new_windows) {
      // The window the request came from is preferred, but only while it is still registered;
      // otherwise the focused or first window is taken. With no window registered, reusable stays
      // empty and a later branch opens one.
      if (origin_window && inner.windows.registered(*origin_window)) {
        reusable = origin_window;
      } else {
        reusable = inner.windows.target_window();
      }
    }
  });
  if (reusable) {
    const std::string window = *reusable;
    sync_log("openwin", debug::format("reusable branch window={}", window));
    // Only a user's own request closes the untouched terminals of the project being left; a host
    // request leaves them running.
    if (origin == ProjectOrigin::user) {
      std::vector<std::string> untouched;
      core_.with_inner([&](Inner& inner) {
        auto scope = debug::enter_inner_scope("close_auto_tabs");
        // Must be read before bind below, which changes the project this window shows and with it
        // the sessions that would be found.
        untouched = untouched_auto_tabs(inner, window, project_id);
      });
      // The ids were collected under the lock and the sessions are closed after it is released.
      for (const auto& session : untouched) {
        sync_log("openwin", debug::format("leaving project={}: closing its untouched terminal {}",
                                          project_id, session));
        core_.close_session(session);
      }
    }
    auto project = core_.projects().require_project(project_id);
    if (!project) return std::move(project).take_error();
    WindowClients::Rebound rebound;
    core_.with_inner([&](Inner& inner) {
      // Moves the window to the project and takes the project from any other window. If w1 shows
      // A, w2 shows B and B is opened in w1, the result names w2 as displaced, and w2 is destroyed
      // below once the lock is free.
      rebound = inner.windows.bind(window, project_id);
      auto scope = debug::enter_inner_scope("ensure_window_origin");
      // Follows bind because set_origin ignores a window that is not registered.
      inner.windows.set_origin(window, origin);
    });
    sync_log("openwin", "reusable: destroy/set_title/unminimize/show");
    if (rebound.displaced_window) {
      if (auto displaced = window_handle(*rebound.displaced_window)) {
        (void)displaced->apply(op::Destroy{});
      }
    }
    if (auto handle = window_handle(window)) {
      (void)handle->set_title(window_title(project->name));
      if (auto surfaced = surface_window(window, focus, false); !surfaced) {
        return std::move(surfaced).take_error();
      }
      sync_log("openwin", "reusable: show/focus done, taskbar+broadcast");
      update_dock_progress();
      core_.broadcast();
      sync_log("openwin", "reusable: done");
      return window;
    }
  }
  // The project's own window, when it is open.
  if (auto existing = window_for_project(project_id); existing && link_->has_window(*existing)) {
    sync_log("openwin",
             debug::format("existing branch window={} (origin flip + surface)", *existing));
    // The origin is overwritten on every request, so a window the host opened quietly becomes the
    // user's once the user opens its project.
    core_.with_inner([&](Inner& inner) {
      auto scope = debug::enter_inner_scope("ensure_window_existing");
      inner.windows.set_origin(*existing, origin);
    });
    sync_log("openwin", "existing: unminimize/show");
    if (auto surfaced = surface_window(*existing, focus, false); !surfaced) {
      return std::move(surfaced).take_error();
    }
    update_dock_progress();
    core_.broadcast();
    sync_log("openwin", "existing: done");
    return *existing;
  }
  // A fresh window.
  auto project = core_.projects().require_project(project_id);
  if (!project) return std::move(project).take_error();
  // Each attempt uses a new label, so a retry shares no registration with the window that failed.
  // The loop ends only by returning: with the label, with a build error, or after the last attempt
  // without a native window.
  for (int attempt = 1;; ++attempt) {
    const std::string label = "terminal-" + store::new_uuid_v4();
    core_.with_inner([&](Inner& inner) {
      auto scope = debug::enter_inner_scope("ensure_window_fresh");
      // Registered before the build, which blocks, so that another request made meanwhile already
      // finds a window for this project. A stale registration that the desktop no longer has is
      // replaced by the same call.
      inner.windows.bind(label, project_id);
      inner.windows.set_origin(label, origin);
      if (focus) inner.windows.focus(label);
    });
    sync_log("openwin", debug::format("fresh branch: building window {} (attempt {}/{}, blocks "
                                      "until the main thread)",
                                      label, attempt, fresh_attempts));
    // The focus flag also decides whether the window may open maximised.
    auto opened = link_->open_window(open_request(label, project->name, focus, placement(focus)));
    // An outright build error is not retried; only a build that reports success without a native
    // window is.
    if (!opened) {
      debug::log("openwin", debug::format("fresh branch: window {} FAILED to build: {}", label,
                                          opened.error()));
      forget_window(label);
      return std::move(opened).take_error();
    }
    if (opened->no_native_window) {
      debug::log("openwin", debug::format("fresh branch: window {} reported success but has no "
                                          "native window (attempt {}/{})",
                                          label, attempt, fresh_attempts));
      forget_window(label);
      // Checked before the pause, so the third failure is reported without another wait.
      if (attempt == fresh_attempts) {
        return base::fail(
            debug::format("no window opened after {} attempts: the last build "
                          "reported success but produced no native window",
                          fresh_attempts));
      }
      Clock::pause(fresh_retry_pause);
      continue;
    }
    sync_log("openwin", debug::format("fresh branch: window {} built", label));
    update_dock_progress();
    sync_log("openwin", debug::format("fresh: done window={}", label));
    return label;
  }
}

// Lists the running sessions still marked auto_untouched in the project the window shows now. The
// result is empty when the window shows no project or already shows the new one, so opening the
// same project again closes nothing. It reads Inner directly, so the caller must hold the lock.
std::vector<std::string> Windows::untouched_auto_tabs(const Inner& inner, const std::string& window,
                                                      const std::string& new_project) const {
  auto shown = inner.windows.project_of(window);
  if (!shown || *shown == new_project) return {};
  std::vector<std::string> ids;
  for (const auto& id : inner.session_order) {
    auto it = inner.sessions->find(id);
    if (it == inner.sessions->end()) continue;
    const ManagedSession& session = it->second;
    if (session.session.project_id == *shown && session.session.status == "running" &&
        session.auto_untouched) {
      ids.push_back(id);
    }
  }
  return ids;
}

// Opens a window without taking focus. Doing nothing is also a success: no desktop, projects
// sharing windows, a project that already has a window, or no registered window at all.
base::Result<void> Windows::ensure_quiet_project_window(const std::string& project_id) {
  if (!link_->connected()) return {};
  const bool wanted = core_.with_inner([&](Inner& inner) {
    auto scope = debug::enter_inner_scope("ensure_quiet_lookup");
    const bool own_windows = inner.store.state().settings.open_projects_in_new_windows;
    // The last condition means that a quiet window only ever joins others and is not the first one
    // on the screen.
    return own_windows && !inner.windows.window_of(project_id) &&
           !inner.windows.window_to_project.empty();
  });
  if (!wanted) return {};
  auto project = core_.projects().require_project(project_id);
  if (!project) return std::move(project).take_error();
  const std::string label = "terminal-" + store::new_uuid_v4();
  core_.with_inner([&](Inner& inner) {
    auto scope = debug::enter_inner_scope("ensure_quiet_assign");
    inner.windows.bind(label, project_id);
    inner.windows.set_origin(label, ProjectOrigin::host);
  });
  auto opened = link_->open_window(open_request(label, project->name, false, placement(false)));
  if (!opened) {
    // Takes back the registration made before the build, so the project does not keep a window
    // that was never opened.
    core_.with_inner([&](Inner& inner) { inner.windows.remove(label); });
    return std::move(opened).take_error();
  }
  update_dock_progress();
  return {};
}

// The order matters: ensure_quiet_project_window does nothing while no window is registered, so
// the focused window has to come first. Its failure is logged and does not stop the host.
void Windows::open_startup_window(const std::string& project_id,
                                  const std::vector<std::string>& others) {
  if (auto opened = ensure_project_window(project_id, true, std::nullopt, ProjectOrigin::user);
      !opened) {
    debug::log("openwin",
               debug::format("no window at startup, continuing without one: {}", opened.error()));
  }
  for (const auto& id : others) (void)ensure_quiet_project_window(id);
}

// No window is a normal case here, and a window without a handle is skipped; the project's name
// changes nothing else.
void Windows::retitle_window(const std::optional<std::string>& window, const std::string& name) {
  if (!window) return;
  if (auto handle = window_handle(*window)) (void)handle->set_title(window_title(name));
}

}  // namespace core::windows
