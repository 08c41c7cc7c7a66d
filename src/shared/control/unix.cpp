/*
 * Puts a same-user rule on both ends of an ipc::unix socket. When serving, both accept variants
 * pass each connection through one uid check and loop past those that fail, so callers see only
 * admitted clients. When connecting, opening the stream and checking the server's uid are separate
 * steps, and the caller must do the second before it writes.
 */
#include "shared/control/unix.hpp"

#include <unistd.h>

#include <string>

#include "shared/debug/log.hpp"

namespace control::unix {
namespace {

// Whether an accepted connection may stay; logs a refusal.
bool admit(const ipc::unix::Accepted& accepted) {
  // Both accept variants read the credentials' pid without a check of their own, so this must stay
  // a refusal.
  if (!accepted.credentials) return false;
  if (accepted.credentials->uid == ::getuid()) return true;
  debug::log("control", "refused a client of uid " + std::to_string(accepted.credentials->uid));
  return false;
}

}  // namespace

BindOutcome bind(std::string_view endpoint) {
  return ipc::unix::bind_locked(endpoint);
}

std::optional<ClaimError> claim_error(const BindOutcome& outcome) {
  if (std::holds_alternative<ipc::unix::Held>(outcome)) {
    return ClaimError{true, "another process holds the control pipe"};
  }
  if (const auto* error = std::get_if<base::Error>(&outcome))
    return ClaimError{false, error->message};
  return std::nullopt;
}

base::Result<std::optional<Accepted>> accept(const ipc::unix::Bound& bound) {
  for (;;) {
    auto next = ipc::unix::Listener::accept(bound);
    if (!next) return std::move(next).take_error();
    // An empty optional is a success that carries no client; only the outer Result signals an
    // error.
    if (!next->has_value()) return std::optional<Accepted>();
    auto& accepted = **next;
    if (!admit(accepted)) continue;
    return std::optional<Accepted>(Accepted{std::move(accepted.stream), accepted.credentials->pid});
  }
}

base::Result<std::optional<Accepted>> try_accept(const ipc::unix::Bound& bound) {
  for (;;) {
    auto next = ipc::unix::Listener::try_accept(bound);
    if (!next) return std::move(next).take_error();
    if (!next->has_value()) return std::optional<Accepted>();
    auto& accepted = **next;
    // The refused stream closes as `next` goes out of scope. Returning none here would tell the
    // caller's loop that nothing is pending: with a foreign client queued before our own, one call
    // skips the first and returns the second.
    if (!admit(accepted)) continue;
    return std::optional<Accepted>(Accepted{std::move(accepted.stream), accepted.credentials->pid});
  }
}

base::Result<UniqueFd, client::ClientError> open(std::string_view endpoint,
                                                 std::chrono::steady_clock::time_point deadline) {
  auto outcome = ipc::unix::connect(endpoint, deadline);
  if (auto* stream = std::get_if<UniqueFd>(&outcome)) return std::move(*stream);
  if (std::holds_alternative<ipc::unix::NotServed>(outcome)) return client::ClientError::no_host();
  if (std::holds_alternative<ipc::unix::TimedOut>(outcome)) return client::ClientError::timeout();
  // std::get throws on any other alternative, so a new kind of outcome needs its own branch above.
  return client::ClientError::io(std::get<base::Error>(outcome).message);
}

base::Result<std::uint32_t, client::ClientError> verify_server(int stream) {
  auto credentials = ipc::unix::peer_credentials(stream);
  if (!credentials) {
    return client::ClientError::untrusted("could not identify the socket's server: " +
                                          credentials.error());
  }
  if (credentials->uid != ::getuid()) {
    return client::ClientError::untrusted("the server runs as uid " +
                                          std::to_string(credentials->uid));
  }
  // A missing pid is an error here, while an accepted client may lack one.
  if (!credentials->pid) {
    return client::ClientError::untrusted("could not identify the socket's server");
  }
  return *credentials->pid;
}

}  // namespace control::unix
