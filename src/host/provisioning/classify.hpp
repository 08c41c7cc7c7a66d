// How an answer that is not a success becomes a ControlPlaneError: the
// status and the body's word decide, in a fixed order.
#pragma once

#include <cstdint>

#include "host/provisioning/control_plane_error.hpp"
#include "host/provisioning/error_body.hpp"

namespace provisioning {

// In this order: 401 "unauthorized" or "invalid_bind_code" is
// SecretRejected; 403 "denied" is Denied with reason kHostRevoked, else an
// Other "refused without a reason"; 426 is TooOld; 429 is an Other headed by
// a RateLimited with the body's word; any other 4xx is an Other "the request
// was refused (HTTP <status> <word>)"; every other status an Other "the
// service is unavailable (HTTP <status> <word>)".
ControlPlaneError classify_error(std::uint16_t status, const ErrorBody& body);

// Whether the service refused the request's contents as invalid: an Other
// whose head holds "(HTTP 400 invalid_request)".
bool refused_as_invalid(const ControlPlaneError& error);

// The Other of a success whose body did not read as the expected reply:
// "the control plane returned an invalid response".
ControlPlaneError invalid_response();

}  // namespace provisioning
