// The firewall's verdict on the remote-access companions (the gate and the
// overlay node), for the window and for the control socket's status report.
//
// Linux has no per-application firewall: a packet filter, where one is set
// up, is the administrator's and knows nothing of programs. So no verdict
// applies here, which is the reading a switched-off firewall gives; devices on
// the network are never kept out by a firewall this program could change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "shared/models/firewall.hpp"

namespace control_ops {
struct FirewallReport;
}  // namespace control_ops

namespace firewall {

// The host's companion lookup: (file name, variable naming the executable,
// variable naming its folder) -> the executable's path, none when not found.
using BundledBinary = std::function<std::optional<std::filesystem::path>(
    std::string_view file, std::string_view executable_variable, std::string_view folder_variable)>;

// The gate's executable ("embedded-node") then the overlay node's
// ("iroh-node"), as `find` locates them, keeping those that are regular
// files.
std::vector<std::filesystem::path> programs(const BundledBinary& find);

// The verdict for the window: "unsupported", the given LAN port, reachable,
// no prompt. `programs` is what would be checked; nothing here can block it.
models::FirewallStatus status_for(std::uint16_t port,
                                  const std::vector<std::filesystem::path>& programs);

// The firewall section of the control socket's status operation, written
// {"reachable":true,"state":"off"}.
control_ops::FirewallReport status_report(const std::vector<std::filesystem::path>& programs);

}  // namespace firewall
