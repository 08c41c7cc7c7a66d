// The command line's road to the running host: connecting to the control
// socket, calling one operation with the time it may take, and reporting a
// failure, with a word on the terminal keeper when no host runs.
#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/error.hpp"
#include "cli/output.hpp"
#include "shared/control/client.hpp"
#include "cli/keeper_peek.hpp"

namespace cli {

using control::client::Client;
using control::client::ClientError;

// Every first connection of a command waits this long for the host.
inline constexpr std::chrono::seconds connect_deadline{5};

// How long an operation's answer may take: the pairing window, a download,
// an installation and an administrator prompt need longer than a plain query.
std::chrono::seconds op_answer_timeout(std::string_view op);

// The operation with its own answer time-out: its result, or the error.
Client::Result call(Client& client, std::string_view op, const nlohmann::json& args);

// What a command that talks to the host needs besides its output: the
// keeper to ask when no host answers.
struct HostRoad {
  CliOutput& out;
  cli::KeeperPeek& keeper;

  // Reports the failure; after "no host" the keeper report follows.
  int fail(const CliError& error);
  int fail(const ClientError& error) { return fail(CliError{error}); }
};

// One error line about the keeper, when it can be reached: what it holds
// and what will bring a host back. Nothing when no keeper answers.
void keeper_report(cli::KeeperPeek& keeper, CliOutput& out);

}  // namespace cli

namespace cli {

// Text for a person from an operation's answer.
using Printer = std::string (*)(const nlohmann::json& answer);
// A failure that an answer still means once printed (an update check that
// ended in error); none when the answer is a success.
using AnswerCheck = std::optional<CliError> (*)(const nlohmann::json& answer);

// The road most commands take: call the operation with an empty object,
// print the answer (as JSON with --json, else through the printer), and
// report a failure.
int call_and_print(HostRoad& road, Client& client, bool json, std::string_view op, Printer printer,
                   AnswerCheck check = nullptr);

}  // namespace cli
