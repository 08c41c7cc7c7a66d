// The project operations: a window's state, and creating, renaming,
// removing, reordering, opening and locating projects.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host/desktop_ops/lane.hpp"
#include "host/desktop_ops/services.hpp"

namespace desktop_ops::projects {

std::optional<Lane> kind(std::string_view name);
// None for a name outside the group (its arguments are not read).
std::optional<Outcome> run(Services& services, const std::string& label, std::string_view name,
                           const nlohmann::json& args);

}  // namespace desktop_ops::projects
