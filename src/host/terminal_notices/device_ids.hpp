// The devices a terminal notice may go to: every paired device. Whether
// notices are forwarded at all is the caller's setting to check.
#pragma once

#include <string>
#include <vector>

#include "shared/store/state.hpp"

namespace terminal_notices {

// The ids of the state file's paired devices, in stored order.
std::vector<std::string> device_ids(const store::StoredState& state);

}  // namespace terminal_notices
