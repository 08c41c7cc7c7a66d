// The command line's dispatcher: parses the arguments, runs the command they
// name and gives the exit code. Commands that need the host connect to its
// control socket first; when no host runs, the terminal keeper is asked what
// it still holds.
#pragma once

#include <span>
#include <string>

#include "cli/keeper_peek.hpp"
#include "cli/output.hpp"

namespace cli {

// With the keeper of this user.
int cli_run(std::span<const std::string> args, CliOutput& out);
// With the given keeper; tests pass a recorder.
int cli_run(std::span<const std::string> args, CliOutput& out, cli::Keeper& keeper);

}  // namespace cli
