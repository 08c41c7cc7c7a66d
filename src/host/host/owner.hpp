// Talking to the host that holds the control socket: asking who it is
// ("hello") and asking it to hand over ("takeover"), each over a control
// client of its own with 5 s to connect and 5 s for the answer; and the two
// questions the desktop application asks before it starts a host.
// Plain blocking calls for any thread that may wait (never a runtime worker).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/host/claim.hpp"
#include "shared/base/result.hpp"
#include "shared/control/client_error.hpp"
#include "shared/control_ops/records.hpp"

namespace host {

inline constexpr std::chrono::seconds owner_connect_limit{5};
inline constexpr std::chrono::seconds owner_answer_limit{5};

// The owner's answer to "hello", or none when it could not be asked or did
// not answer.
std::optional<Owner> ask_host_owner(std::string_view endpoint);

// Asks the owner to hand over, with no login session of this process's
// ("sessionId": null), and logs "owner pid {} is leaving: {}" (category
// "ownership"); the owner's pid or the control client's error.
base::Result<std::uint32_t, control::client::ClientError> request_takeover(
    std::string_view endpoint);

// ask_host_owner on the control socket.
std::optional<Owner> find_host_owner();

// Whether the terminal keeper's endpoint is being served.
bool terminals_waiting();

// The owner of a "hello" answer. `server_pid` is the pid the socket
// reported, used when the answer carries no usable "pid"; same_session: no
// numeric "sessionId" (absent, null, not a 32-bit non-negative integer),
// since no process has a login session number here; legacy_ui: "mode" is
// "ui".
Owner owner_from_hello(const control_ops::Identity& answer, std::uint32_t server_pid);

}  // namespace host
