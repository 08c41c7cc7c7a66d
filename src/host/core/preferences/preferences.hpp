// The user's settings that are not on-off switches, and the desktop window's
// preferences: the default shell (and switching a tab's shell), the colour
// schemes, the completion notices' threshold, a reset, and the window's
// preferences patch. They live in the store inside `Inner` under "desktop
// state"; this object owns no lock of its own and takes that one through
// `Core`, broadcasting after it is released. Any thread.
//
// A setting whose save fails keeps its change in memory (the next save
// writes it) and is shown to windows and clients like any other; the caller
// gets the save's error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "shared/base/result.hpp"
#include "shared/models/session.hpp"

namespace store {
struct Settings;
struct DesktopPrefsPatch;
class ResetScope;
}  // namespace store

namespace core {
class Core;
}  // namespace core

namespace core::preferences {

class Preferences {
 public:
  explicit Preferences(Core& core) : core_(core) {}
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  // Stores, saves and broadcasts one settings change; a failed save keeps
  // the change in memory, is broadcast and is returned.
  base::Result<void> change_setting(const std::function<void(store::Settings&)>& change);

  // "Shell profile not found." for a shell that is not offered.
  base::Result<void> set_default_shell(const std::string& shell_id);
  // Makes the shell the default, then gives the session (if any, and not
  // already that shell) a new tab of that shell beside it; the old tab is
  // closed when nothing was typed into it. The new tab, if one was opened.
  base::Result<std::optional<models::TerminalSession>> select_shell(
      std::optional<std::string> session_id, const std::string& shell_id);
  // No high-contrast flag: the stored one stays.
  base::Result<void> set_terminal_theme(std::string dark_scheme_id, std::string light_scheme_id,
                                        std::optional<bool> high_contrast);
  // Snapped to the threshold's steps.
  base::Result<void> set_completion_notice_threshold(std::uint64_t ms);

  // Clears what the scope names and applies the settings' switches that act
  // at once (sync debug, crash reports, keep-awake).
  base::Result<void> reset_settings(store::ResetScope scope);
  // The window's preferences patch; a broadcast only when something changed.
  base::Result<void> set_desktop_prefs(const store::DesktopPrefsPatch& patch);
  // The window's own stored preferences, handed over once.
  base::Result<void> migrate_desktop_prefs(const store::DesktopPrefsPatch& patch);

 private:
  Core& core_;
};

}  // namespace core::preferences
