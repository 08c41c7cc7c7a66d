// Core's clock: the one clock type every timed rule goes by, under the name
// Core's areas use.
#pragma once

#include "shared/base/clock.hpp"

namespace core {

using Clock = base::Clock;
using base::system_clock;

}  // namespace core
