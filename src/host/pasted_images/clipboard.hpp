// The desktop session's clipboard, reached from a host that has no window:
// through `wl-copy` on Wayland and `xclip` on X11, chosen by the session's
// WAYLAND_DISPLAY and DISPLAY. Both tools stay behind in the background to
// serve the clipboard until something else is copied; the host waits only for
// the tool it started to hand the data over.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/base/result.hpp"

namespace pasted_images {

// The session's display variables; `from_environment` reads this process's.
struct Session {
  std::optional<std::string> wayland_display;
  std::optional<std::string> display;

  static Session from_environment();
};

// The command that puts PNG bytes read from its standard input on the
// clipboard, or the error "this computer has no desktop session to paste
// into (neither WAYLAND_DISPLAY nor DISPLAY is set)".
base::Result<std::vector<std::string>> png_copy_command(const Session& session);

// The tool must have taken the image by then.
inline constexpr std::chrono::seconds copy_timeout{10};

// Runs the command with the bytes on its standard input. Errors: the
// spawn's, "<tool> did not take the image within 10 s", "<tool> failed:
// <its standard error, or how it ended>".
base::Result<void> put_png(const std::vector<std::string>& command, std::string_view png);

}  // namespace pasted_images
