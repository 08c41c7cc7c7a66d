// The desktop application's operations, by name: the lane each runs on and
// the dispatch over the groups (projects, sessions, devices and settings,
// host). The connection runs an operation on its lane and replies with its
// outcome.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "host/desktop_ops/lane.hpp"
#include "host/desktop_ops/services.hpp"

namespace desktop_ops {

// The lane of a name; Lane::unknown for a name no group knows.
Lane kind(std::string_view name);

// Runs the operation for the window `label`: its value, or its error text
// ("unknown desktop command: {}" for a name no group knows, "invalid
// arguments for {}: {}" for arguments that do not read as its record).
Outcome run(Services& services, const std::string& label, std::string_view name,
            const nlohmann::json& args);

}  // namespace desktop_ops
