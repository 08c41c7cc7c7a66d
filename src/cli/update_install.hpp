// `update install`: asks the host to install the update, then, when the host
// closes the connection to restart into it, waits for a host to answer
// again and tells whether it runs the new build.
#pragma once

#include <chrono>

#include "cli/host_call.hpp"

namespace cli::update_install {

// How long the command waits for the restarted host, and how it polls.
struct RestartWait {
  std::chrono::seconds limit{90};
  std::chrono::milliseconds pause{500};
  std::chrono::seconds connect_deadline{2};
  std::chrono::seconds answer_timeout{5};
};

int run(HostRoad& road, Client& client, bool json, const RestartWait& wait = {});

}  // namespace cli::update_install
