/*
 * Takes one command line from its arguments to its result. cli_run parses the arguments and
 * returns early on a parse failure, before any connection is made; otherwise run_command visits
 * the parsed command and picks its action by type. Commands that need the host go through
 * with_host, which connects and lends the open client to the command's body, while help, version
 * and the unavailable commands answer without connecting. The road built in cli_run carries the
 * output and the keeper through every step.
 */
#include "host/cli/dispatch.hpp"

#include <string_view>

#include "host/cli/args.hpp"
#include "host/cli/devices.hpp"
#include "host/cli/host_call.hpp"
#include "host/cli/power.hpp"
#include "host/cli/status_page.hpp"
#include "host/cli/stop.hpp"
#include "host/cli/update_install.hpp"
#include "host/cli/update_report.hpp"
#include "host/cli/usage.hpp"

namespace cli {
namespace {

using nlohmann::json;

// Inherits from each lambda and joins their call operators into one overload set for std::visit.
// With no catch-all lambda in the set, a new command kind stops the build until it gets a case.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Lambda types have no names to write out, so this guide lets Overload{...} deduce them from its
// initialisers.
template <class... F>
Overload(F...) -> Overload<F...>;

int not_available(CliOutput& out, std::string_view word) {
  return report(
      CliError{CliError::Failed{"`" + std::string(word) + "` is not available in this build yet"}},
      out);
}

// The words stand in the order of the variant's alternatives, so index 2 yields "new". The
// returned view points at a string literal and stays valid after the call.
std::string_view terminal_word(const TerminalCommand& command) {
  constexpr std::string_view words[] = {
      "ls", "attach", "new", "detach", "kill", "enter", "shell-integration", "send",
  };
  // Compares counts only: reordering the alternatives still compiles, so the words must be
  // reordered with them.
  static_assert(std::size(words) == std::variant_size_v<TerminalCommand>);
  return words[command.index()];
}

// The object test comes first because value() throws on other JSON types. A missing state reads as
// null, which differs from "error" and so passes.
std::optional<CliError> update_check_failed(const json& answer) {
  if (answer.is_object() && answer.value("state", json()) == "error") {
    return CliError{CliError::Failed{"the update check failed"}};
  }
  return std::nullopt;
}

// Connects (5 s) and runs the command on the client. A failure to connect
// is reported, with the keeper report after "no host" unless the command
// has nothing to say about terminals.
template <class Body>
int with_host(HostRoad& road, bool keeper_report_on_failure, Body&& body) {
  // The client lives in this local variable, so the body must not keep a reference to it beyond
  // its own run.
  auto connected = control::client::connect_control(connect_deadline);
  if (auto* error = std::get_if<ClientError>(&connected)) {
    return keeper_report_on_failure ? road.fail(*error) : report(CliError{*error}, road.out);
  }
  return body(std::get<Client>(connected));
}

int run_command(const CliCommand& command, HostRoad& road) {
  CliOutput& out = road.out;
  const bool json = command.json;
  // Shared road for commands that are a single operation with one printer; a check is given only
  // where the answer itself can report failure.
  auto generic = [&](std::string_view op, Printer printer, AnswerCheck check = nullptr) {
    return with_host(road, true, [&](Client& client) {
      return call_and_print(road, client, json, op, printer, check);
    });
  };
  return std::visit(
      Overload{
          [&](const command::Help&) { return help::run(out); },
          [&](const command::Version&) { return version::run(out); },
          [&](const command::Setup&) {
            // Tested first, so setup with --json gets the usage error and not the "not available"
            // one.
            if (json) {
              return report(
                  CliError{CliError::Usage{"setup prints as it goes; --json is not for it"}}, out);
            }
            return not_available(out, "setup");
          },
          [&](const command::Status&) { return generic("status", status::page); },
          [&](const command::DevicesList&) { return generic("devices.list", devices::table); },
          [&](const command::DevicesRevoke& revoke) {
            return with_host(road, true, [&](Client& client) {
              return devices::revoke(road, client, json, revoke.device);
            });
          },
          [&](const command::Power& power) {
            return with_host(road, false,
                             [&](Client& client) { return power::run(road, client, json, power); });
          },
          [&](const command::UpdateCheck&) {
            return generic("update.check", cli_update_report, update_check_failed);
          },
          [&](const command::UpdateInstall&) {
            return with_host(road, true, [&](Client& client) {
              return update_install::run(road, client, json);
            });
          },
          [&](const command::Stop&) { return generic("stop", stop::text); },
          // These commands, and setup above, come with their own pieces of
          // the command line, which this build does not carry yet.
          [&](const command::Pair&) { return not_available(out, "pair"); },
          [&](const command::Reset&) { return not_available(out, "reset"); },
          [&](const command::FirewallAllow&) { return not_available(out, "firewall allow"); },
          [&](const command::BackgroundHost&) { return not_available(out, "background-host"); },
          [&](const command::Path&) { return not_available(out, "path"); },
          [&](const command::Terminal& terminal) {
            return not_available(out, terminal_word(terminal.command));
          },
      },
      command.kind);
}

}  // namespace

int cli_run(std::span<const std::string> args, CliOutput& out, keeper::Keeper& keeper) {
  auto parsed = args::parse(args);
  if (!parsed) return report_parse_failure(parsed.error(), out);
  HostRoad road{out, keeper};
  return run_command(*parsed, road);
}

// The live keeper is a local that outlasts the inner call; the other overload lets a caller supply
// its own.
int cli_run(std::span<const std::string> args, CliOutput& out) {
  keeper::Live keeper;
  return cli_run(args, out, keeper);
}

}  // namespace cli
