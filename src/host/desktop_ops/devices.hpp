// The device operations: pairing, the overlay node and its relays, revoking
// devices, port bridges, the firewall's verdict, completion notifications a
// window raises, and the updater.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host/desktop_ops/lane.hpp"
#include "host/desktop_ops/services.hpp"

namespace desktop_ops::devices {

std::optional<Lane> kind(std::string_view name);
// None for a name outside the group (its arguments are not read).
std::optional<Outcome> run(Services& services, const std::string& label, std::string_view name,
                           const nlohmann::json& args);

// The window closed: the pairing window its dialog showed ends with it.
void end_window_pairing(Services& services, const std::string& label);
// The application's connection ended: the pairing windows its windows
// opened end with it.
void end_pairing_windows(Services& services);

}  // namespace desktop_ops::devices
