// Resetting settings when no host runs: the state file is changed here, while
// this process holds the control socket's lock so that no host can start and
// load the file halfway through.
#pragma once

#include <string>
#include <variant>

#include "shared/store/settings.hpp"

namespace cli::offline {

struct Done {};
// Another process holds the control socket: a host runs or is starting.
struct Held {};
struct Failure {
  std::string text;
};

using Outcome = std::variant<Done, Held, Failure>;

// Binds the control socket, reads the state file of the data directory,
// resets the scope (which saves the file) and lets the socket go. A file
// that cannot be read or does not parse fails with the reason and the path
// and is left as it is.
Outcome reset_offline(store::ResetScope scope);

}  // namespace cli::offline
