// The settings and the window's preferences: each change is made in the store
// under "desktop state", and the broadcast follows once the lock is released.
#include "host/core/preferences/preferences.hpp"

#include <algorithm>
#include <utility>

#include "host/core/awake/keep_awake.hpp"
#include "host/core/core.hpp"
#include "host/core/inner.hpp"
#include "host/core/inner_state.hpp"
#include "host/core/session.hpp"
#include "host/core/switches/switches.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"
#include "shared/models/scheme.hpp"
#include "shared/models/snapshot.hpp"
#include "shared/store/desktop_prefs.hpp"
#include "shared/store/desktop_store.hpp"
#include "shared/store/settings.hpp"

namespace core::preferences {

// `change` runs with "desktop state" held, so it should only edit the settings it is given and not
// call back into the core. When the save fails, the edit is still in memory, and the broadcast
// goes out in that case too.
base::Result<void> Preferences::change_setting(
    const std::function<void(store::Settings&)>& change) {
  auto saved = core_.with_inner([&](Inner& inner) {
    change(inner.store.state().settings);
    auto written = inner.store.save();
    if (!written) return base::Result<void>(store::unsaved_change(std::move(written).take_error()));
    return written;
  });
  core_.broadcast();
  return saved;
}

// An id that is not among the current shells is refused before `change_setting`, so it causes
// neither a save nor a broadcast.
base::Result<void> Preferences::set_default_shell(const std::string& shell_id) {
  const bool offered = core_.with_inner([&](Inner& inner) {
    const auto shells = inner_state::all_shells(inner);
    return std::any_of(shells.begin(), shells.end(),
                       [&](const auto& profile) { return profile.id == shell_id; });
  });
  if (!offered) return base::fail("Shell profile not found.");
  return change_setting([&](store::Settings& settings) { settings.default_shell_id = shell_id; });
}

// Makes the shell the default and, when a session is named, opens a new session with that shell in
// the same project and at the same size. An empty optional is a success without a new session:
// none was named, it no longer exists, or it already runs this shell. The default has changed in
// all three cases.
base::Result<std::optional<models::TerminalSession>> Preferences::select_shell(
    std::optional<std::string> session_id, const std::string& shell_id) {
  if (auto set = set_default_shell(shell_id); !set) return std::move(set).take_error();
  if (!session_id) return std::optional<models::TerminalSession>{};
  std::string project_id;
  GridSize size;
  bool entered = false;
  const bool found = core_.with_inner([&](Inner& inner) {
    auto it = inner.sessions->find(*session_id);
    if (it == inner.sessions->end() || it->second.session.shell_id == shell_id) return false;
    // These values are copied out because `create_session` runs after the lock is released, when
    // `it` may no longer be valid.
    project_id = it->second.session.project_id;
    size = GridSize{it->second.cols, it->second.rows};
    entered = it->second.entered;
    return true;
  });
  if (!found) return std::optional<models::TerminalSession>{};
  // The new session is created before the old one is closed, so a failure here leaves the user
  // with the old one.
  auto created = core_.create_session(project_id, shell_id, size);
  if (!created) return std::move(created).take_error();
  // A session whose `entered` flag is set stays open beside the new one.
  if (!entered) core_.close_session(*session_id);
  return std::optional<models::TerminalSession>(std::move(*created));
}

// What is stored is the id of the scheme each lookup settled on, not the caller's text. The flag
// passed to `scheme_or_default` tells the dark slot from the light one. The broadcast follows
// whether or not the store reported an error.
base::Result<void> Preferences::set_terminal_theme(std::string dark_scheme_id,
                                                   std::string light_scheme_id,
                                                   std::optional<bool> high_contrast) {
  const std::string dark = models::scheme_or_default(dark_scheme_id, true).id;
  const std::string light = models::scheme_or_default(light_scheme_id, false).id;
  auto saved = core_.with_inner(
      [&](Inner& inner) { return inner.store.set_terminal_theme(dark, light, high_contrast); });
  core_.broadcast();
  return saved;
}

// The stored threshold is the step that `completion_notice_step` returns, so it can differ from
// the `ms` passed in.
base::Result<void> Preferences::set_completion_notice_threshold(std::uint64_t ms) {
  const std::uint64_t snapped = models::completion_notice_step(ms);
  return change_setting(
      [&](store::Settings& settings) { settings.completion_notice_threshold_ms = snapped; });
}

// The store's answer has three outcomes: an error is returned without a broadcast, false means
// nothing changed and stays silent, and true is broadcast.
base::Result<void> Preferences::set_desktop_prefs(const store::DesktopPrefsPatch& patch) {
  auto changed =
      core_.with_inner([&](Inner& inner) { return inner.store.set_desktop_prefs(patch); });
  if (!changed) return std::move(changed).take_error();
  if (*changed) core_.broadcast();
  return {};
}

base::Result<void> Preferences::migrate_desktop_prefs(const store::DesktopPrefsPatch& patch) {
  auto changed =
      core_.with_inner([&](Inner& inner) { return inner.store.migrate_desktop_prefs(patch); });
  if (!changed) return std::move(changed).take_error();
  if (*changed) core_.broadcast();
  return {};
}

// Resets the store first, then brings the running parts in line with the result. A failed reset
// returns before any of them is touched.
base::Result<void> Preferences::reset_settings(store::ResetScope scope) {
  store::Settings settings;
  auto reset = core_.with_inner([&](Inner& inner) {
    auto done = inner.store.reset(scope);
    // Copied under the lock so that the steps below can use the reset values without holding it.
    if (done) settings = inner.store.state().settings;
    if (!done) return base::Result<void>(store::unsaved_change(std::move(done).take_error()));
    return done;
  });
  if (!reset) return reset;
  debug::log("settings", debug::format("reset {}", scope.text()));
  if (scope.covers_settings()) {
    // The switch is set only when the running flag differs from the reset value, so a reset that
    // changes nothing here does not touch it.
    if (settings.sync_debug != debug::sync_debug()) {
      if (auto switched = core_.switches().set(switches::Switch::sync_debug, settings.sync_debug);
          !switched)
        return switched;
    }
    // These parts keep their own copy of the setting, so resetting the store alone would leave
    // them on the old values.
    core_.crash_reports_.store(settings.crash_reports);
    core_.keep_awake().set_allowed(settings.keep_device_awake);
    core_.keep_awake().set_screen(settings.keep_screen_on);
  }
  core_.broadcast();
  return {};
}

}  // namespace core::preferences
