// The host operations: bringing a window or session forward, the login
// item, the background host, shell integration, other terminal
// applications, a replacing host and the user's stop.
#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host/desktop_ops/lane.hpp"
#include "host/desktop_ops/services.hpp"

namespace desktop_ops::host_ops {

// How long the stop waits before the host begins to exit, so that its
// answer is on its way first.
inline constexpr std::chrono::milliseconds stop_delay{200};

std::optional<Lane> kind(std::string_view name);
// None for a name outside the group (its arguments are not read).
std::optional<Outcome> run(Services& services, const std::string& label, std::string_view name,
                           const nlohmann::json& args);

}  // namespace desktop_ops::host_ops
