// Where the shell that runs a command line lives: in a terminal of the host
// (its session id), inside tmux (the tmux session's name and the pane's
// folder), or in a plain shell of some other terminal; and the two tmux
// calls that moving a tmux session into the host needs.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/enter_gate.hpp"

namespace cli::attach {

struct InHostTerminal {
  std::string session_id;
};
struct InTmux {
  std::string session;
  std::string folder;
};
struct Plain {};

using ShellLocation = std::variant<InHostTerminal, InTmux, Plain>;

// QUORVANE_SESSION_ID set: a terminal of the host; else TMUX set and tmux
// names its session and the pane's folder: tmux; else plain. A tmux that
// cannot be run or answers oddly makes the location plain.
ShellLocation shell_location(const EnvLookup& env);

// The command that attaches to exactly that tmux session.
std::vector<std::string> tmux_attach_words(std::string_view session);

// Asks tmux to detach this client; how that ends is not checked.
void tmux_detach_client();

// The terminal of a JetBrains editor.
bool in_editor_terminal(std::string_view terminal_emulator);

}  // namespace cli::attach
