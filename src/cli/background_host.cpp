/*
 * Switches the host's start at login on or off, or reads its state, then prints the outcome as
 * JSON or one sentence. A status request never connects. A switch asks a running host first, and
 * applies the change in this process only when connecting fails with no_host. The successful paths
 * all meet at the printing step.
 */
#include "cli/background_host.hpp"

#include <nlohmann/json.hpp>

#include "shared/codec/codec.hpp"

namespace cli::background_host {

std::string text(const service::ServiceStatus& state, bool installed) {
  // The tests go by precedence: an available state with both needs_approval and enabled set gets
  // the turned-off sentence, not the one about login.
  if (!state.available && installed) {
    return "The background host needs a systemd user session (systemctl --user), and none "
           "answers here.\n";
  }
  if (!state.available) {
    return "The background host is only the installed app's (this is a development build).\n";
  }
  if (state.needs_approval) {
    // The unit is installed but the user manager does not run it; systemd
    // has no settings page, `systemctl --user` is where it is allowed.
    return "The background host is turned off in the systemd user manager (systemctl --user); "
           "allow Quorvane there.\n";
  }
  if (state.enabled) return "The host starts when you log in, and again if it stops.\n";
  return "The host does not start when you log in.\n";
}

int run(SwitchAction action, bool json_output, const service::Context& context,
        const Connect& connect, CliOutput& out) {
  service::ServiceStatus state;
  std::optional<nlohmann::json> answered;  // the host's answer, as it sent it
  if (action == SwitchAction::status) {
    state = service::service_status(context);
  } else {
    const bool enabled = action == SwitchAction::on;
    auto connected = connect();
    if (connected) {
      auto answer =
          call<control_ops::op::BackgroundSet>(*connected, control_ops::EnabledArgs{enabled});
      if (!answer) {
        out.error_line(answer.error().text());
        return exit_code::failed;
      }
      state = answer->answer;
      answered = std::move(answer->raw);
    } else if (const ClientError& error = connected.error();
               error.kind() != ClientError::Kind::no_host) {
      // Errors other than no_host end the command, so nothing is changed locally while a host may
      // be running.
      out.error_line(error.text());
      return exit_code::failed;
    } else {
      auto applied = service::apply_background(context, enabled, false);
      if (!applied) {
        out.error_line(applied.error());
        return exit_code::failed;
      }
      // Read again after the change, so the output shows the resulting state, not the requested
      // one.
      state = service::service_status(context);
    }
  }
  if (json_output) {
    // answered is empty after a status request or a local switch; state is encoded instead.
    out.print_json(answered ? *answered : codec::to_tree(state));
  } else {
    out.write(text(state, context.host_exe.has_value()));
  }
  return exit_code::done;
}

}  // namespace cli::background_host
