// The classification of failed account-service answers.
#include "host/provisioning/classify.hpp"

#include <string>

namespace provisioning {
namespace {

// "(HTTP <status> <word>)"; an empty word leaves a blank before ")".
std::string http_note(std::uint16_t status, const std::string& word) {
  return "(HTTP " + std::to_string(status) + " " + word + ")";
}

}  // namespace

ControlPlaneError classify_error(std::uint16_t status, const ErrorBody& body) {
  using E = ControlPlaneError;
  // A 401 with any other word is not taken as a rejected secret; it falls through to the 4xx case
  // below.
  if (status == 401 && (body.error == "unauthorized" || body.error == "invalid_bind_code")) {
    return E{E::SecretRejected{}};
  }
  if (status == 403 && body.error == "denied") {
    // An absent reason compares unequal, so the dereference is reached only when there is a reason
    // to read.
    if (body.reason == kHostRevoked) return E{E::Denied{*body.reason}};
    return E::other("refused without a reason");
  }
  if (status == 426) return E{E::TooOld{}};
  // Has to stand before the 4xx range, which would turn a 429 into a plain message that
  // rate_limited() cannot report.
  if (status == 429) return E{E::Other{ErrorChain(RateLimited{body.error})}};
  if (status >= 400 && status <= 499) {
    return E::other("the request was refused " + http_note(status, body.error));
  }
  return E::other("the service is unavailable " + http_note(status, body.error));
}

// Matches the text that http_note builds, so the two must change together. Only the head is
// searched, not its causes.
bool refused_as_invalid(const ControlPlaneError& error) {
  const auto* other = error.as<ControlPlaneError::Other>();
  return other != nullptr &&
         other->chain.head().find("(HTTP 400 invalid_request)") != std::string::npos;
}

ControlPlaneError invalid_response() {
  return ControlPlaneError::other("the control plane returned an invalid response");
}

}  // namespace provisioning
