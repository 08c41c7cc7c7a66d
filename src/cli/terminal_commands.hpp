// The terminal commands: list the host's terminals (`ls`), show one here
// (`attach`), start one here (`new`), let go of one (`detach`), end one
// (`kill`), hand this window's terminal to the desktop application or
// another terminal application (`send`), switch the shell integration
// (`shell-integration`), and, from that integration's login file, turn this
// window into a terminal of the host (`enter`). They speak `local.*` lines
// on the host's terminal socket.
#pragma once

#include "cli/command.hpp"
#include "cli/output.hpp"

namespace cli::terminal_commands {

// The command's exit code.
int run(const TerminalCommand& command, bool json, CliOutput& out);

}  // namespace cli::terminal_commands
