// The settings operations: the default shell, launchers, colour schemes,
// completion and terminal notices, the host's switches, the desktop
// application's own preferences and the default-terminal switch. All run
// inline, in the order the window made them.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host/desktop_ops/lane.hpp"
#include "host/desktop_ops/services.hpp"

namespace desktop_ops::settings {

// What asking for the default-terminal integration answers here: the
// integration belongs to another platform.
inline constexpr std::string_view default_terminal_unsupported =
    "The default terminal integration is only available on Windows.";

std::optional<Lane> kind(std::string_view name);
// None for a name outside the group (its arguments are not read).
std::optional<Outcome> run(Services& services, const std::string& label, std::string_view name,
                           const nlohmann::json& args);

}  // namespace desktop_ops::settings
