/*
 * Parses a command line, runs the command it names and returns the exit code. cli_run parses
 * first, then bundles the output and the keeper into the HostRoad that run_command works with.
 * run_command picks a handler by the type held in the command's variant: some go through
 * with_host, which connects before running them, while others run directly or receive connect_now
 * to call for themselves. Setup loops back, as several of its steps call run_command again.
 */
#include "cli/dispatch.hpp"

#include <string_view>
#include <thread>

#include "cli/args.hpp"
#include "cli/background_host.hpp"
#include "cli/devices.hpp"
#include "cli/firewall_allow.hpp"
#include "cli/host_call.hpp"
#include "cli/pair.hpp"
#include "cli/path_link.hpp"
#include "cli/power.hpp"
#include "cli/queries.hpp"
#include "cli/reset.hpp"
#include "cli/setup.hpp"
#include "cli/terminal_commands.hpp"
#include "cli/update_install.hpp"
#include "cli/usage.hpp"
#include "shared/base/overload.hpp"

namespace cli {
namespace {

// Connects (5 s) and runs the command on the client. A failure to connect
// is reported, with the keeper report after "no host" unless the command
// has nothing to say about terminals.
template <class Body>
int with_host(HostRoad& road, bool keeper_report_on_failure, Body&& body) {
  auto connected = control::client::connect_control(connect_deadline);
  if (!connected) {
    const ClientError& error = connected.error();
    return keeper_report_on_failure ? road.fail(error) : report(CliError{error}, road.out);
  }
  // The client lives in this frame, so the body must be done with it when it returns and must not
  // keep the reference.
  return body(*connected);
}

// The first connection of a command that goes on without a host.
base::Result<Client, ClientError> connect_now() {
  // Hands a failure back instead of reporting it, so the caller can decide: background_host::run
  // takes no_host as the cue to make the change itself.
  return control::client::connect_control(connect_deadline);
}

// Declared ahead because setup_steps and run_command call each other.
int run_command(const CliCommand& command, HostRoad& road);

// Setup's steps are the commands themselves, without --json.
setup::Steps setup_steps(HostRoad& road) {
  // A step holds its command's own record, never the command variant: a
  // copy of the variant would compile its copying for all sixteen kinds.
  auto plain = [&road](auto kind) {
    // kind is copied because it is a parameter of plain, gone by the time the step runs. road is
    // only referenced, so the steps must not outlive the caller's HostRoad.
    return [&road, kind] { return run_command(CliCommand{kind, false}, road); };
  };
  // Taken once and copied into background_status, which still queries the service anew at each
  // call; the installed flag comes from the same context.
  const auto context = service::Context::system(false);
  return setup::Steps{
      .path_add = plain(command::Path{PathAction::add}),
      .background_status = [context] { return service::service_status(context); },
      .background_on = plain(command::BackgroundHost{SwitchAction::on}),
      .firewall_allow = plain(command::FirewallAllow{}),
      .shell_status = [] { return shell_integration::status(); },
      .shell_on = [] { return shell_integration::set(true); },
      .open_ui = setup::open_ui,
      .connect = connect_now,
      .pair = plain(command::Pair{}),
      .now = [] { return std::chrono::steady_clock::now(); },
      .pause = [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); },
      .installed = context.host_exe.has_value(),
  };
}

int run_command(const CliCommand& command, HostRoad& road) {
  CliOutput& out = road.out;
  const bool json = command.json;
  // A command that asks the host once and prints the answer.
  auto ask = [&](int (*query)(HostRoad&, Client&, bool)) {
    // query is a plain function pointer, so this fits handlers taking just the road, the client
    // and json. Those that need more, such as the device to revoke, call with_host themselves.
    return with_host(road, true, [&](Client& client) { return query(road, client, json); });
  };
  // There is no catch-all lambda, so a kind added to the variant does not compile until it is
  // handled here.
  return std::visit(
      base::Overload{
          [&](const command::Help&) { return help::run(out); },
          [&](const command::Version&) { return version::run(out); },
          [&](const command::Setup& setup) {
            // Tested before the steps are built, so a refused setup has changed nothing.
            if (json) {
              return report(
                  CliError{CliError::Usage{"setup prints as it goes; --json is not for it"}}, out);
            }
            return setup::run(setup.yes, Answers::process(), setup_steps(road), out);
          },
          [&](const command::Status&) { return ask(queries::status); },
          [&](const command::DevicesList&) { return ask(devices::list); },
          [&](const command::DevicesRevoke& revoke) {
            return with_host(road, true, [&](Client& client) {
              return devices::revoke(road, client, json, revoke.device);
            });
          },
          [&](const command::Power& power) {
            return with_host(road, false,
                             [&](Client& client) { return power::run(road, client, json, power); });
          },
          [&](const command::UpdateCheck&) { return ask(queries::update_check); },
          [&](const command::UpdateInstall&) {
            return with_host(road, true, [&](Client& client) {
              return update_install::run(road, client, json);
            });
          },
          [&](const command::Stop&) { return ask(queries::stop); },
          [&](const command::Pair& asked) {
            return with_host(road, true,
                             [&](Client& client) { return pair::run(road, client, json, asked); });
          },
          [&](const command::Reset& reset) {
            // Not run through with_host, which would end the command when no host answers; reset
            // is given both a way to connect and the offline reset.
            auto failed = reset::run(reset.scope, reset.yes, json, Answers::process(), connect_now,
                                     offline::reset_offline, out);
            // The result holds an error only on failure; an empty one means the reset succeeded.
            return failed ? report(*failed, out) : exit_code::done;
          },
          [&](const command::FirewallAllow&) { return firewall_allow::run(json, out); },
          [&](const command::BackgroundHost& background) {
            return background_host::run(background.action, json, service::Context::system(false),
                                        connect_now, out);
          },
          [&](const command::Path& path) {
            return path_link::run(path.action, json, path_link::Places::system(), out);
          },
          [&](const command::Terminal& terminal) {
            return terminal_commands::run(terminal.command, json, out);
          },
      },
      command.kind);
}

}  // namespace

int cli_run(std::span<const std::string> args, CliOutput& out, cli::Keeper& keeper) {
  auto parsed = args::parse(args);
  // A line that does not parse ends here, before a connection is tried.
  if (!parsed) return report_parse_failure(parsed.error(), out);
  HostRoad road{out, keeper};
  return run_command(*parsed, road);
}

int cli_run(std::span<const std::string> args, CliOutput& out) {
  // The keeper is a local passed by reference, and it lasts until the other overload returns.
  cli::LiveKeeper keeper;
  return cli_run(args, out, keeper);
}

}  // namespace cli
