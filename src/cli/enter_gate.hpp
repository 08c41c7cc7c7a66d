// Whether `quorvane enter`, run from the shell integration's login file, may
// turn this window into a terminal of the host: not inside one already, not
// when the user opted out, not in an SSH login, tmux or screen, nor in an
// editor's terminal.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

// Reads an environment variable; none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment.
EnvLookup process_env();

// None when `enter` may take the window, else the reason.
std::optional<std::string> enter_gate(const EnvLookup& env);

}  // namespace cli
