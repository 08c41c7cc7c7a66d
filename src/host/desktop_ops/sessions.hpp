// The session operations: tabs, typing, sizes, panes attaching to and
// leaving sessions, and the small questions a window asks about them.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host/desktop_ops/lane.hpp"
#include "host/desktop_ops/services.hpp"

namespace desktop_ops::sessions {

std::optional<Lane> kind(std::string_view name);
// None for a name outside the group (its arguments are not read).
std::optional<Outcome> run(Services& services, const std::string& label, std::string_view name,
                           const nlohmann::json& args);

}  // namespace desktop_ops::sessions
