// The settings a device may change: the default shell, launchers, the
// terminal theme, notices, power and close confirmation. Each answers with
// the snapshot taken after the change.
#include "host/client_commands/handlers.hpp"
#include "host/core/launchers/launchers.hpp"
#include "host/core/preferences/preferences.hpp"
#include "host/core/switches/switches.hpp"
#include "shared/debug/format.hpp"

namespace client_commands {
// The setter is an argument, so it has finished before snapshot_after's body begins; a snapshot
// taken in there can already hold the change. The setter's result travels with it, under the
// request id the client sent. The other handlers here keep this shape, and calling the setter
// after snapshot_after would break it.
Outcome handle(const CommandCall& call, const client::ShellDefault& asked) {
  return snapshot_after(call.core, asked.request_id,
                        call.core.preferences().set_default_shell(asked.shell_id));
}

Outcome handle(const CommandCall& call, const client::LauncherSave& asked) {
  return snapshot_after(call.core, asked.request_id,
                        call.core.launchers().save_launcher(asked.launcher));
}

Outcome handle(const CommandCall& call, const client::LauncherDelete& asked) {
  return snapshot_after(call.core, asked.request_id,
                        call.core.launchers().delete_launcher(asked.launcher_id));
}

// Both scheme ids and the contrast flag go through one setter call, so a single snapshot covers
// the whole theme.
Outcome handle(const CommandCall& call, const client::TerminalTheme& asked) {
  return snapshot_after(call.core, asked.request_id,
                        call.core.preferences().set_terminal_theme(
                            asked.dark_scheme_id, asked.light_scheme_id, asked.high_contrast));
}

Outcome handle(const CommandCall& call, const client::NoticeThreshold& asked) {
  return snapshot_after(
      call.core, asked.request_id,
      call.core.preferences().set_completion_notice_threshold(asked.threshold_ms));
}

Outcome handle(const CommandCall& call, const client::NoticeEnabled& asked) {
  // The target is matched exactly, case included, so "Desktop" matches neither branch. Desktop and
  // mobile notices are separate switches: setting one leaves the other as it was.
  if (asked.target == "desktop") {
    return snapshot_after(
        call.core, asked.request_id,
        call.core.switches().set(core::switches::Switch::completion_notice_enabled, asked.enabled));
  }
  if (asked.target == "mobile") {
    return snapshot_after(
        call.core, asked.request_id,
        call.core.switches().set(core::switches::Switch::mobile_completion_notice_enabled,
                                 asked.enabled));
  }
  // Reached before any switch is set or snapshot asked for, so an unknown target changes nothing.
  // A target of "tablet" comes back as "Unknown completion notice target: tablet".
  return base::fail(debug::format("Unknown completion notice target: {}", asked.target));
}

// Unlike completion notices, this request has no target to choose by: one switch is set, whichever
// client asks.
Outcome handle(const CommandCall& call, const client::NoticeTerminal& asked) {
  return snapshot_after(
      call.core, asked.request_id,
      call.core.switches().set(core::switches::Switch::forward_terminal_notices, asked.enabled));
}

Outcome handle(const CommandCall& call, const client::KeepDeviceAwake& asked) {
  return snapshot_after(
      call.core, asked.request_id,
      call.core.switches().set(core::switches::Switch::keep_device_awake, asked.enabled));
}

Outcome handle(const CommandCall& call, const client::KeepScreenOn& asked) {
  return snapshot_after(
      call.core, asked.request_id,
      call.core.switches().set(core::switches::Switch::keep_screen_on, asked.enabled));
}

Outcome handle(const CommandCall& call, const client::TerminalPathLinks& asked) {
  return snapshot_after(
      call.core, asked.request_id,
      call.core.switches().set(core::switches::Switch::terminal_path_links, asked.enabled));
}

// Split by target as for completion notices, with one switch for each kind of client. A new target
// needs its own branch here, or it ends in the error at the bottom.
Outcome handle(const CommandCall& call, const client::SessionConfirmClose& asked) {
  if (asked.target == "desktop") {
    return snapshot_after(
        call.core, asked.request_id,
        call.core.switches().set(core::switches::Switch::confirm_close_running, asked.enabled));
  }
  if (asked.target == "mobile") {
    return snapshot_after(call.core, asked.request_id,
                          call.core.switches().set(
                              core::switches::Switch::confirm_close_running_mobile, asked.enabled));
  }
  // Neither confirmation switch has been touched by now; the failure names the target as the
  // client wrote it.
  return base::fail(debug::format("Unknown close confirmation target: {}", asked.target));
}

}  // namespace client_commands
