// The host's boolean settings, each a switch a window, a device or the
// command line may flip.
#pragma once

#include <cstddef>
#include <string_view>

namespace core::switches {

enum class Switch {
  crash_reports,
  keep_screen_on,
  keep_device_awake,
  terminal_path_links,
  confirm_close_running,
  confirm_close_running_mobile,
  follow_working_directory,
  open_projects_in_new_windows,
  completion_notice_enabled,
  mobile_completion_notice_enabled,
  forward_terminal_notices,
  sync_debug,
};

inline constexpr std::size_t kSwitchCount = 12;

// The switch's name as the host's logs and tests write it ("crash reports").
std::string_view switch_name(Switch which);

}  // namespace core::switches
