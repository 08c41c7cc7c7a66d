// The control socket's name, apart from the protocol's records, so that the
// sources that only bind or reach the socket do not compile the JSON library.
#pragma once

#include <string_view>

namespace control {

// The control socket's endpoint name.
inline constexpr std::string_view endpoint = "quorvane-ctl";

}  // namespace control
