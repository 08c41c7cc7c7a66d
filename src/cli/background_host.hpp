// `background-host on|off|status`: the background host, the systemd user
// unit that starts a host at login. Works without a host: the status is read
// from the manager directly, and a switch goes through the running host when
// one answers (it may be the unit's own host) or is applied here.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <variant>

#include "cli/command.hpp"
#include "cli/host_call.hpp"
#include "shared/service/service.hpp"

namespace cli::background_host {

// The sentence for a state object ("enabled", "needsApproval", "available");
// a member that is missing or not a boolean reads as false. `installed`: this
// is the installed app, so an unavailable background host lacks the user
// manager, not an install.
std::string text(const service::ServiceStatus& state, bool installed);

using Connect = std::function<base::Result<Client, ClientError>()>;

// The command: exit code 0 or 1.
int run(SwitchAction action, bool json, const service::Context& context, const Connect& connect,
        CliOutput& out);

}  // namespace cli::background_host
