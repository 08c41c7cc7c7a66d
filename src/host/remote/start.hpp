// Starting remote access: the one call the host's start-up makes, without
// the networking headers behind it.
#pragma once

#include <memory>

#include "host/remote/client_host.hpp"

namespace remote {

// Starts remote access once per host process; run on the blocking pool
// after the core is initialised. In order: settles the firewall, opens the
// loopback listener on a port the system picks, starts the gate with that
// port and its supervision, broadcasts, starts the accept loop as a task,
// resumes the overlay node and starts the firewall monitor. Without a
// listener there is no gate and no accept loop for the rest of the run.
// Failures are printed on standard error; the host goes on.
void start(std::shared_ptr<ClientHost> host);

}  // namespace remote
