// The host's simple switches: each is stored in the settings and shown to
// every window and client; "one window for all projects" closes the other
// windows. A switch whose save fails stays changed in memory and is shown
// all the same; the save's error is returned.
#include "host/core/core.hpp"

namespace core {

base::Result<void> Core::set_crash_reports(bool on) {
  return change_setting([&](store::Settings& settings) {
    settings.crash_reports = on;
    crash_reports_.store(on);
  });
}

base::Result<void> Core::set_terminal_path_links(bool on) {
  return change_setting([&](store::Settings& settings) { settings.terminal_path_links = on; });
}

base::Result<void> Core::set_confirm_close_running(bool on) {
  return change_setting([&](store::Settings& settings) { settings.confirm_close_running = on; });
}

base::Result<void> Core::set_confirm_close_running_mobile(bool on) {
  return change_setting(
      [&](store::Settings& settings) { settings.confirm_close_running_mobile = on; });
}

base::Result<void> Core::set_follow_working_directory(bool on) {
  return change_setting([&](store::Settings& settings) { settings.follow_working_directory = on; });
}

base::Result<void> Core::set_open_projects_in_new_windows(bool on,
                                                          const std::optional<std::string>& label) {
  base::Result<void> saved;
  std::vector<std::string> others;
  {
    auto inner = state_.lock();
    inner->store.state().settings.open_projects_in_new_windows = on;
    saved = inner->store.save();
    if (!on) {
      const WindowClients& windows = inner->windows;
      std::optional<std::string> kept =
          label && windows.registered(*label) ? label : windows.target_window();
      for (const auto& [window, project] : windows.window_to_project) {
        if (window != kept) others.push_back(window);
      }
    }
  }
  for (const auto& window : others) {
    if (auto handle = window_handle(window))
      (void)handle->apply(desktop_pipe::window_op::Destroy{});
  }
  broadcast();
  return saved;
}

}  // namespace core
