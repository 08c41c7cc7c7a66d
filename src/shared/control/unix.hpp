// Control-style sockets: the pattern shared by the control socket and the
// terminal keeper's socket. The server binds only while it holds the
// endpoint's lock and admits only clients that run as its own user; the
// client connects with a deadline and refuses a server of another user before
// it writes anything.
//
// Server: bind once, then accept (or try_accept from an event loop) once per
// connection. Client: open, then verify_server before the first message.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shared/base/result.hpp"
#include "shared/control/client_error.hpp"
#include "shared/ipc/unix.hpp"

namespace control::unix {

using platform::posix::UniqueFd;

// The bound socket; Held when another process serves the endpoint (another
// instance runs); otherwise the error's text (for example the private
// directory's). Drop the Bound to stop serving.
using BindOutcome = ipc::unix::BindOutcome;
BindOutcome bind(std::string_view endpoint);

// Why a bind did not give the socket, as the host's start-up claim and the
// keeper report it: held reads "another process holds the control pipe",
// any other failure its own text.
struct ClaimError {
  bool held = false;  // another process serves the endpoint
  std::string text;
};
// None when the outcome is the bound socket.
std::optional<ClaimError> claim_error(const BindOutcome& outcome);

// A same-user client: a blocking, close-on-exec stream and the peer's process
// id when the kernel reported one.
struct Accepted {
  UniqueFd stream;
  std::optional<std::uint32_t> peer_pid;
};

// Waits for the next client that runs as this process's user. A client of
// another user is logged "refused a client of uid {}" (category "control")
// and closed; one whose credentials cannot be read is closed silently; either
// way accepting goes on. None once the Bound was stopped (Bound::stop). An
// accept error is returned.
base::Result<std::optional<Accepted>> accept(const ipc::unix::Bound& bound);

// The same without waiting: none when no same-user client is pending. For
// callers that wait for the listener to be readable in their own loop.
base::Result<std::optional<Accepted>> try_accept(const ipc::unix::Bound& bound);

// Connects: no host when nobody serves (no socket file, or a stale one);
// a refused connection while the lock is held is retried every 50 ms and
// becomes a time-out at the deadline; other failures are I/O errors.
base::Result<UniqueFd, client::ClientError> open(std::string_view endpoint,
                                                 std::chrono::steady_clock::time_point deadline);

// The server's process id when it runs as this user and can be identified;
// otherwise an untrusted-server error. Does not wait.
base::Result<std::uint32_t, client::ClientError> verify_server(int stream);

}  // namespace control::unix
