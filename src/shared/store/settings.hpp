// The user's choices kept in the state file: the host's Settings (seen by
// every client) and the scopes of a reset. The desktop window's preferences
// are in desktop_prefs.hpp.
#pragma once

#include <array>
#include <cstdint>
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
  static constexpr auto fields = codec::Fields{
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
