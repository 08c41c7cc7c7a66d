// A launcher session follows its command: when the command ends inside the
// base shell the tab becomes an ordinary shell tab; when the command opens
// an interactive shell (or ssh session) of its own, that shell becomes the
// session, and the tab ends with it and with its status. Both hooks run
// under "desktop state".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/core/session.hpp"

namespace core::launchers {

// The interactive shell (or ssh session) the launcher's command started
// below `pid`, read from the process table: the activity sweep asks with no
// lock held, since a read of /proc may block.
std::optional<std::uint32_t> launched_shell_of(std::uint32_t pid);

// The activity sweep's step, under the lock: a waiting launcher session whose
// command started that shell follows the shell from now on (its pid is the
// session's, its prompt state starts anew).
void adopt_launched_shell(ManagedSession& session, std::optional<std::uint32_t> shell);

// The output handler's first step on every chunk: removes the launched
// marker. A waiting session becomes plain; an adopted one records the
// marker's status, is ended, and shows nothing from the marker on.
std::string strip_launch_marker(ManagedSession& session, std::string text);

}  // namespace core::launchers
