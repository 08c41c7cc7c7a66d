// Bringing a session to the front: its project's window is found or opened,
// raised when the request pulls it (or the window has focus already), and
// told which tab to show. Runs on a thread of its own, since opening a
// window waits for the desktop application.
#include <cstdio>
#include <thread>

#include "host/core/core.hpp"
#include "host/core/desktop_link.hpp"
#include "host/core/windows/window_handle.hpp"
#include "host/core/windows/windows.hpp"
#include "platform/posix/thread_name.hpp"
#include "shared/codec/codec.hpp"
#include "shared/codec/json_tree.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"
#include "shared/debug/thread_tag.hpp"
#include "shared/models/desktop_events.hpp"
#include "shared/models/desktop_state.hpp"

namespace core::windows {

// Returns before the window is up, so callers learn of a failure only through the log and stderr.
// Without a connected desktop, the client is launched with the session id and no thread is
// started.
void Windows::surface_session(const std::string& category, models::TabPull pull,
                              const std::string& project_id, const std::string& session_id) {
  if (!link_->connected()) {
    link_->launch_client(session_id);
    return;
  }
  // The thread is detached, so it holds a shared pointer to the core to keep it alive, and copies
  // of the ids rather than references to the caller's strings.
  std::thread(debug::with_thread_tag(category + "-show", [self = core_.shared_from_this(), category,
                                                          pull, project_id, session_id] {
    platform::posix::name_this_thread(category + "-show");
    std::string window;
    if (auto existing = self->windows().window_for_project(project_id)) {
      window = *existing;
      debug::log(category, debug::format("surfacing session in the open window {}", window));
    } else {
      debug::log(category,
                 debug::format("no window is open; opening one (project {})", project_id));
      auto opened = self->windows().ensure_project_window(project_id, true, std::nullopt,
                                                          models::ProjectOrigin::user);
      // Without a window there is nothing to raise or to send the event to, so the thread ends
      // here.
      if (!opened) {
        debug::log(category, debug::format("could not open a window: {}", opened.error()));
        std::fprintf(stderr, "quorvane: could not open a window for the notice: %s\n",
                     opened.error().c_str());
        return;
      }
      window = *opened;
      debug::log(category, debug::format("opened window {}", window));
    }
    // A request that does not always pull still does so when the window already has focus, since
    // switching its tab then takes nothing from another window.
    const bool pulls = pull == models::TabPull::always || self->windows().window_is_focused(window);
    // The pending focus is recorded before the window is raised and before the event is sent.
    if (pulls) self->windows().set_pending_focus(window, project_id, session_id, pull);
    if (auto handle = self->windows().window_handle(window)) {
      if (pulls) {
        (void)handle->apply(desktop_pipe::window_op::Unminimize{});
        (void)handle->apply(desktop_pipe::window_op::Show{});
        (void)handle->apply(desktop_pipe::window_op::Focus{});
        self->windows().mark_window_focused(window);
      } else {
        debug::log(
            category,
            debug::format("window {} is not in front; leaving the tab where it lands", window));
      }
    } else {
      debug::log(category, debug::format("window {} was gone before it could be raised", window));
    }
    // Sent whether or not the window was raised, with the pull mode inside, so the receiver can
    // tell a forced switch from a milder request.
    const models::FocusSessionEvent event{project_id, session_id, pull};
    self->windows().emit_focus_session(window, event.kEvent, event);
  })).detach();
}

// Serialising is the step guarded against exceptions: this runs on the detached thread of
// surface_session, where an uncaught exception would end the whole process. A payload that cannot
// be serialised is logged and dropped.
void Windows::emit_focus_session(const std::string& label, std::string_view event,
                                 const models::FocusSessionEvent& payload) {
  codec::JsonTree value;
  try {
    value = codec::to_json_tree(payload);
  } catch (const std::exception& error) {
    debug::log("openwin",
               debug::format("could not serialize {} for {}: {}", event, label, error.what()));
    return;
  }
  link_->emit_to(label, event, value.get());
}

}  // namespace core::windows
