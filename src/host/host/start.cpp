/*
 * Sorts the result of the ownership claim into what a start can act on: a claim, no claim, or an
 * error that ends the start. The overload without a world uses the system's.
 */
#include "host/host/start.hpp"

#include "shared/control/endpoint.hpp"
#include "shared/debug/log.hpp"

namespace host {

std::variant<std::optional<control::Claim>, StartError> claim_for_start(StartKind kind,
                                                                        ClaimWorld& world) {
  auto claimed = claim_host_ownership(kind, world, control::endpoint);
  if (std::holds_alternative<AnotherInstance>(claimed)) {
    debug::log("ownership", "headless start: exiting");
    return StartError{true, {}};
  }
  if (auto* reason = std::get_if<base::Error>(&claimed)) {
    debug::log("ownership", "RUNNING WITHOUT THE CONTROL PIPE (" + reason->message +
                                "): the command line cannot reach this instance, no later start "
                                "can take over from it, and another instance may be serving the "
                                "phones as well");
    // An empty optional is a success: the caller carries on, and `Host::start_control_thread` then
    // starts nothing.
    return std::optional<control::Claim>();
  }
  // Only the claim itself is left in the variant here, so this get cannot throw.
  return std::optional<control::Claim>(std::get<control::Claim>(std::move(claimed)));
}

std::variant<std::optional<control::Claim>, StartError> claim_for_start(StartKind kind) {
  return claim_for_start(kind, system_world());
}

}  // namespace host
