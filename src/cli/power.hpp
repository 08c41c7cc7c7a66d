// `keep-awake` and `keep-screen-on`: show or turn the host's two power
// switches. The host decides how one switch moves the other; the command
// prints both as the host answers.
#pragma once

#include <string>

#include "cli/command.hpp"
#include "cli/host_call.hpp"

namespace cli::power {

// The two lines that show both switches: "on", "off", or "-" when the host
// did not say.
std::string text(const control_ops::PowerState& answer);

// The command on a connected client.
int run(HostRoad& road, Client& client, bool json, const command::Power& power);

}  // namespace cli::power
