// The terminal socket's endpoint name, which the host serves and the command
// line connects to.
#pragma once

#include <string_view>

namespace terminal_socket {

// Mapped to "quorvane-tty.sock" in the private directory.
inline constexpr std::string_view endpoint = "\\\\.\\pipe\\quorvane-tty";

}  // namespace terminal_socket
