/*
 * Turns the outcome of one bind attempt into a ClaimOutcome: a Claim that owns the bound socket,
 * InUse, or the error.
 */
#include "shared/control/claim.hpp"

#include "shared/control/unix.hpp"

namespace control {

ClaimOutcome Claim::bind(std::string_view endpoint) {
  auto outcome = control::unix::bind(endpoint);
  if (auto* bound = std::get_if<ipc::unix::Bound>(&outcome)) {
    return Claim(std::move(*bound), std::string(endpoint));
  }
  if (std::holds_alternative<ipc::unix::Held>(outcome)) return InUse{};
  return std::get<base::Error>(std::move(outcome));
}

}  // namespace control
