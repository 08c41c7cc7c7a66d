// Reaching the keeper's endpoint and introducing this process to it, for
// every process that talks to the keeper: the host, `--replace` and the
// command line.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/posix/fd.hpp"
#include "shared/keeper_pipe/connect_error.hpp"
#include "shared/keeper_protocol/control.hpp"

namespace keeper_pipe {

inline constexpr std::string_view endpoint = "\\\\.\\pipe\\quorvane-pty-user";
inline constexpr std::chrono::seconds connect_deadline{3};

// A connected, blocking stream to a keeper of this user: NotRunning when no
// keeper serves the endpoint; Other with the opener's or the check's text.
std::variant<platform::posix::UniqueFd, ConnectError> connect();

// The hello this process sends: protocol 5, the role, this process's id and
// executable, and the arguments the keeper uses to start it again.
keeper_protocol::control::Hello app_hello(keeper_protocol::Role role);

// ["--headless"] when this process runs as a headless host (its log role),
// else empty.
std::vector<std::string> relaunch_base_args();

// This process's arguments, from /proc/self/cmdline.
std::vector<std::string> process_args();

}  // namespace keeper_pipe
