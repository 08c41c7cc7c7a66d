// The desktop application's preferences and the settings reset: each is
// stored under "desktop state" and broadcast when it changed anything.
#include "host/core/core.hpp"
#include "shared/debug/format.hpp"
#include "shared/debug/log.hpp"

namespace core {

// The store's answer is kept outside the block so that the broadcast runs after the lock is
// released.
base::Result<void> Core::set_desktop_prefs(const store::DesktopPrefsPatch& patch) {
  base::Result<bool> changed = false;
  {
    auto inner = state_.lock();
    changed = inner->store.set_desktop_prefs(patch);
  }
  // Two different tests: `!changed` means the store failed, while `*changed` is its answer, so an
  // accepted patch that alters nothing returns success without a broadcast.
  if (!changed) return std::move(changed).take_error();
  if (*changed) broadcast();
  return {};
}

base::Result<void> Core::migrate_desktop_prefs(const store::DesktopPrefsPatch& patch) {
  base::Result<bool> changed = false;
  {
    auto inner = state_.lock();
    changed = inner->store.migrate_desktop_prefs(patch);
  }
  if (!changed) return std::move(changed).take_error();
  if (*changed) broadcast();
  return {};
}

base::Result<void> Core::reset_settings(store::ResetScope scope) {
  store::Settings settings;
  {
    auto inner = state_.lock();
    if (auto reset = inner->store.reset(scope); !reset) return reset;
    // Copied under the same lock as the reset, so the values applied below are the ones it left,
    // whatever another thread stores later.
    settings = inner->store.state().settings;
  }
  debug::log("settings", debug::format("reset {}", scope.text()));
  // `crash_reports_` and `keep_awake_` hold values of their own, so a reset of the stored settings
  // has to be carried over to them.
  if (scope.covers_settings()) {
    if (settings.sync_debug != debug::sync_debug()) {
      if (auto switched = set_sync_debug(settings.sync_debug); !switched) return switched;
    }
    crash_reports_.store(settings.crash_reports);
    keep_awake_.set_allowed(settings.keep_device_awake);
    keep_awake_.set_screen(settings.keep_screen_on);
  }
  broadcast();
  return {};
}

}  // namespace core
