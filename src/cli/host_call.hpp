// The command line's road to the running host: connecting to the control
// socket, calling one operation with the time it may take, and reporting a
// failure, with a word on the terminal keeper when no host runs.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/error.hpp"
#include "cli/keeper_peek.hpp"
#include "cli/output.hpp"
#include "shared/control/client.hpp"
#include "shared/control_ops/call.hpp"

namespace cli {

using control::client::Client;
using control::client::ClientError;

// Every first connection of a command waits this long for the host.
inline constexpr std::chrono::seconds connect_deadline{5};

// How long an operation's answer may take: the pairing window, a download,
// an installation and an administrator prompt need longer than a plain query.
std::chrono::seconds op_answer_timeout(std::string_view op);

// The operation with its own answer time-out: its answer, or the error.
template <class Op>
base::Result<control_ops::Answered<typename Op::Answer>, ClientError> call(
    Client& client, const typename Op::Args& args,
    const Client::EventCallback& on_event = nullptr) {
  return control_ops::call<Op>(client, args, op_answer_timeout(Op::name), on_event);
}

// What a command that talks to the host needs besides its output: the
// keeper to ask when no host answers.
struct HostRoad {
  CliOutput& out;
  cli::Keeper& keeper;

  // Reports the failure; after "no host" the keeper report follows.
  int fail(const CliError& error);
  int fail(const ClientError& error) { return fail(CliError{error}); }
};

// One error line about the keeper, when it can be reached: what it holds
// and what will bring a host back. Nothing when no keeper answers.
void keeper_report(cli::Keeper& keeper, CliOutput& out);

}  // namespace cli

namespace cli {

// The road most commands take: call the operation with its empty arguments,
// print the answer (as the host sent it with --json, else through the
// printer), and report a failure. `check` finds the failure that an answer
// still means once printed (an update check that ended in error).
template <class Op>
int call_and_print(HostRoad& road, Client& client, bool json,
                   std::string (*printer)(const typename Op::Answer&),
                   std::optional<CliError> (*check)(const typename Op::Answer&) = nullptr) {
  auto answered = call<Op>(client, {});
  if (!answered) return road.fail(answered.error());
  if (json) {
    road.out.print_json(answered->raw);
  } else {
    road.out.write(printer(answered->answer));
  }
  if (check) {
    if (auto failure = check(answered->answer)) return road.fail(*failure);
  }
  return exit_code::done;
}

}  // namespace cli
