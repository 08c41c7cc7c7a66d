// The settings a device may change: the default shell, launchers, the
// terminal theme, notices, power and close confirmation. Each answers with
// the snapshot taken after the change.
#include "host/client_commands/handlers.hpp"
#include "shared/base/overload.hpp"
#include "shared/debug/format.hpp"

namespace client_commands {
namespace {

namespace client = messages::client;

}  // namespace

std::optional<Outcome> run_setting_command(Core& core, const messages::ClientMessage& message) {
  return std::visit(
      base::Overload{
          [&](const client::ShellDefault& asked) -> std::optional<Outcome> {
            return snapshot_after(core, asked.request_id, core.set_default_shell(asked.shell_id));
          },
          [&](const client::LauncherSave& asked) -> std::optional<Outcome> {
            return snapshot_after(core, asked.request_id, core.save_launcher(asked.launcher));
          },
          [&](const client::LauncherDelete& asked) -> std::optional<Outcome> {
            return snapshot_after(core, asked.request_id, core.delete_launcher(asked.launcher_id));
          },
          [&](const client::TerminalTheme& asked) -> std::optional<Outcome> {
            return snapshot_after(
                core, asked.request_id,
                core.set_terminal_theme(asked.dark_scheme_id, asked.light_scheme_id,
                                        asked.high_contrast));
          },
          [&](const client::NoticeThreshold& asked) -> std::optional<Outcome> {
            return snapshot_after(core, asked.request_id,
                                  core.set_completion_notice_threshold(asked.threshold_ms));
          },
          [&](const client::NoticeEnabled& asked) -> std::optional<Outcome> {
            if (asked.target == "desktop") {
              return snapshot_after(core, asked.request_id,
                                    core.set_completion_notice_enabled(asked.enabled));
            }
            if (asked.target == "mobile") {
              return snapshot_after(core, asked.request_id,
                                    core.set_mobile_completion_notice_enabled(asked.enabled));
            }
            return Outcome(
                base::fail(debug::format("Unknown completion notice target: {}", asked.target)));
          },
          [&](const client::NoticeTerminal& asked) -> std::optional<Outcome> {
            return snapshot_after(core, asked.request_id,
                                  core.set_forward_terminal_notices(asked.enabled));
          },
          [&](const client::KeepDeviceAwake& asked) -> std::optional<Outcome> {
            return snapshot_after(core, asked.request_id,
                                  core.set_keep_device_awake(asked.enabled));
          },
          [&](const client::KeepScreenOn& asked) -> std::optional<Outcome> {
            return snapshot_after(core, asked.request_id, core.set_keep_screen_on(asked.enabled));
          },
          [&](const client::TerminalPathLinks& asked) -> std::optional<Outcome> {
            return snapshot_after(core, asked.request_id,
                                  core.set_terminal_path_links(asked.enabled));
          },
          [&](const client::SessionConfirmClose& asked) -> std::optional<Outcome> {
            if (asked.target == "desktop") {
              return snapshot_after(core, asked.request_id,
                                    core.set_confirm_close_running(asked.enabled));
            }
            if (asked.target == "mobile") {
              return snapshot_after(core, asked.request_id,
                                    core.set_confirm_close_running_mobile(asked.enabled));
            }
            return Outcome(
                base::fail(debug::format("Unknown close confirmation target: {}", asked.target)));
          },
          [](const auto&) -> std::optional<Outcome> { return std::nullopt; },
      },
      message);
}

}  // namespace client_commands
