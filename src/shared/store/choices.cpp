// DesktopStore operations on the user's choices: the terminal theme, the
// desktop window's preferences, resets by scope, the window geometry and the
// launchers.
#include <algorithm>

#include "shared/store/clock.hpp"
#include "shared/store/desktop_store.hpp"

namespace store {

base::Result<void> DesktopStore::set_terminal_theme(std::string dark_scheme_id,
                                                    std::string light_scheme_id,
                                                    std::optional<bool> high_contrast) {
  state_.settings.terminal_dark_scheme_id = std::move(dark_scheme_id);
  state_.settings.terminal_light_scheme_id = std::move(light_scheme_id);
  // Without a value the stored contrast choice stays, while both scheme ids are always replaced.
  if (high_contrast) state_.settings.terminal_high_contrast = *high_contrast;
  return save();
}

base::Result<bool> DesktopStore::set_desktop_prefs(const DesktopPrefsPatch& patch) {
  if (auto checked = patch.check(); !checked) return std::move(checked).take_error();
  // The patch goes onto a copy, so a patch that changes nothing can be told apart and answered
  // with false, without a save.
  DesktopPrefs next = state_.desktop_prefs;
  next.apply(patch);
  if (next == state_.desktop_prefs) return false;
  state_.desktop_prefs = std::move(next);
  return saved(true);
}

base::Result<bool> DesktopStore::migrate_desktop_prefs(const DesktopPrefsPatch& patch) {
  // The migration is taken once: later calls answer false before their patch is even checked.
  if (state_.desktop_prefs.migrated) return false;
  if (auto checked = patch.check(); !checked) return std::move(checked).take_error();
  // Marked only after the check has passed, so a rejected patch leaves the migration open for
  // another try.
  state_.desktop_prefs.migrated = true;
  state_.desktop_prefs.apply(patch);
  return saved(true);
}

base::Result<void> DesktopStore::reset(ResetScope scope) {
  if (scope.covers_settings()) {
    // The port is carried over the reset; every other setting goes back to its default.
    const std::uint16_t port = state_.settings.port;
    state_.settings = Settings::defaults();
    state_.settings.port = port;
  }
  if (scope.covers_prefs()) {
    state_.desktop_prefs = DesktopPrefs{};
    // Reset preferences still count as migrated; otherwise a later migrate_desktop_prefs could put
    // older values over the defaults.
    state_.desktop_prefs.migrated = true;
  }
  if (scope.covers_geometry()) state_.window_geometry.reset();
  return save();
}

base::Result<void> DesktopStore::set_window_geometry(
    const std::optional<WindowGeometry>& geometry) {
  // Two empty values are equal too, so clearing a geometry that is not stored saves nothing.
  if (geometry == state_.window_geometry) return {};
  state_.window_geometry = geometry;
  return save();
}

base::Result<std::string> DesktopStore::save_launcher(Launcher launcher) {
  auto& list = state_.launchers;
  if (launcher.id.empty()) {
    // An empty id marks a new launcher. The id is set before the copy goes into the list, so the
    // stored entry and the answer carry the same one.
    launcher.id = std::string(launcher_id_prefix) + new_uuid_v4();
    list.push_back(launcher);
  } else {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const Launcher& l) { return l.id == launcher.id; });
    // An unknown id is an error and does not add the launcher, so an edit cannot bring back one
    // deleted meanwhile.
    if (it == list.end()) return base::fail("That launcher no longer exists.");
    *it = launcher;
  }
  return saved(std::move(launcher.id));
}

base::Result<void> DesktopStore::delete_launcher(std::string_view id) {
  std::erase_if(state_.launchers, [&](const Launcher& l) { return l.id == id; });
  // The default shell setting can name a launcher, so it falls back to the built-in default when
  // that id is deleted. This runs even when no launcher in the list had the id.
  if (state_.settings.default_shell_id == id) {
    state_.settings.default_shell_id = Settings::defaults().default_shell_id;
  }
  return save();
}

}  // namespace store
