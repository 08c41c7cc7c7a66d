// The replace run mode: a new copy of the executable started with
// "--replace" makes room for itself before it becomes the host. With the
// background host on (and this process not started by the service manager)
// the manager restarts its own host and this process ends; otherwise the
// current host is asked over the control socket to step aside, and when none
// answers there the terminal keeper is asked to make its application hand
// its sessions over. Whatever happens, the host's ownership claim settles
// who serves afterwards.
//
// Runs on the main thread before the process takes the host role, and blocks
// it: up to 20 s for the owner, or 5 s for the keeper's report and 20 s for
// the old application. Log lines use category "replace".
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

#include "shared/control/client_error.hpp"

namespace replace {

using Args = std::span<char* const>;

// May end the process with status 0 (the service manager's host takes over).
void run(Args args);

// Asks the owner of the endpoint to hand over, waits up to 20 s for it to
// exit and ends it when it stays (SIGKILL, only to a pid above 1 that is not
// this process); its pid or the control client's error.
base::Result<std::uint32_t, control::client::ClientError> ask_owner_to_step_aside(
    std::string_view endpoint);

// The keeper's road, when nobody serves the control socket or its owner
// does not answer in time.
void run_legacy();

}  // namespace replace
