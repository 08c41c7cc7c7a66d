// The desktop application's windows as the host drives them: which window
// shows which project, opening, surfacing and retiring them, focus requests
// that wait for a window to load, the application coming and going, the
// dock's progress, and when the user last typed in a window.
//
// The window registry itself (`WindowClients`) lives in `Inner::windows`
// under "desktop state", reached through `Core`; what is here owns only its
// own leaves, under which nothing is taken: "pending focus" and "last dock
// state", each taken alone, and "default terminal cache", which the window
// state's builder takes under "desktop state". No operation holds "desktop
// state" while it drives a window or sends, since opening a window blocks
// until the application has built it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/clock.hpp"
#include "shared/base/result.hpp"
#include "shared/desktop_pipe/window_records.hpp"
#include "shared/locks/mutex.hpp"
#include "shared/models/session.hpp"
#include "shared/models/taskbar.hpp"

namespace models {
enum class ProjectOrigin : std::uint8_t;
struct FocusSessionEvent;
}  // namespace models

namespace core {

class Core;
class DesktopLink;
struct Inner;

namespace windows {

class WindowHandle;  // window_handle.hpp, for the callers of window_handle

// A focus request waiting for its window to load.
struct PendingFocus {
  std::string label;
  std::string project_id;
  std::string session_id;
  models::TabPull pull = models::TabPull::always;
  Clock::Mono set_at;
};

// A window the desktop application shows when it connects.
struct ClientWindow {
  std::string label;
  std::optional<std::string> project_id;
  bool focused = false;
};

// A window to reopen: its project and whether it had focus.
struct ReopenWindow {
  std::string project_id;
  bool focused = false;
};

class Windows {
 public:
  // `core` owns this object and outlives it.
  Windows(Core& core, std::shared_ptr<DesktopLink> link);
  Windows(const Windows&) = delete;
  Windows& operator=(const Windows&) = delete;

  // The window registry's operations.
  void unregister_window(const std::string& label);
  bool window_is_focused(const std::string& label);
  void mark_window_focused(const std::string& label);
  void mark_window_blurred(const std::string& label);
  void set_active_session(const std::string& label, std::optional<std::string> session_id);
  void set_pending_focus(const std::string& label, const std::string& project_id,
                         const std::string& session_id, models::TabPull pull);
  std::optional<PendingFocus> take_pending_focus(const std::string& label);
  std::optional<std::string> window_for_project(const std::string& project_id);
  void forget_window(const std::string& label);
  std::optional<WindowHandle> window_handle(const std::string& label);
  // The windows registered now, copied under "desktop state".
  std::vector<std::string> registered_windows();

  // Raises the window a window would show by default, or opens the
  // preferred project's; nothing without a desktop application.
  void show_terminal_window();
  // The project's window, reused, surfaced or built; "headless" when no
  // desktop application is connected (the project is then pinned).
  base::Result<std::string> ensure_project_window(const std::string& project_id, bool focus,
                                                  std::optional<std::string> origin_window,
                                                  models::ProjectOrigin origin);
  // With projects in their own windows, a window for the project before a
  // session starts in it, built without focus.
  base::Result<void> ensure_quiet_project_window(const std::string& project_id);
  // The start-up project's window with focus, then quiet windows for the
  // other projects when projects open in their own windows.
  void open_startup_window(const std::string& project_id, const std::vector<std::string>& others);
  // The window's title for the project's new name; none: nothing to do.
  void retitle_window(const std::optional<std::string>& window, const std::string& name);
  // After a session of the project ended or a window closed: windows that
  // show a project with nothing left to show are retired.
  void clean_up_session_window(const std::string& project_id, bool leaving);

  // The desktop application came with its windows, or left.
  void client_attached(const std::vector<ClientWindow>& windows,
                       const std::vector<ReopenWindow>& reopen,
                       std::optional<std::string> focus_session);
  void client_detached(const std::vector<std::string>& labels);
  void focus_session(const std::string& reason, const std::string& session_id);
  // Brings the session's window forward (on a thread of its own) and tells
  // it which tab to show; starts the desktop application when none runs.
  void surface_session(const std::string& category, models::TabPull pull,
                       const std::string& project_id, const std::string& session_id);
  void emit_focus_session(const std::string& label, std::string_view event,
                          const models::FocusSessionEvent& payload);
  void observe_window(const desktop_pipe::ObservedWindow& report);
  desktop_pipe::Placement placement(bool may_maximize);

  // The dock shows the progress of the session that set one last, else the
  // most urgent state.
  void update_dock_progress();

  // When the user last typed in a window: counts for at most a minute.
  void note_desktop_input();
  bool desktop_recently_active(std::uint64_t window_ms);

  // Whether this host is the system's default terminal, asked again after
  // a few seconds; `invalidate_default_terminal_cache` asks at the next look.
  bool is_default_terminal();
  void invalidate_default_terminal_cache();

 private:
  std::vector<std::string> untouched_auto_tabs(const Inner& inner, const std::string& window,
                                               const std::string& new_project) const;
  base::Result<void> surface_window(const std::string& label, bool focus, bool ignore_show_error);

  Core& core_;
  std::shared_ptr<DesktopLink> link_;
  locks::Mutex<std::optional<PendingFocus>> pending_focus_{"pending focus"};
  struct DefaultTerminalAnswer {
    std::uint8_t answer = 2;  // 0 no, 1 yes, 2 unknown
    std::int64_t taken_ms = 0;
  };
  locks::Mutex<DefaultTerminalAnswer> default_terminal_{"default terminal cache"};
  std::atomic<std::int64_t> last_desktop_input_ms_{0};
  // `round` orders the readings: one taken under "desktop state" before
  // another never replaces it, so two threads that race to update the dock
  // cannot leave it showing the older state.
  struct LastDock {
    std::string label;
    models::TaskbarProgress progress;
    std::uint64_t round = 0;
  };
  locks::Mutex<LastDock> last_dock_{"last dock state"};
  std::atomic<std::uint64_t> dock_rounds_{0};
};

}  // namespace windows
}  // namespace core
