// The host's simple switches: each is stored in the settings and shown to
// every window and client; the keep-awake pair also drives the keep-awake
// service, and "one window for all projects" closes the other windows. A
// switch whose save fails stays changed in memory and is shown all the same;
// the save's error is returned.
#include <atomic>

#include "host/core/core.hpp"
#include "host/core/windows/windows.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"

namespace core {

namespace {

// Sets the flag to `value`; true when it changed (only then is the service
// woken and the change logged).
bool flip(std::atomic<bool>& flag, bool value) {
  bool expected = !value;
  return flag.compare_exchange_strong(expected, value);
}

}  // namespace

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

base::Result<void> Core::set_keep_screen_on(bool on) {
  return set_keep_awake(
      [&](store::Settings& settings) {
        settings.keep_screen_on = on;
        if (on) settings.keep_device_awake = true;
      },
      "screen toggle");
}

base::Result<void> Core::set_keep_device_awake(bool on) {
  return set_keep_awake(
      [&](store::Settings& settings) {
        settings.keep_device_awake = on;
        if (!on) settings.keep_screen_on = false;
      },
      "settings toggle");
}

base::Result<void> Core::set_keep_awake(const std::function<void(store::Settings&)>& change,
                                        std::string_view reason) {
  base::Result<void> saved;
  bool allowed = false;
  {
    auto inner = state_.lock();
    change(inner->store.state().settings);
    saved = inner->store.save();
    allowed = inner->store.state().settings.keep_device_awake;
  }
  if (flip(keep_awake().allowed, allowed)) {
    keep_awake().changed.notify_all();
    if (debug::sync_debug()) {
      debug::sync_log("awake", debug::format("keep-awake allowed={} ({})", allowed, reason));
    }
  }
  apply_keep_screen_on();
  broadcast();
  return saved;
}

void Core::apply_keep_screen_on() {
  bool screen = false;
  {
    auto inner = state_.lock();
    screen = inner->store.state().settings.keep_screen_on;
  }
  if (flip(keep_awake().screen, screen)) {
    keep_awake().changed.notify_all();
    if (debug::sync_debug()) {
      debug::sync_log("awake", debug::format("keep-awake screen={} (settings toggle)", screen));
    }
  }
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
      const windows::WindowClients& windows = inner->windows;
      std::optional<std::string> kept =
          label && windows.registered(*label) ? label : windows.target_window();
      for (const auto& [window, project] : windows.window_to_project) {
        if (window != kept) others.push_back(window);
      }
    }
  }
  for (const auto& window : others) {
    if (auto handle = windows().window_handle(window))
      (void)handle->apply(desktop_pipe::window_op::Destroy{});
  }
  broadcast();
  return saved;
}

}  // namespace core
