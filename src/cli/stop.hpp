// `stop`: the host answers with its process id before it stops, taking the
// terminal keeper and every terminal with it.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace cli::stop {

std::string text(const nlohmann::json& answer);

}  // namespace cli::stop
