// `stop`: the host answers with its process id before it stops, taking the
// terminal keeper and every terminal with it.
#pragma once

#include <string>

#include "shared/control_ops/records.hpp"

namespace cli::stop {

std::string text(const control_ops::StopAnswer& answer);

}  // namespace cli::stop
