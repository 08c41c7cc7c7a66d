// Giving a removed device's push grant back to the account service, so that
// the relay stops accepting it at once rather than when it expires.
#include <nlohmann/json.hpp>

#include "host/core/core.hpp"
#include "host/core/core_options.hpp"
#include "host/core/pushes/pushes.hpp"
#include "host/provisioning/call.hpp"
#include "host/push/outcome.hpp"
#include "host/push/registration.hpp"

namespace core::pushes {

void Pushes::release_push_grant(const std::string& grant) {
  if (!push::valid_grant(grant)) return;
  auto released = provisioning::call<nlohmann::json>(
      "/v1/push/grant/release", nlohmann::json::object(), grant, {core_.options_->account_ca_file});
  // A grant the service no longer knows is as good as given back.
  if (released || released.error().as<provisioning::ControlPlaneError::SecretRejected>()) return;
  push::report("a removed device's push grant was not given back: " + released.error().display());
}

}  // namespace core::pushes
