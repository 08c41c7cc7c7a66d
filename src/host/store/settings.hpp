// The user's choices kept in the state file: the host's Settings (seen by
// every client), the desktop window's DesktopPrefs with the patch a window
// sends to change them, and the scopes of a reset.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shared/base/result.hpp"
#include "shared/codec/enum.hpp"
#include "shared/codec/record.hpp"

namespace store {

// Copies of the colour-scheme table's default dark and light scheme ids.
std::string default_terminal_dark_scheme_id();
std::string default_terminal_light_scheme_id();

inline constexpr std::uint16_t default_port = 47831;

struct Settings {
  std::string default_shell_id = "powershell";
  std::uint16_t port = default_port;
  bool open_projects_in_new_windows = false;
  bool follow_working_directory = true;
  std::string terminal_dark_scheme_id = default_terminal_dark_scheme_id();
  std::string terminal_light_scheme_id = default_terminal_light_scheme_id();
  bool terminal_high_contrast = false;
  std::uint64_t completion_notice_threshold_ms = 60000;
  bool completion_notice_enabled = true;
  bool mobile_completion_notice_enabled = true;
  bool forward_terminal_notices = true;
  bool sync_debug = false;
  bool keep_device_awake = false;
  bool keep_screen_on = false;
  bool terminal_path_links = true;
  bool confirm_close_running = true;
  bool confirm_close_running_mobile = true;
  bool crash_reports = true;

  // The defaults (the same as a value-initialised Settings).
  static Settings defaults() { return Settings{}; }

  bool operator==(const Settings&) const = default;
};

// The theme texts a patch may carry.
inline constexpr std::array<std::string_view, 3> window_themes{"dark", "light", "system"};
inline constexpr std::uint16_t min_zoom = 50;
inline constexpr std::uint16_t max_zoom = 200;
// The window sends its whole split layout; a bound keeps a runaway layout
// from bloating a file that is rewritten after every change.
inline constexpr std::size_t max_split_bytes = 256 * 1024;

struct DesktopPrefsPatch;

struct DesktopPrefs {
  std::optional<std::string> theme;   // "dark", "light" or "system" when set by a patch
  std::optional<std::uint16_t> zoom;  // percent
  std::optional<bool> tab_shortcuts;
  std::optional<bool> sidebar_auto_collapse;
  std::optional<nlohmann::json> split;  // the window's layout, never looked into
  bool migrated = false;                // the window's own stored preferences were handed over

  // Each preference the patch gives replaces the stored one; `migrated` stays.
  void apply(const DesktopPrefsPatch& patch);

  bool operator==(const DesktopPrefs&) const = default;
};

// A change a window sends: an absent (or null) member leaves the preference
// as it is, so a patch can set but never clear.
struct DesktopPrefsPatch {
  std::optional<std::string> theme;
  std::optional<std::uint16_t> zoom;
  std::optional<bool> tab_shortcuts;
  std::optional<bool> sidebar_auto_collapse;
  std::optional<nlohmann::json> split;

  // Success, or "{} is not a theme", "{}% is not a zoom", "the split tabs are
  // too large to keep". Changes nothing.
  base::Result<void> check() const;

  // Reads the argument of the desktop operations that set and migrate
  // preferences.
  static base::Result<DesktopPrefsPatch> from_tree(const nlohmann::json& tree);
};

// What a reset clears: the settings (all but the port), the window's
// preferences, the saved window geometry, or all three.
class ResetScope {
 public:
  enum Kind { settings, prefs, geometry, all };

  constexpr ResetScope(Kind kind) : kind_(kind) {}  // NOLINT: a scope is its kind
  constexpr Kind kind() const { return kind_; }

  // "settings", "prefs", "geometry" or "all" exactly; anything else is refused
  // with "{} is not something to reset (settings, prefs, geometry or all)".
  static base::Result<ResetScope> parse(std::string_view text);
  std::string_view text() const;

  bool covers_settings() const { return kind_ == settings || kind_ == all; }
  bool covers_prefs() const { return kind_ == prefs || kind_ == all; }
  bool covers_geometry() const { return kind_ == geometry || kind_ == all; }

  bool operator==(const ResetScope&) const = default;

 private:
  Kind kind_;
};

}  // namespace store

template <>
struct codec::Describe<store::Settings> {
  using R = store::Settings;
  static constexpr std::string_view name = "Settings";
  static constexpr auto fields = std::tuple{
      codec::field("defaultShellId", &R::default_shell_id),
      codec::field("port", &R::port),
      codec::field("openProjectsInNewWindows", &R::open_projects_in_new_windows).or_default(),
      codec::field("followWorkingDirectory", &R::follow_working_directory).or_default([] {
        return true;
      }),
      codec::field("terminalDarkSchemeId", &R::terminal_dark_scheme_id)
          .or_default(store::default_terminal_dark_scheme_id),
      codec::field("terminalLightSchemeId", &R::terminal_light_scheme_id)
          .or_default(store::default_terminal_light_scheme_id),
      codec::field("terminalHighContrast", &R::terminal_high_contrast).or_default(),
      codec::field("completionNoticeThresholdMs", &R::completion_notice_threshold_ms)
          .or_default([] { return std::uint64_t{60000}; }),
      codec::field("completionNoticeEnabled", &R::completion_notice_enabled).or_default([] {
        return true;
      }),
      codec::field("mobileCompletionNoticeEnabled", &R::mobile_completion_notice_enabled)
          .or_default([] { return true; }),
      codec::field("forwardTerminalNotices", &R::forward_terminal_notices).or_default([] {
        return true;
      }),
      codec::field("syncDebug", &R::sync_debug).or_default(),
      codec::field("keepDeviceAwake", &R::keep_device_awake).or_default(),
      codec::field("keepScreenOn", &R::keep_screen_on).or_default(),
      codec::field("terminalPathLinks", &R::terminal_path_links).or_default([] { return true; }),
      codec::field("confirmCloseRunning", &R::confirm_close_running).or_default([] {
        return true;
      }),
      codec::field("confirmCloseRunningMobile", &R::confirm_close_running_mobile).or_default([] {
        return true;
      }),
      codec::field("crashReports", &R::crash_reports).or_default([] { return true; }),
  };
};

template <>
struct codec::Describe<store::DesktopPrefs> {
  using R = store::DesktopPrefs;
  static constexpr std::string_view name = "DesktopPrefs";
  static constexpr auto fields = std::tuple{
      codec::field("theme", &R::theme).or_default(),
      codec::field("zoom", &R::zoom).or_default(),
      codec::field("tabShortcuts", &R::tab_shortcuts).or_default(),
      codec::field("sidebarAutoCollapse", &R::sidebar_auto_collapse).or_default(),
      codec::field("split", &R::split).or_default(),
      codec::field("migrated", &R::migrated).or_default(),
  };
};

template <>
struct codec::Describe<store::DesktopPrefsPatch> {
  using R = store::DesktopPrefsPatch;
  static constexpr std::string_view name = "DesktopPrefsPatch";
  static constexpr auto fields = std::tuple{
      codec::field("theme", &R::theme).or_default(),
      codec::field("zoom", &R::zoom).or_default(),
      codec::field("tabShortcuts", &R::tab_shortcuts).or_default(),
      codec::field("sidebarAutoCollapse", &R::sidebar_auto_collapse).or_default(),
      codec::field("split", &R::split).or_default(),
  };
};
