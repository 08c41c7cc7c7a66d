// `firewall allow`: lets devices on the network reach the remote-access
// companions through the application firewall. Linux has no per-application
// firewall (a packet filter, where there is one, is the administrator's and
// not per program), so nothing here can block the companions and nothing
// needs an administrator prompt: the command says so and succeeds, as it does
// where the firewall is off.
#pragma once

#include "cli/output.hpp"

namespace cli::firewall_allow {

// Exit code 0.
int run(bool json, CliOutput& out);

}  // namespace cli::firewall_allow
