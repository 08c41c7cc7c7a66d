// The host's switches as one table: per switch, the stored field and what
// follows a change. A switch whose save fails stays changed in memory and is
// shown all the same, and the save's error is returned with a word that the
// change holds only until the host restarts; the notice switches
// and sync debug stop at a failed save instead, before anything follows.
#include "host/core/switches/switches.hpp"

#include <array>
#include <string_view>
#include <vector>

#include "host/core/awake/keep_awake.hpp"
#include "host/core/core.hpp"
#include "host/core/inner.hpp"
#include "host/core/notices/notices.hpp"
#include "host/core/windows/window_clients.hpp"
#include "host/core/windows/window_handle.hpp"
#include "host/core/windows/windows.hpp"
#include "shared/debug/log.hpp"
#include "shared/store/desktop_store.hpp"

namespace core::switches {

// What one change leaves for the steps after the lock.
struct Switches::Followup {
  bool on = false;
  const std::optional<std::string>& window;
  bool allowed = false;              // the stored "keep device awake"
  std::vector<std::string> windows;  // the windows to close
};

struct Switches::Row {
  Switch which;
  std::string_view name;
  bool store::Settings::*field;
  // A failed save ends the change: nothing follows, nothing is broadcast.
  bool failed_save_ends = false;
  // Under "desktop state", with the field set and before the save.
  void (*with_field)(Core&, store::Settings&, bool on) = nullptr;
  // Under "desktop state", after the save.
  void (*after_save)(Inner&, Followup&) = nullptr;
  // With no lock held, before the broadcast.
  void (*follow)(Core&, const Followup&) = nullptr;
};

namespace {

using Followup = Switches::Followup;
using Row = Switches::Row;
using S = store::Settings;

void read_allowed(Inner& inner, Followup& followup) {
  followup.allowed = inner.store.state().settings.keep_device_awake;
}

// With one window for all projects, every window but the one that asked
// (or the focused one) is closed.
void windows_to_close(Inner& inner, Followup& followup) {
  if (followup.on) return;
  const windows::WindowClients& windows = inner.windows;
  const std::optional<std::string>& label = followup.window;
  std::optional<std::string> kept =
      label && windows.registered(*label) ? label : windows.target_window();
  for (const auto& [window, project] : windows.window_to_project) {
    if (window != kept) followup.windows.push_back(window);
  }
}

void close_windows(Core& core, const Followup& followup) {
  for (const auto& window : followup.windows) {
    if (auto handle = core.windows().window_handle(window))
      (void)handle->apply(desktop_pipe::window_op::Destroy{});
  }
}

void follow_sync_debug(Core& core, const Followup& followup) {
  if (followup.on) {
    debug::start_sync_log("settings toggle");
    debug::set_sync_debug(true);
    core.start_sync_debug_threads();
  } else {
    if (debug::sync_debug()) debug::sync_log("boot", "sync debug log stopped (settings toggle)");
    debug::set_sync_debug(false);
  }
}

}  // namespace

const Switches::Row& Switches::row_of(Switch which) {
  // One row per switch, in the order of `Switch`.
  static constexpr std::array<Row, kSwitchCount> rows{{
      {Switch::crash_reports, "crash reports", &S::crash_reports, false,
       [](Core& core, S&, bool on) { core.crash_reports_.store(on); }},
      {Switch::keep_screen_on, "keep screen on", &S::keep_screen_on, false,
       [](Core&, S& settings, bool on) {
         if (on) settings.keep_device_awake = true;
       },
       read_allowed,
       [](Core& core, const Followup& followup) {
         core.keep_awake().follow_settings(followup.allowed, "screen toggle");
       }},
      {Switch::keep_device_awake, "keep device awake", &S::keep_device_awake, false,
       [](Core&, S& settings, bool on) {
         if (!on) settings.keep_screen_on = false;
       },
       read_allowed,
       [](Core& core, const Followup& followup) {
         core.keep_awake().follow_settings(followup.allowed, "settings toggle");
       }},
      {Switch::terminal_path_links, "terminal path links", &S::terminal_path_links},
      {Switch::confirm_close_running, "confirm close running", &S::confirm_close_running},
      {Switch::confirm_close_running_mobile, "confirm close running mobile",
       &S::confirm_close_running_mobile},
      {Switch::follow_working_directory, "follow working directory", &S::follow_working_directory},
      {Switch::open_projects_in_new_windows, "open projects in new windows",
       &S::open_projects_in_new_windows, false, nullptr, windows_to_close, close_windows},
      {Switch::completion_notice_enabled, "completion notice", &S::completion_notice_enabled},
      // Notices still queued for devices are taken back.
      {Switch::mobile_completion_notice_enabled, "mobile completion notice",
       &S::mobile_completion_notice_enabled, true, nullptr, nullptr,
       [](Core& core, const Followup& followup) {
         if (!followup.on) core.notices().withdraw_mobile_notices(false);
       }},
      {Switch::forward_terminal_notices, "forward terminal notices", &S::forward_terminal_notices,
       true, nullptr, nullptr,
       [](Core& core, const Followup& followup) {
         if (!followup.on) core.notices().withdraw_mobile_notices(true);
       }},
      {Switch::sync_debug, "sync debug", &S::sync_debug, true, nullptr, nullptr, follow_sync_debug},
  }};

  static_assert(
      [] {
        for (std::size_t i = 0; i < rows.size(); ++i) {
          if (static_cast<std::size_t>(rows[i].which) != i) return false;
        }
        return true;
      }(),
      "one row per switch, in the order of Switch");
  return rows[static_cast<std::size_t>(which)];
}

std::string_view switch_name(Switch which) {
  return Switches::row_of(which).name;
}

base::Result<void> Switches::set(Switch which, bool on, const std::optional<std::string>& window) {
  const Row& row = row_of(which);
  Followup followup{on, window, false, {}};
  base::Result<void> saved;
  core_.with_inner([&](Inner& inner) {
    auto& settings = inner.store.state().settings;
    settings.*row.field = on;
    if (row.with_field) row.with_field(core_, settings, on);
    saved = inner.store.save();
    if (!saved) saved = store::unsaved_change(std::move(saved).take_error());
    if (row.after_save) row.after_save(inner, followup);
  });
  if (!saved && row.failed_save_ends) return saved;
  if (row.follow) row.follow(core_, followup);
  core_.broadcast();
  return saved;
}

bool Switches::get(Switch which) {
  const Row& row = row_of(which);
  return core_.with_inner([&](Inner& inner) { return inner.store.state().settings.*row.field; });
}

}  // namespace core::switches
